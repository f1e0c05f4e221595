// The X11 hotkey source where there is no X display: a Wayland session without XWayland.
#include "Platform/X11HotkeyProvider.h"
#include "Support/AsyncTesting.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace {

// Sets an environment variable for the life of the guard, then puts the old value back.
class EnvironmentVariable
{
public:
    EnvironmentVariable(const char *name, const QByteArray &value)
        : m_name(name), m_old(qgetenv(name)), m_wasSet(qEnvironmentVariableIsSet(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentVariable()
    {
        if (m_wasSet)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    QByteArray m_old;
    bool m_wasSet;
};

TEST(X11HotkeyProvider, StartFailsWithAClearMessageInAWaylandSession)
{
    const EnvironmentVariable display("DISPLAY", QByteArray());
    const EnvironmentVariable wayland("WAYLAND_DISPLAY", "wayland-0");
    X11HotkeyProvider provider;
    QStringList failures;
    provider.onFailure = [&](const QString &sentence) { failures << sentence; };

    EXPECT_FALSE(provider.start({{HotkeyKey::rightControl, DictationMode::autoDetect}}));
    EXPECT_FALSE(provider.start({{HotkeyKey::rightControl, DictationMode::autoDetect}}));
    EXPECT_FALSE(provider.isListening());
    EXPECT_TRUE(provider.failure().contains(QLatin1String("Wayland")));
    EXPECT_TRUE(provider.failure().contains(QLatin1String("X11 session")));
    // Told once, through the event loop; the capture flags and stop do nothing harmful.
    AsyncTesting::runUntil([&] { return !failures.isEmpty(); }, 1000);
    EXPECT_EQ(failures, QStringList {provider.failure()});
    provider.setCapturesEscape(true);
    provider.endHandsFree();
    provider.stop();
}

TEST(X11HotkeyProvider, StartFailsWithoutAnyDisplay)
{
    const EnvironmentVariable display("DISPLAY", QByteArray());
    const EnvironmentVariable wayland("WAYLAND_DISPLAY", QByteArray());
    X11HotkeyProvider provider;
    EXPECT_FALSE(provider.start({{HotkeyKey::rightShift, DictationMode::dictate}}));
    EXPECT_EQ(provider.failure(),
              QStringLiteral("The talk key needs an X11 display, and none could be opened."));
}

} // namespace
