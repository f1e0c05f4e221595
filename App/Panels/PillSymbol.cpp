/*
 * Draws a symbol by name in one of two ways: two names have shapes painted here, and the others go
 * through Symbols::glyph as text. width() and draw() both ask drawn() and build the same font, so
 * the space measured matches what is painted.
 */
#include "PillSymbol.h"

#include "Style/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace {

const QString clipboard = QStringLiteral("doc.on.clipboard");
const QString book = QStringLiteral("character.book.closed.fill");

bool drawn(const QString &name)
{
    return name == clipboard || name == book;
}

QFont font(int pixelSize, QFont::Weight weight)
{
    QFont f;
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    return f;
}

// A clipboard: a board with a clip at its top edge, outlined.
void drawClipboard(QPainter &painter, const QRectF &r, double stroke, const QColor &colour)
{
    // Shapes are given as fractions of the square, so they scale with it. For a 20 pixel square
    // the board runs from 2.4 to 17.6 across and starts 2 down, leaving the clip to stick out
    // above it.
    const QRectF board = r.adjusted(r.width() * 0.12, r.height() * 0.1, -r.width() * 0.12, 0);
    QPen pen(colour, stroke);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(board, r.width() * 0.12, r.width() * 0.12);
    const QRectF clip(r.center().x() - r.width() * 0.2, r.top(), r.width() * 0.4,
                      r.height() * 0.22);
    painter.setBrush(colour);
    painter.drawRoundedRect(clip, stroke, stroke);
    painter.setBrush(Qt::NoBrush);
    const double left = board.left() + board.width() * 0.25;
    const double right = board.right() - board.width() * 0.25;
    // Three lines of writing, placed as fractions of the board's height so that they start below
    // the clip.
    for (const double y : {0.45, 0.62, 0.79}) {
        const double at = board.top() + board.height() * y;
        painter.drawLine(QPointF(left, at), QPointF(right, at));
    }
}

// A closed book, filled, with its pages' edge left light and a letter on the cover.
void drawBook(QPainter &painter, const QRectF &r, const QColor &colour)
{
    const QRectF cover = r.adjusted(r.width() * 0.15, 0, -r.width() * 0.12, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(cover, r.width() * 0.1, r.width() * 0.1);
    painter.setBrush(Qt::white);
    // The strip begins 0.14 of the height above the bottom and is 0.07 high, so an equal band of
    // cover colour stays visible beneath it.
    painter.drawRect(QRectF(cover.left() + cover.width() * 0.15, cover.bottom() - r.height() * 0.14,
                            cover.width() * 0.8, r.height() * 0.07));
    QFont letter = font(int(r.height() * 0.55), QFont::Bold);
    painter.setFont(letter);
    painter.setPen(Qt::white);
    // The text area ends 0.16 above the bottom, just clear of the page strip, so the letter is
    // centred on the free part of the cover.
    painter.drawText(cover.adjusted(0, 0, 0, -r.height() * 0.16), Qt::AlignCenter,
                     QStringLiteral("A"));
}

} // namespace

namespace PillSymbol {

double width(const QString &name, int pixelSize, QFont::Weight weight)
{
    // Painted shapes fill a square of pixelSize, whatever the weight.
    if (drawn(name))
        return pixelSize;
    return QFontMetricsF(font(pixelSize, weight)).horizontalAdvance(Symbols::glyph(name));
}

void draw(QPainter &painter, const QString &name, const QRectF &box, int pixelSize,
          QFont::Weight weight, const QColor &colour)
{
    painter.save();
    if (drawn(name)) {
        const QRectF square(box.center().x() - pixelSize / 2.0, box.center().y() - pixelSize / 2.0,
                            pixelSize, pixelSize);
        // Stands in for the font weight, which a painted outline doesn't have; the book is filled
        // and takes no stroke.
        const double stroke = weight >= QFont::DemiBold ? 1.5 : 1.2;
        if (name == clipboard)
            drawClipboard(painter, square, stroke, colour);
        else
            drawBook(painter, square, colour);
    } else {
        painter.setFont(font(pixelSize, weight));
        painter.setPen(colour);
        painter.drawText(box, Qt::AlignCenter, Symbols::glyph(name));
    }
    // Pen, brush and font were changed above or in the helpers; the caller gets its own back.
    painter.restore();
}

} // namespace PillSymbol
