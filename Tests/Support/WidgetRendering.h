#pragma once

// Renders of panels and cards for tests: the widget alone on a transparent image, saved in the
// run's own folder for a look, and a count of its ink.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <functional>

class QWidget;

namespace WidgetRendering {

// Delivers posted events first, then draws the widget with its children; saves the image as
// parlo-<name>.png in the run's own folder (TestHome::picturePath).
QImage render(QWidget &widget, const QString &name);
// The pixels whose colour (unpremultiplied) `counted` takes.
qint64 countPixels(const QImage &image, const std::function<bool(const QColor &)> &counted);
// Opaque pixels clearly darker than a white card: text, symbols, meters.
int inkPixels(const QImage &image);
// Pixels whose grey level lies more than `margin` from `backgroundLevel`, within `area` (the
// whole image when empty): text, symbols and rules on a plain background, light or dark.
qint64 inkAgainst(const QImage &image, int backgroundLevel, int margin, const QRect &area = {});
// The pixels of `after` that stand out `leastContrast`:1 from the same pixel of `before` (an image
// of the same size): what a focus ring or a change of state drew.
qint64 pixelsStandingOut(const QImage &before, const QImage &after, double leastContrast);
// The colour most pixels of `image` have (of several as common, any one): its background.
QRgb commonestColour(const QImage &image);
// The distinct colours of `image`: antialiased text gives many, a blank surface few.
qsizetype colourCount(const QImage &image);

} // namespace WidgetRendering
