#pragma once

// Renders of panels and cards for tests: the widget alone on a transparent image, saved in the
// run's own folder for a look, and a count of its ink.

#include <QImage>
#include <QString>

class QWidget;

namespace WidgetRendering {

// Delivers posted events first, then draws the widget with its children; saves the image as
// parlo-<name>.png in the run's own folder (TestHome::picturePath).
QImage render(QWidget &widget, const QString &name);
// Opaque pixels clearly darker than a white card: text, symbols, meters.
int inkPixels(const QImage &image);

} // namespace WidgetRendering
