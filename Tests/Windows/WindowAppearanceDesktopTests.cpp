// With a desktop that prefers dark, as a dark GNOME desktop tells through its settings portal,
// every window is dark, text colours included; with one that prefers light, or none, every
// window is light. Never a mix.
#include "MainWindowFixture.h"

#include "Shell/ModelParts.h"
#include "Style/ColoredLabel.h"
#include "Style/DesktopColorScheme.h"
#include "Style/WindowAppearance.h"
#include "Support/FakeAppearancePortal.h"
#include "Support/TestHome.h"
#include "Windows/MainWindow.h"
#include "Windows/SettingsView.h"

#include <QSignalSpy>
#include <QTest>

namespace {

class WindowAppearanceTest : public MainWindowFixture
{
protected:
    void TearDown() override { QApplication::setPalette(original); }

    // The window drawn on the real X server, saved for a look; its background's appearance.
    static Appearance shown(QWidget &window, const QString &name)
    {
        window.show();
        AsyncTesting::runUntil([&] { return window.isVisible(); });
        settle();
        const QImage image = window.grab().toImage();
        image.save(TestHome::picturePath(QStringLiteral("parlo-live-%1.png").arg(name)));
        const QColor corner = image.pixelColor(image.width() - 3, image.height() - 3);
        return corner.lightness() < 128 ? Appearance::dark : Appearance::light;
    }

    const QPalette original = QApplication::palette();
};

TEST_F(WindowAppearanceTest, EveryWindowFollowsTheDesktopsPreferenceWholly)
{
    const QDBusConnection portalBus = QDBusConnection::connectToBus(
        QDBusConnection::SessionBus, QStringLiteral("fake-appearance-portal-windows"));
    FakeAppearancePortal portal(portalBus, 1);
    ASSERT_TRUE(portal.registered());
    DesktopColorScheme scheme(QDBusConnection::sessionBus());
    const WindowAppearance appearance(scheme);
    ASSERT_TRUE(QTest::qWaitFor([&] { return scheme.settled(); }, 5000));

    make();
    MainWindow main(ModelParts::home(*model));
    SettingsView settings(ModelParts::settings(*model));
    auto *probe = new ColoredLabel(AppColors::errorText(), QStringLiteral("x"), &main);
    for (const auto &[preference, name] :
         {std::pair {1u, "dark"}, std::pair {2u, "light"}, std::pair {0u, "none"}}) {
        if (preference != 1u) {
            QSignalSpy changed(&scheme, &DesktopColorScheme::changed);
            portal.change(preference);
            ASSERT_TRUE(changed.wait(5000)) << name;
        }
        const Appearance wanted = preference == 1u ? Appearance::dark : Appearance::light;
        EXPECT_EQ(AppColors::appearanceOf(QApplication::palette()), wanted) << name;
        EXPECT_EQ(shown(main, QStringLiteral("home-%1").arg(name)), wanted) << name;
        EXPECT_EQ(shown(settings, QStringLiteral("settings-%1").arg(name)), wanted) << name;
        // The text colours resolve for the same appearance as the palette under them.
        EXPECT_EQ(AppColors::appearance(probe), wanted) << name;
        EXPECT_EQ(AppColors::errorText().resolved(probe), AppColors::errorText().resolved(wanted))
            << name;
    }
}

} // namespace
