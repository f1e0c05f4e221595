#pragma once

#include <functional>

class QString;
class QWidget;

// Gives `widget` the style sheet `sheet` makes for it, made again whenever the appearance, the
// widget's palette or its focus changes: a sheet names fixed colours, so one made once keeps the
// appearance it was made in. Main thread only.
void liveStyleSheet(QWidget *widget, std::function<QString(const QWidget &)> sheet);
