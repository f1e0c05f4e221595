/*
 * Turns a widget into an image and measures that image pixel by pixel, so tests can judge what was
 * painted without a stored reference. A render starts out transparent, and the counting functions
 * then work on any image, telling ink from background by alpha, grey level, contrast or exact
 * colour.
 */
#include "WidgetRendering.h"
#include "Style/Contrast.h"
#include "Support/TestHome.h"

#include <QColor>
#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QWidget>

namespace WidgetRendering {

QImage render(QWidget &widget, const QString &name)
{
    // Pending layout requests must run before the size is read on the next line.
    QCoreApplication::sendPostedEvents();
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Without DrawWindowBackground, places that nothing paints stay transparent.
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    image.save(TestHome::picturePath(QStringLiteral("parlo-%1.png").arg(name)));
    return image;
}

qint64 countPixels(const QImage &image, const std::function<bool(const QColor &)> &counted)
{
    qint64 count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (counted(image.pixelColor(x, y)))
                ++count;
    return count;
}

int inkPixels(const QImage &image)
{
    // The alpha test comes first because a transparent pixel has grey level 0 and would otherwise
    // count as ink.
    return int(countPixels(
        image, [](const QColor &c) { return c.alpha() > 200 && qGray(c.rgb()) < 180; }));
}

qint64 inkAgainst(const QImage &image, int backgroundLevel, int margin, const QRect &area)
{
    // Clipping keeps pixel() inside the image; an area wholly outside leaves an empty rectangle
    // and a count of 0.
    const QRect within = area.isEmpty() ? image.rect() : area & image.rect();
    qint64 count = 0;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (qAbs(qGray(image.pixel(x, y)) - backgroundLevel) > margin)
                ++count;
    return count;
}

qint64 pixelsStandingOut(const QImage &before, const QImage &after, double leastContrast)
{
    qint64 count = 0;
    for (int y = 0; y < after.height(); ++y)
        for (int x = 0; x < after.width(); ++x)
            if (contrastRatio(after.pixelColor(x, y), before.pixelColor(x, y)) >= leastContrast)
                ++count;
    return count;
}

QRgb commonestColour(const QImage &image)
{
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb commonest = 0;
    // Starting below zero lets the first colour win; an image without pixels returns 0.
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) {
            most = it.value();
            commonest = it.key();
        }
    return commonest;
}

qsizetype colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    // The value includes alpha, so one colour at two opacities counts twice.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

} // namespace WidgetRendering
