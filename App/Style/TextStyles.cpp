/*
 * Builds fonts by taking a base font, either the application's or the system's fixed-pitch one,
 * and resizing it from a table of sizes. The table is written for a 13-point body, and `sized`
 * converts it to the desktop's own body size.
 */
#include "Style/TextStyles.h"

#include <QApplication>
#include <QFontDatabase>

namespace {

double points(TextStyle style)
{
    switch (style) {
    case TextStyle::pageTitle:
        return 28;
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::caption:
        return 10;
    }
    return 13;
}

QFont sized(QFont font, TextStyle style)
{
    // The page title is a fixed size; the styles follow the desktop's body size.
    const double body
        = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10;
    // With a 10-point application font, title2 becomes 10 * 17 / 13, about 13.1 points, while
    // pageTitle stays 28. A font set in pixels reports -1 points, hence the fallback to 10 above.
    font.setPointSizeF(style == TextStyle::pageTitle ? points(style) : body * points(style) / 13.0);
    return font;
}

} // namespace

namespace TextStyles {

QFont font(TextStyle style, QFont::Weight weight)
{
    QFont result = sized(QApplication::font(), style);
    // Headline shares the body's size, so its weight sets it apart; an explicit Normal also
    // becomes DemiBold.
    result.setWeight(style == TextStyle::headline && weight == QFont::Normal ? QFont::DemiBold
                                                                             : weight);
    return result;
}

QFont monospaced(TextStyle style)
{
    return sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), style);
}

} // namespace TextStyles
