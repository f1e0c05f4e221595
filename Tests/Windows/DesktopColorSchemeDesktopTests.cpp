/*
 * Checks the light or dark preference that DesktopColorScheme takes from an appearance portal on
 * the session bus. One test runs a fake portal beside the scheme, another runs without one, and
 * the last checks the number mapping alone. The tests that build a scheme wait until it has
 * settled before they read its preference.
 */
#include "Style/DesktopColorScheme.h"
#include "Support/FakeAppearancePortal.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Waits (bounded) in the event loop until the question is answered.
bool settle(const DesktopColorScheme &scheme)
{
    return QTest::qWaitFor([&] { return scheme.settled(); }, 5000);
}

} // namespace

TEST(DesktopColorScheme, FollowsThePortalsPreferenceAndItsChanges)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "the headless desktop's session bus is missing";
    // The portal speaks from a connection of its own, as another process would.
    const QDBusConnection portalBus = QDBusConnection::connectToBus(
        QDBusConnection::SessionBus, QStringLiteral("fake-appearance-portal"));
    // Registered before the scheme is built, so that the scheme's question finds it; its starting
    // value 1 is read as dark below.
    FakeAppearancePortal portal(portalBus, 1);
    ASSERT_TRUE(portal.registered());

    DesktopColorScheme scheme(bus);
    ASSERT_TRUE(settle(scheme));
    EXPECT_EQ(portal.reads, 1);
    EXPECT_EQ(scheme.preference(), Appearance::dark);

    QSignalSpy changed(&scheme, &DesktopColorScheme::changed);
    portal.change(2);
    // The change travels over the bus, so the event loop must run before the new preference can be
    // seen.
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(scheme.preference(), Appearance::light);
    portal.change(0); // no preference: the palette decides again
    ASSERT_TRUE(changed.wait(5000));
    EXPECT_EQ(scheme.preference(), std::nullopt);
}

TEST(DesktopColorScheme, WithoutAPortalThereIsNoPreference)
{
    DesktopColorScheme scheme(QDBusConnection::sessionBus());
    ASSERT_TRUE(settle(scheme));
    EXPECT_EQ(scheme.preference(), std::nullopt);
}

TEST(DesktopColorScheme, PortalValuesMapToAppearances)
{
    EXPECT_EQ(DesktopColorScheme::fromColorScheme(0), std::nullopt);
    EXPECT_EQ(DesktopColorScheme::fromColorScheme(1), Appearance::dark);
    EXPECT_EQ(DesktopColorScheme::fromColorScheme(2), Appearance::light);
    // An unknown number counts as no preference.
    EXPECT_EQ(DesktopColorScheme::fromColorScheme(7), std::nullopt);
}
