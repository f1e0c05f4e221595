// The application's windows by identifier: made once and reused, unless what opening would build
// now differs from the window made earlier.
#include "Shell/WindowRegistry.h"

#include <QPointer>
#include <gtest/gtest.h>

TEST(WindowRegistry, ReusesAWindowUntilItIsStale)
{
    WindowRegistry windows;
    int made = 0;
    bool stale = false;
    windows.add(
        QStringLiteral("settings"),
        [&] {
            ++made;
            auto window = std::make_unique<QWidget>();
            window->setAttribute(Qt::WA_DontShowOnScreen);
            return window;
        },
        [&](const QWidget &) { return stale; });

    const QPointer<QWidget> first = windows.open(QStringLiteral("settings"));
    ASSERT_TRUE(first);
    EXPECT_EQ(windows.open(QStringLiteral("settings")), first.data());
    EXPECT_EQ(made, 1);

    // Developer mode switched on since: the window is made anew, the old one goes.
    stale = true;
    QWidget *second = windows.open(QStringLiteral("settings"));
    EXPECT_EQ(made, 2);
    EXPECT_FALSE(first);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(windows.existing(QStringLiteral("settings")), second);
}
