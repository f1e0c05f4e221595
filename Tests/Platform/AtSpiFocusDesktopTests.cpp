// The focus look-up on the real AT-SPI bus, with a window of widgets and a second window of the
// same process (Tests/Helpers/AccessibleWindows): the X server's word on which window has the
// keys decides where the focus is looked for, over what the application last said.
#include "Platform/AtSpi/AtSpiThread.h"
#include "Platform/X11/X11ActiveWindow.h"
#include "Support/AccessibleWindowsProcess.h"
#include "Support/Eventually.h"
#include "Support/X11Testing.h"

#include <QFile>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <signal.h>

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

// How many elements the focus search visits, given where the window with the keys is.
int elementsSearched(qint64 pid, const QRect &window)
{
    return AtSpiThread::instance().call([pid, window] {
        auto &atspi = AtSpiThread::instance();
        atspi.setTimeout(2.0);
        int visited = 0;
        atspi.setSearchProbe([&visited](int) { ++visited; });
        atspi.focusedElement(pid, window);
        atspi.setSearchProbe({});
        return visited;
    });
}

// A look-up whose window goes away while the focus search walks it: at the search's second
// element, the application's second window is deleted, or the application ends. The search
// finds nothing ("unknown"), and the next look-up on the thread still finds the focus.
TEST(AtSpiFocus, ALookUpWhoseWindowGoesAwayMidSearchFindsNothingAndLookUpsGoOn)
{
    enum class Away { windowClosed, applicationEnded };
    for (const Away away : {Away::windowClosed, Away::applicationEnded}) {
        SCOPED_TRACE(away == Away::windowClosed ? "the window closes" : "the application ends");
        AccessibleWindowsProcess widgets;
        AccessibleWindowsProcess other;
        ASSERT_TRUE(widgets.ready() && other.ready());
        X11ActiveWindow windows;
        const qint64 pid = widgets.pid();
        ASSERT_TRUE(widgets.send(QStringLiteral("bar in the bar")));
        ASSERT_TRUE(widgets.send(QStringLiteral("set line in the main window")));
        ASSERT_TRUE(other.send(QStringLiteral("set line in the other")));
        QRect main;
        QRect bar;
        ASSERT_TRUE(eventually([&] {
            // The other process's window may have taken the keys after this one asked.
            widgets.send(QStringLiteral("focus line"));
            main = boundsOf(windows, pid, QStringLiteral("Accessible windows"));
            bar = boundsOf(windows, pid, QStringLiteral("Accessible bar"));
            return !main.isEmpty() && !bar.isEmpty()
                && focusedText(pid, main) == QStringLiteral("in the main window")
                && elementsSearched(pid, bar) > 2;
        })) << "the main window's line edit was never found focused, or the second window "
               "never searched";

        // The search of the second window (where the X server is said to give the keys, so the
        // element remembered in the first does not count) stops at its second element until
        // the window or the application has gone.
        std::promise<void> reached;
        std::promise<void> gone;
        std::shared_future<void> goneFuture = gone.get_future().share();
        bool probed = false;
        int visitedAfter = 0;
        AtSpiThread::instance().call([&] {
            AtSpiThread::instance().setSearchProbe([&, goneFuture](int visited) {
                if (probed)
                    ++visitedAfter;
                if (visited != 1 || std::exchange(probed, true))
                    return;
                reached.set_value();
                goneFuture.wait();
            });
        });
        QFuture<bool> found = AtSpiThread::instance().run([pid, bar] {
            auto &atspi = AtSpiThread::instance();
            atspi.setTimeout(2.0);
            return atspi.focusedElement(pid, bar) != nullptr;
        });
        const bool walked
            = reached.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        if (walked) {
            if (away == Away::windowClosed) {
                EXPECT_TRUE(widgets.send(QStringLiteral("close bar")));
            } else {
                ::kill(pid_t(pid), SIGKILL);
                // Gone once the kernel has closed its sockets: a zombie, or reaped.
                EXPECT_TRUE(eventually([&] {
                    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
                    return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
                }));
            }
        }
        gone.set_value();
        const bool result = found.result();
        AtSpiThread::instance().call([] { AtSpiThread::instance().setSearchProbe({}); });
        ASSERT_TRUE(walked) << "the search never reached its second element";
        std::cout << "[ gone     ] the search visited " << visitedAfter
                  << " more elements after it went away" << std::endl;
        EXPECT_FALSE(result) << "an element of the window that went away was found";

        // The thread lives on and answers the next look-ups.
        if (away == Away::windowClosed) {
            EXPECT_TRUE(eventually(
                [&] { return focusedText(pid, main) == QStringLiteral("in the main window"); }));
        } else {
            EXPECT_EQ(focusedText(pid, main), std::nullopt);
            ASSERT_TRUE(other.send(QStringLiteral("focus line")));
            EXPECT_TRUE(eventually([&] {
                const QRect its
                    = boundsOf(windows, other.pid(), QStringLiteral("Accessible windows"));
                return !its.isEmpty()
                    && focusedText(other.pid(), its) == QStringLiteral("in the other");
            }));
        }
    }
}

} // namespace
