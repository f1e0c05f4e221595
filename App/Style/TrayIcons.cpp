/*
 * Draws the tray symbols as vector paths and renders the application icon from an SVG resource,
 * both onto transparent square images. `icon` and `applicationIcon` collect such images at several
 * sizes. For the tray, `drawSymbol` builds one path per symbol name and `strokeAndFill` paints it
 * in the two shared colours.
 */
#include "Style/TrayIcons.h"

#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

namespace {

// Tray icons sit on dark and light panels alike; a mid-light grey with a dark outline reads on
// both.
const QColor ink(236, 236, 236);
const QColor outline(40, 40, 40, 200);

// Takes the outline of "ƒ" at 100 pixels, then scales and centres it in `box` by its real bounds,
// so the font's own margins and baseline don't matter.
QPainterPath functionSign(const QRectF &box)
{
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setItalic(true);
    font.setBold(true);
    font.setPixelSize(100);
    QPainterPath glyph;
    glyph.addText(0, 0, font, QStringLiteral("\u0192"));
    const QRectF bounds = glyph.boundingRect();
    // The smaller ratio keeps the proportions: a 50 by 100 glyph in a 16 by 20 box gets min(0.32,
    // 0.2) = 0.2 and becomes 10 by 20.
    const qreal scale = std::min(box.width() / bounds.width(), box.height() / bounds.height());
    QTransform transform;
    // The transforms apply to the glyph in reverse order of these calls: its centre moves to the
    // origin, it is scaled there, then it moves to the centre of the box.
    transform.translate(box.center().x(), box.center().y());
    transform.scale(scale, scale);
    transform.translate(-bounds.center().x(), -bounds.center().y());
    return transform.map(glyph);
}

void strokeAndFill(QPainter &painter, const QPainterPath &path, qreal unit)
{
    // The stroke is centred on the path's edge and the fill then covers its inner half, so about
    // 0.75 units of outline remain outside the shape. Filling first would let the outline eat into
    // thin shapes.
    painter.strokePath(path, QPen(outline, unit * 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.fillPath(path, ink);
}

void drawSymbol(QPainter &painter, const QString &symbol, qreal size)
{
    // All coordinates are on a grid of 22 units: at 44 pixels a unit is 2 pixels and the circle
    // runs from 4 to 40.
    const qreal unit = size / 22.0;
    const QRectF circle(2 * unit, 2 * unit, 18 * unit, 18 * unit);
    if (symbol == QLatin1String("waveform.circle.fill")) {
        QPainterPath disc;
        disc.addEllipse(circle);
        const qreal heights[] = {4, 8, 11, 7, 4};
        for (int i = 0; i < 5; ++i) {
            const qreal h = heights[i] * unit;
            QPainterPath bar;
            // Bars are 1.4 units wide and start 2.2 apart, which leaves gaps of 0.8. Each is
            // centred on y = 11, so the tallest, 11 units, runs from 5.5 to 16.5.
            bar.addRoundedRect(QRectF((6.2 + i * 2.2) * unit, 11 * unit - h / 2, 1.4 * unit, h),
                               0.7 * unit, 0.7 * unit);
            disc = disc.subtracted(bar);
        }
        strokeAndFill(painter, disc, unit);
        return;
    }
    QPainterPath ring;
    ring.addEllipse(circle);
    ring.addEllipse(circle.adjusted(1.8 * unit, 1.8 * unit, -1.8 * unit, -1.8 * unit));
    // With the odd-even rule the inner ellipse cuts a hole in the outer one, and a shape added
    // inside that hole is filled again. The dots and the exclamation mark below rely on this.
    ring.setFillRule(Qt::OddEvenFill);
    if (symbol == QLatin1String("ellipsis.circle")) {
        for (int i = -1; i <= 1; ++i)
            ring.addEllipse(QPointF((11 + i * 4) * unit, 11 * unit), 1.4 * unit, 1.4 * unit);
        strokeAndFill(painter, ring, unit);
        return;
    }
    if (symbol == QLatin1String("exclamationmark.circle")) {
        ring.addRoundedRect(QRectF(10 * unit, 5.5 * unit, 2 * unit, 7.5 * unit), unit, unit);
        ring.addEllipse(QPointF(11 * unit, 15.5 * unit), 1.2 * unit, 1.2 * unit);
        strokeAndFill(painter, ring, unit);
        return;
    }
    // Every other name ends here, and the sign is drawn without the ring.
    strokeAndFill(painter, functionSign(QRectF(3 * unit, 1 * unit, 16 * unit, 20 * unit)), unit);
}

} // namespace

namespace TrayIcons {

QImage image(const QString &symbol, int size)
{
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels, so it must be cleared before painting.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    drawSymbol(painter, symbol, size);
    return picture;
}

QIcon icon(const QString &symbol)
{
    QIcon result;
    // Each size is drawn afresh from the paths rather than scaled from one bitmap.
    for (const int size : {16, 22, 24, 32, 48, 64})
        result.addPixmap(QPixmap::fromImage(image(symbol, size)));
    return result;
}

QByteArray applicationSvg()
{
    QFile file(QStringLiteral(":/Parlo/parlo.svg"));
    // If the resource can't be opened the text is empty, and `applicationImage` then gives a fully
    // transparent picture.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QImage applicationImage(int size)
{
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QSvgRenderer renderer(applicationSvg());
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return picture;
}

QIcon applicationIcon()
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(applicationImage(size)));
    return icon;
}

} // namespace TrayIcons
