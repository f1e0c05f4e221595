#pragma once

#include <QFont>

class QWidget;

// The named text styles of the windows, scaled from the application's body font (13 points on
// the reference desktop): title, title 2, title 3, headline, body, callout, caption.
enum class TextStyle { pageTitle, title2, title3, headline, body, callout, caption };

namespace TextStyles {

QFont font(TextStyle style, QFont::Weight weight = QFont::Normal);
// The monospaced design at a style's size.
QFont monospaced(TextStyle style);

} // namespace TextStyles
