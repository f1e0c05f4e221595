// The focus ring of every push button of the setup window, the accent-filled ones included,
// measured on the window's own pixels in the headless desktop, light and dark: the ring stands
// out at least 3:1 from the face it is drawn on and from the window around the button.
#include "MainWindowFixture.h"

#include "Shell/ModelParts.h"
#include "Style/Contrast.h"
#include "Style/ParloStyle.h"
#include "Support/TestHome.h"
#include "Windows/OnboardingView.h"

#include <QHash>
#include <QPushButton>
#include <QTest>
#include <iostream>

namespace {

constexpr std::pair<Appearance, const char *> appearances[]
    = {{Appearance::light, "light"}, {Appearance::dark, "dark"}};

struct Ring
{
    int pixels = 0; // pixels of the ring's colour that differ 3:1 from what was there before
    QColor colour; // the colour most of the changed pixels have
    double againstFace = 21; // the ring against the face under it, at its weakest
    double againstWindow = 21; // the ring's colour against the window around the button
    double faceAgainstWindow = 21; // the face under the ring against the window, at its weakest
};

// What focusing `button` changes in and just around it.
Ring measure(QWidget &window, QPushButton *button, const QString &name)
{
    const QRect around(button->mapTo(&window, QPoint(-4, -4)), button->size() + QSize(8, 8));
    window.setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    const QImage before = window.grab(around).toImage().convertToFormat(QImage::Format_RGB32);
    button->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    EXPECT_TRUE(button->hasFocus());
    const QImage after = window.grab(around).toImage().convertToFormat(QImage::Format_RGB32);
    after.save(TestHome::picturePath(QStringLiteral("focus-ring-%1.png").arg(name)));
    Ring ring;
    if (before.size() != after.size())
        return ring;
    // The corner of the grab lies outside the button: the window.
    const QColor window_ = before.pixelColor(0, 0);
    QHash<QRgb, int> changed;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (contrastRatio(after.pixelColor(x, y), before.pixelColor(x, y)) >= 1.5)
                ++changed[after.pixel(x, y)];
    int most = 0;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            ring.colour = QColor(it.key());
        }
    if (!most)
        return ring;
    ring.againstWindow = contrastRatio(ring.colour, window_);
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x) {
            const QColor under = before.pixelColor(x, y);
            if (after.pixel(x, y) != ring.colour.rgb() || contrastRatio(ring.colour, under) < 1.5)
                continue;
            ring.againstFace = std::min(ring.againstFace, contrastRatio(ring.colour, under));
            ring.faceAgainstWindow
                = std::min(ring.faceAgainstWindow, contrastRatio(under, window_));
            ++ring.pixels;
        }
    return ring;
}

class FocusRingTest : public MainWindowFixture
{
protected:
    void SetUp() override { useParloStyle(); }
};

} // namespace

TEST_F(FocusRingTest, EveryButtonOfSetupShowsARingThatStandsOutFromItsFaceAndTheWindow)
{
    permissions->microphone = false;
    permissions->accessibility = false;
    makeReady();
    for (const auto &[appearance, appearanceName] : appearances)
        for (const OnboardingPage page : {OnboardingPage::welcome, OnboardingPage::microphone,
                                          OnboardingPage::model, OnboardingPage::done}) {
            SCOPED_TRACE(std::string(appearanceName) + " " + rawValue(page).toStdString());
            OnboardingWindow window(ModelParts::onboarding(*model), [page] { return page; }, {});
            AppColors::forceAppearance(&window, appearance);
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
            settle();
            int measured = 0;
            for (QPushButton *button : window.findChildren<QPushButton *>()) {
                if (!button->isVisible() || !button->isEnabled() || button->isFlat())
                    continue;
                const bool accent = button->property("prominent").toBool();
                const QString name
                    = QStringLiteral("%1-%2-%3")
                          .arg(rawValue(page), button->text().section(u' ', 0, 0), appearanceName);
                const Ring ring = measure(window, button, name);
                std::cout << qPrintable(name) << (accent ? " (accent)" : " (grey)") << ": ring "
                          << qPrintable(ring.colour.name()) << ", " << ring.pixels
                          << " px, against its face " << ring.againstFace
                          << ":1, against the window " << ring.againstWindow << ":1\n";
                SCOPED_TRACE(button->text().toStdString());
                // Round the button at least once.
                const double scale = window.devicePixelRatio();
                EXPECT_GE(ring.pixels, int(2 * (button->width() + button->height()) * scale));
                EXPECT_GE(ring.againstFace, 3.0);
                // A grey button's ring meets the window at its edge; the accent button's lies on
                // its face, whose edge stands out from the window.
                EXPECT_GE(accent ? ring.faceAgainstWindow : ring.againstWindow, 3.0);
                ++measured;
            }
            EXPECT_GE(measured, page == OnboardingPage::welcome ? 1 : 2);
        }
}
