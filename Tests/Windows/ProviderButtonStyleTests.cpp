// The provider buttons of the sign-in panel: their colours, feedback and focus ring.

#include "Windows/ProviderButtonStyle.h"

#include "Style/AppColors.h"
#include "Support/TestHome.h"

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <gtest/gtest.h>

namespace {

using Kind = ProviderButtonStyle::Kind;

TEST(ProviderButtonStyleTest, ColoursFollowTheProviderAndTheAppearance)
{
    // The same kind appears once per appearance, so a style that ignored `dark` would fail: Apple
    // swaps black and white, while Google has its own three colours for each.
    const struct
    {
        Kind kind;
        bool dark;
        QRgb foreground, background, border;
    } rows[] = {
        {Kind::apple, false, 0xFFFFFF, 0x000000, 0x000000},
        {Kind::apple, true, 0x000000, 0xFFFFFF, 0xFFFFFF},
        {Kind::google, false, 0x1F1F1F, 0xFFFFFF, 0x747775},
        {Kind::google, true, 0xE3E3E3, 0x131314, 0x8E918F},
    };
    for (const auto &row : rows) {
        const auto colors = ProviderButtonStyle {row.kind, row.dark}.colors();
        // QColor::rgb() carries an opaque alpha in its top byte, 0xFF1F1F1F for 0x1F1F1F, so the
        // mask cuts it off before comparing.
        EXPECT_EQ(colors.foreground.rgb() & 0xFFFFFF, row.foreground);
        EXPECT_EQ(colors.background.rgb() & 0xFFFFFF, row.background);
        EXPECT_EQ(colors.border.rgb() & 0xFFFFFF, row.border);
    }
}

TEST(ProviderButtonStyleTest, PressBeatsHoverAndReduceMotionKeepsTheSize)
{
    // With both flags set the press value stands alone: 0.12, not the sum 0.18 and not the hover's
    // 0.06.
    EXPECT_DOUBLE_EQ(ProviderButtonStyle::tint(true, true), 0.12);
    EXPECT_DOUBLE_EQ(ProviderButtonStyle::tint(false, true), 0.06);
    EXPECT_DOUBLE_EQ(ProviderButtonStyle::tint(false, false), 0);
    EXPECT_DOUBLE_EQ(ProviderButtonStyle::scale(true, false), 0.985);
    // The press still counts here, but the second flag holds the scale at 1 where the line above
    // gets 0.985.
    EXPECT_DOUBLE_EQ(ProviderButtonStyle::scale(true, true), 1);
}

// The button's own pixels, centre and ring, in one appearance.
struct Drawn
{
    QColor centre;
    QColor ring;
};

Drawn draw(Kind kind, Appearance appearance, bool focused, bool pressed, const QString &name)
{
    QWidget window;
    AppColors::forceAppearance(&window, appearance);
    // The callback answers the reduced-motion question with yes, so a pressed button keeps its
    // full size and the sample points below stay on the same parts of it.
    ProviderButton button(kind, QStringLiteral("Continue"), &window, [] { return true; });
    button.resize(button.sizeHint());
    window.resize(button.size());
    window.show();
    // A widget has keyboard focus only inside the active window, so without this the focus ring
    // could not be drawn.
    QApplication::setActiveWindow(&window);
    // The window's first focusable widget takes the focus when it activates.
    if (focused)
        button.setFocus();
    else
        button.clearFocus();
    // Sets the pressed look directly, with no mouse event and so no click.
    button.setDown(pressed);
    const QImage image = button.grab().toImage();
    image.save(TestHome::picturePath(QStringLiteral("provider-%1.png").arg(name)));
    // grab() returns device pixels, so the size is brought back to logical ones: at a ratio of 2,
    // an image of 692 by 92 is 346 by 46.
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(346, 46));
    // The sample points are logical too and are scaled up: at a ratio of 2, (20, 23) reads pixel
    // (40, 46). Both lie halfway down the 46 high button, clear of the corners.
    const double ratio = image.devicePixelRatio();
    // A point inside the button but away from the label, and one on the ring's edge.
    return {image.pixelColor(QPoint(20, 23) * ratio), image.pixelColor(QPoint(1, 23) * ratio)};
}

TEST(ProviderButtonStyleTest, RendersEachKindWithItsFocusRingAndPressTint)
{
    const Drawn apple = draw(Kind::apple, Appearance::light, false, false, "apple-light");
    EXPECT_EQ(apple.centre.rgb() & 0xFFFFFF, 0x000000u);
    const QRgb accent = AppColors::accentText().resolved(Appearance::light).rgb() & 0xFFFFFF;
    // The counterpart of the focused case below: without focus the same edge point must not have
    // the accent colour, or finding it there would prove nothing.
    EXPECT_NE(apple.ring.rgb() & 0xFFFFFF, accent);
    const Drawn google = draw(Kind::google, Appearance::dark, false, false, "google-dark");
    EXPECT_EQ(google.centre.rgb() & 0xFFFFFF, 0x131314u);

    const Drawn focused = draw(Kind::google, Appearance::light, true, false, "google-focused");
    EXPECT_EQ(focused.ring.rgb() & 0xFFFFFF, accent);

    // Pressed with reduced motion: tinted (12 % white over black), not shrunk.
    const Drawn pressed = draw(Kind::apple, Appearance::light, false, true, "apple-pressed");
    // 12 % of 255 is 30.6, so each channel of the black button rises to about 31. The tolerance of
    // 2 leaves room for rounding in the blend.
    EXPECT_NEAR(pressed.centre.red(), 31, 2);
}

TEST(ProviderButtonStyleTest, OnlyTheRoundedShapeTakesClicks)
{
    ProviderButton button(Kind::apple, QStringLiteral("Continue"), nullptr, [] { return true; });
    button.resize(button.sizeHint());
    int clicks = 0;
    QObject::connect(&button, &QPushButton::clicked, [&] { ++clicks; });
    // A click takes a press and a release on the button. The release names the left button as its
    // cause but reports no button as still held, as a real one does.
    const auto press = [&](QPoint at) {
        QMouseEvent down(QEvent::MouseButtonPress, at, button.mapToGlobal(at), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&button, &down);
        QMouseEvent up(QEvent::MouseButtonRelease, at, button.mapToGlobal(at), Qt::LeftButton,
                       Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&button, &up);
    };
    press(QPoint(4, 4)); // the corner outside the rounding
    EXPECT_EQ(clicks, 0);
    // The centre of the 346 by 46 button. It shows that the same two events do count inside the
    // shape, so the zero above comes from the position.
    press(QPoint(173, 23));
    EXPECT_EQ(clicks, 1);
}

} // namespace
