/*
 * Pins down the text colours the application draws with: the exact value of each in either
 * appearance, how a widget's appearance is found, and when a label takes on a new colour. A
 * widget's appearance is set here through its window's palette, through a property on the window
 * or through forceAppearance(). Each check reads the state left by the step before it, so the
 * order of the statements within a test matters.
 */
#include "Style/AppColors.h"
#include "Style/ColoredLabel.h"

#include <QWidget>
#include <gtest/gtest.h>

TEST(AppColors, EachMemberHasItsLightAndDarkValue)
{
    struct Case
    {
        const DynamicColor &color;
        QRgb light;
        QRgb dark;
    };
    const Case cases[] = {
        {AppColors::secondaryText(), 0x595959, 0xB3B3B3},
        {AppColors::warningText(), 0x8A4600, 0xFFB066},
        {AppColors::successText(), 0x1D6B2F, 0x7DD892},
        {AppColors::errorText(), 0xB0241B, 0xFFB0A8},
        {AppColors::accentText(), 0x0038B8, 0x6E98F7},
    };
    for (const Case &c : cases) {
        // The table holds bare 0xRRGGBB values while rgb() carries the alpha too, so 0x595959 has
        // to be compared as 0xFF595959.
        EXPECT_EQ(c.color.resolved(Appearance::light).rgb(), 0xFF000000 | c.light);
        EXPECT_EQ(c.color.resolved(Appearance::dark).rgb(), 0xFF000000 | c.dark);
    }
    const QColor accent = AppColors::accentText().resolved(Appearance::light);
    EXPECT_DOUBLE_EQ(accent.redF(), 0.0);
    // 0x0038B8 has green 0x38 = 56 and blue 0xB8 = 184; the tolerance absorbs the rounding of
    // stored channels.
    EXPECT_NEAR(accent.greenF(), 56 / 255.0, 1e-6);
    EXPECT_NEAR(accent.blueF(), 184 / 255.0, 1e-6);
    EXPECT_EQ(accent.alphaF(), 1.0);
    EXPECT_EQ(&AppColors::secondaryText(), &AppColors::secondaryText());
}

TEST(AppColors, ResolveForTheAppearanceWhereTheTextIsDrawn)
{
    // Offscreen there is no desktop portal: the window's palette decides, unless forced.
    QWidget window;
    auto *label = new ColoredLabel(AppColors::warningText(), "careful", &window);
    window.setPalette(AppColors::palette(Appearance::dark));
    EXPECT_EQ(AppColors::appearance(label), Appearance::dark);
    EXPECT_EQ(AppColors::warningText().resolved(label), QColor(0xFFB066));
    window.setPalette(AppColors::palette(Appearance::light));
    EXPECT_EQ(AppColors::appearance(label), Appearance::light);

    // A forced appearance wins over the palette, for the window and everything inside it.
    window.setPalette(AppColors::palette(Appearance::light));
    window.setProperty("parloAppearance", int(Appearance::dark));
    EXPECT_EQ(AppColors::appearance(label), Appearance::dark);

    QWidget other;
    AppColors::forceAppearance(&other, Appearance::dark);
    EXPECT_EQ(AppColors::appearanceOf(other.palette()), Appearance::dark);
    AppColors::forceAppearance(&other, Appearance::light);
    EXPECT_EQ(AppColors::appearance(&other), Appearance::light);
}

TEST(AppColors, ALabelRecoloursOnItsNextDraw)
{
    QWidget window;
    auto *label = new ColoredLabel(AppColors::errorText(), "failed", &window);
    AppColors::forceAppearance(&window, Appearance::light);
    // The label updates its palette while drawing, so it must be grabbed before each look at its
    // palette.
    label->grab();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0xB0241B));
    AppColors::forceAppearance(&window, Appearance::dark);
    label->grab();
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(0xFFB0A8));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}
