// The focus look-up on the real AT-SPI bus, with a window of widgets and a second window of the
// same process (Tests/Helpers/AccessibleWindows): the X server's word on which window has the
// keys decides where the focus is looked for, over what the application last said.
#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Support/AccessibleWindowsProcess.h"
#include "Support/Eventually.h"
#include "Support/X11Testing.h"

#include <gtest/gtest.h>

namespace {

// The text of the element the look-up finds, given where the window with the keys is; none
// when it finds no element.
std::optional<QString> focusedText(qint64 pid, const QRect &window)
{
    return AtSpiThread::instance().call([pid, window]() -> std::optional<QString> {
        auto &atspi = AtSpiThread::instance();
        atspi.setTimeout(2.0);
        const std::unique_ptr<AccessibleNode> focus = atspi.focusedElement(pid, window);
        if (!focus)
            return std::nullopt;
        return focus->text(0, -1).value_or(QStringLiteral("(no text)"));
    });
}

// Where a window of that process, named `title`, is on the screen, as the X server has it.
QRect boundsOf(const X11ActiveWindow &windows, qint64 pid, const QString &title)
{
    for (const ClientWindowFacts &client : windows.clients())
        if (client.facts.pid == pid
            && X11Testing::textProperty(client.facts.window, "_NET_WM_NAME") == title)
            return client.facts.bounds;
    return {};
}

TEST(AtSpiFocus, TheWindowTheXServerNamesDecidesWhereTheFocusIs)
{
    AccessibleWindowsProcess widgets;
    ASSERT_TRUE(widgets.ready());
    X11ActiveWindow windows;
    const qint64 pid = widgets.pid();
    ASSERT_TRUE(widgets.send(QStringLiteral("set line in the main window")));
    ASSERT_TRUE(widgets.send(QStringLiteral("focus line")));
    ASSERT_TRUE(eventually([&] {
        const QRect main = boundsOf(windows, pid, QStringLiteral("Accessible windows"));
        return !main.isEmpty() && focusedText(pid, main) == QStringLiteral("in the main window");
    })) << "the main window's line edit was never found focused";

    // The second window takes the keys, and its line edit the focus.
    ASSERT_TRUE(widgets.send(QStringLiteral("bar in the bar")));
    ASSERT_TRUE(eventually([&] {
        const QRect bar = boundsOf(windows, pid, QStringLiteral("Accessible bar"));
        return !bar.isEmpty() && focusedText(pid, bar) == QStringLiteral("in the bar");
    })) << "the second window's line edit was never found focused";
    const QRect main = boundsOf(windows, pid, QStringLiteral("Accessible windows"));
    const QRect bar = boundsOf(windows, pid, QStringLiteral("Accessible bar"));
    ASSERT_FALSE(main.intersects(bar)) << "the two windows overlap";

    // Where the X server names the first window, the element focused in the second (the last
    // one the application named) is not where the keys go, and the first holds none.
    EXPECT_EQ(focusedText(pid, main), std::nullopt);
    EXPECT_EQ(focusedText(pid, bar), QStringLiteral("in the bar"));
    // Without the X server's word, the application's own says.
    EXPECT_EQ(focusedText(pid, {}), QStringLiteral("in the bar"));
}

} // namespace
