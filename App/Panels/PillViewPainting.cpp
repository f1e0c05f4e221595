/*
 * Paints the bar and measures its text. paintEvent takes the look and rectangle as they stand at
 * that moment, lays down shadow, fill and border, then clips to the capsule and draws the content
 * through paintContent, twice while one phase fades into another. Text goes through rowText, which
 * decides font size, line breaks and cuts; hintLines and messageLines call it too, but with the
 * phase's final bar size. Nothing here changes the view's state, so a repaint can come at any
 * time.
 */
#include "PillView.h"

#include "Palette.h"
#include "PillSymbol.h"
#include "Style/ColourMix.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

constexpr double strokeWidth = 3;
constexpr double strokeSpacing = 3;
constexpr double stopSide = 8;
constexpr double rowSpacing = 8;
constexpr double dotSide = 5;
constexpr double dotSpacing = 6;
constexpr double padding = 12;
constexpr double symbolSpacing = 6;

// Scales the colour's own alpha rather than replacing it: 0.5 scaled by 0.55 gives 0.275.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(colour.alphaF() * alpha));
    return colour;
}

QFont textFont()
{
    QFont font;
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

// `text` broken after the words that fill `room`, and the rest.
QStringList twoLines(const QString &text, const QFontMetricsF &metrics, double room)
{
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    QString first;
    qsizetype taken = 0;
    for (; taken < words.size(); ++taken) {
        const QString tried = first.isEmpty() ? words[taken] : first + u' ' + words[taken];
        // The first word is taken even when it is wider than the room, so the first line is never
        // blank; the caller cuts it. Whatever follows the break stays one line, however long.
        if (!first.isEmpty() && metrics.horizontalAdvance(tried) > room)
            break;
        first = tried;
    }
    const QString rest = words.mid(taken).join(u' ');
    return rest.isEmpty() ? QStringList {first} : QStringList {first, rest};
}

// A row's text as drawn in `room`: one line; or, too long for one, two a size smaller, each cut
// at its end when even they do not hold it.
struct RowText
{
    QFont font;
    QStringList lines;
};

RowText rowText(const QString &text, double room)
{
    RowText row {textFont(), {text}};
    // The smaller size alone may be enough: if the whole text then fits the room, twoLines gives
    // back a single line.
    if (QFontMetricsF(row.font).horizontalAdvance(text) > room) {
        row.font.setPixelSize(11);
        row.lines = twoLines(text, QFontMetricsF(row.font), room);
    }
    const QFontMetricsF metrics(row.font);
    // A line that fits comes back unchanged. The metrics must be those of the font finally chosen,
    // or the cut would fall in the wrong place.
    for (QString &line : row.lines)
        line = metrics.elidedText(line, Qt::ElideRight, room);
    return row;
}

double rowRoom(const QRectF &bar, double symbolWidth)
{
    // The symbol's gap is taken off even when the symbol width is 0, so a 200-pixel bar without a
    // symbol leaves 200 - 24 - 6 = 170 pixels. A very narrow bar gives 0, not a negative room.
    return std::max(0.0, bar.width() - 2 * padding - symbolWidth - symbolSpacing);
}

// The first `fraction` of a polyline, measured along its length.
QPainterPath trimmed(const QPainterPath &path, double fraction)
{
    // Works only for straight segments, since every path element is read as a corner. With
    // segments of 3 and 6 pixels and a fraction of 0.5 the target is 4.5: the first is drawn
    // whole, the second up to t = 1.5 / 6 = 0.25.
    QPainterPath result;
    if (path.elementCount() == 0 || fraction <= 0)
        return result;
    const double target = path.length() * std::min(fraction, 1.0);
    result.moveTo(path.elementAt(0));
    double walked = 0;
    for (int i = 1; i < path.elementCount(); ++i) {
        const QPointF from = path.elementAt(i - 1);
        const QPointF to = path.elementAt(i);
        const double length = std::hypot(to.x() - from.x(), to.y() - from.y());
        if (walked + length >= target) {
            // A zero-length segment would otherwise divide by zero.
            const double t = length > 0 ? (target - walked) / length : 0;
            result.lineTo(from + (to - from) * t);
            break;
        }
        result.lineTo(to);
        walked += length;
    }
    return result;
}

} // namespace

QRectF PillView::dotsRect(const QRectF &bar) const
{
    // Three dots and two gaps make 27 × 5 pixels; the extra pixel on each side takes in the
    // antialiased edges, giving 29 × 7.
    const double width = 3 * dotSide + 2 * dotSpacing;
    return QRectF(bar.center().x() - width / 2, bar.center().y() - dotSide / 2, width, dotSide)
        .adjusted(-1, -1, 1, 1);
}

void PillView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Look look = currentLook();
    const QRectF bar = barRect();
    const double radius = bar.height() / 2;

    // A soft shadow: rings of falling strength out to the blur radius, 3 pixels down.
    const QColor shadow = QColor::fromRgbF(0, 0.08f, 0.3f);
    constexpr int rings = 10;
    painter.setPen(Qt::NoPen);
    // Each ring is a filled shape, so the smaller ones add to the larger ones beneath and the
    // shadow darkens towards the bar. The outermost adds 1/110 of look.shadow, the innermost 1/11;
    // under the bar the ten add up to about half of it.
    for (int k = rings; k >= 1; --k) {
        const QRectF ring = bar.translated(0, 3).adjusted(-k, -k, k, k);
        painter.setBrush(withAlpha(shadow, look.shadow / rings * (1.0 - double(k) / (rings + 1))));
        painter.drawRoundedRect(ring, radius + k, radius + k);
    }

    const QPainterPath capsule = shape();
    painter.fillPath(capsule, withAlpha(Palette::card(), look.fill));
    const QColor border
        = mixed(Palette::hairline(), withAlpha(Palette::accent(), 0.55), look.border);
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel in on each side, so that the 1-pixel pen, which is centred on its path, stays
    // within the bar.
    const QRectF inner = bar.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);

    // Content is laid out around the bar's centre and can be wider than a bar that is still
    // growing; the clip keeps it inside the capsule.
    painter.setClipPath(capsule);
    // Cross-fade: at m_fade 0.25 the old content has opacity 0.75 and the new 0.25. Both are drawn
    // in the same bar and from the current facts, so the old content doesn't keep the facts it
    // began with.
    if (m_leaving && m_fade < 1) {
        painter.setOpacity(1 - m_fade);
        paintContent(painter, *m_leaving, bar);
    }
    painter.setOpacity(m_fade);
    paintContent(painter, m_phase, bar);
}

void PillView::paintContent(QPainter &painter, PillPhase phase, const QRectF &bar) const
{
    switch (phase) {
    case PillPhase::idle:
        return;
    case PillPhase::hint: {
        // One line where it fits; with a long key name, two a size smaller, never cut.
        const auto [font, lines] = rowText(PillLook::hintText(m_facts.talkKey), rowRoom(bar, 0));
        painter.setFont(font);
        painter.setPen(Palette::ink());
        const double lineHeight = QFontMetricsF(font).height();
        double y = bar.center().y() - lineHeight * double(lines.size()) / 2;
        for (const QString &line : lines) {
            painter.drawText(QRectF(bar.left(), y, bar.width(), lineHeight), Qt::AlignCenter, line);
            y += lineHeight;
        }
        return;
    }
    case PillPhase::listening:
        paintStrokes(painter, bar);
        return;
    case PillPhase::working: {
        const std::optional<double> time = dotsTime();
        // Steps back over the one-pixel margin dotsRect adds, to the first dot's true left edge.
        double x = dotsRect(bar).left() + 1;
        painter.setPen(Qt::NoPen);
        const double opacity = painter.opacity();
        for (int i = 0; i < 3; ++i) {
            // Multiplied, not set outright, so the dots keep to the cross-fade: a fade of 0.5 and
            // a dot at 0.4 give 0.2. The opacity is put back after the loop.
            painter.setOpacity(opacity * PillLook::dotOpacity(i, time));
            painter.setBrush(Palette::accent());
            painter.drawEllipse(QRectF(x, bar.center().y() - dotSide / 2, dotSide, dotSide));
            x += dotSide + dotSpacing;
        }
        painter.setOpacity(opacity);
        return;
    }
    case PillPhase::done: {
        const QRectF box(bar.center().x() - 6, bar.center().y() - 5, 12, 10);
        QPen pen(Palette::accent(), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(trimmed(PillLook::checkStroke(box), checkProgress()));
        return;
    }
    case PillPhase::copied:
        PillSymbol::draw(painter, QStringLiteral("doc.on.clipboard"), bar, 12, QFont::DemiBold,
                         Palette::accent());
        return;
    case PillPhase::waiting:
        PillSymbol::draw(painter, QStringLiteral("return"), bar, 12, QFont::DemiBold,
                         Palette::accent());
        return;
    case PillPhase::problem:
        PillSymbol::draw(painter, QStringLiteral("exclamationmark"), bar, 13, QFont::Bold,
                         Palette::warning());
        return;
    case PillPhase::blocked:
        // The symbol size goes both to the drawing and to the room left for the text.
        paintRow(painter, bar, QStringLiteral("exclamationmark.triangle.fill"), 11,
                 Palette::warning(), PillLook::blockedText());
        return;
    case PillPhase::message:
        paintRow(painter, bar, m_facts.barSymbol, 11, Palette::accent(),
                 m_facts.barMessage.value_or(QString()));
        return;
    }
}

void PillView::paintStrokes(QPainter &painter, const QRectF &bar) const
{
    // With 16 levels the strokes take 16 × 3 + 15 × 3 = 93 pixels. The hands-free square and its
    // gap add 16, and the whole is centred, so the strokes then start 8 pixels further left.
    const double strokes
        = PillLook::levelCount * strokeWidth + (PillLook::levelCount - 1) * strokeSpacing;
    const double width = strokes + (m_facts.isHandsFree ? rowSpacing + stopSide : 0);
    double x = bar.center().x() - width / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::accent());
    for (int i = 0; i < PillLook::levelCount; ++i) {
        // Slides each stroke from the level last shown to the new one: from 0.2 to 0.6 at progress
        // 0.5 draws 0.4. Index 0, the oldest level, is leftmost.
        const double level = m_shownFrom[i] + (m_levels[i] - m_shownFrom[i]) * m_strokesProgress;
        const double height = PillLook::strokeHeight(level);
        painter.drawRoundedRect(QRectF(x, bar.center().y() - height / 2, strokeWidth, height),
                                strokeWidth / 2, strokeWidth / 2);
        x += strokeWidth + strokeSpacing;
    }
    if (m_facts.isHandsFree) {
        painter.setBrush(Palette::ink());
        painter.drawRoundedRect(QRectF(bar.center().x() + width / 2 - stopSide,
                                       bar.center().y() - stopSide / 2, stopSide, stopSide),
                                2, 2);
    }
}

void PillView::paintRow(QPainter &painter, const QRectF &bar, const QString &symbol, int symbolSize,
                        const QColor &symbolColour, const QString &text) const
{
    const double symbolWidth = PillSymbol::width(symbol, symbolSize, QFont::Normal);
    const auto [font, lines] = rowText(text, rowRoom(bar, symbolWidth));
    const QFontMetricsF metrics(font);
    double textWidth = 0;
    for (const QString &line : lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    // Symbol, gap and widest line are centred as one group; a second, shorter line starts at the
    // same left edge as the first.
    const double width = symbolWidth + symbolSpacing + textWidth;
    const double x = bar.center().x() - width / 2;
    PillSymbol::draw(painter, symbol, QRectF(x, bar.top(), symbolWidth, bar.height()), symbolSize,
                     QFont::Normal, symbolColour);
    painter.setFont(font);
    painter.setPen(Palette::ink());
    const double lineHeight = metrics.height();
    double y = bar.center().y() - lineHeight * double(lines.size()) / 2;
    for (const QString &line : std::as_const(lines)) {
        // The extra pixel gives slack for rounding between the measured and the drawn width.
        painter.drawText(QRectF(x + symbolWidth + symbolSpacing, y, textWidth + 1, lineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}

QStringList PillView::hintLines() const
{
    // Uses the phase's own bar size instead of the rectangle drawn now, so the answer doesn't
    // change while the bar grows.
    const QRectF bar(QPointF(), PillLook::barSize(PillPhase::hint, m_facts.isHandsFree));
    return rowText(PillLook::hintText(m_facts.talkKey), rowRoom(bar, 0)).lines;
}

QStringList PillView::messageLines() const
{
    const QRectF bar(QPointF(), PillLook::barSize(PillPhase::message, m_facts.isHandsFree));
    // Size and weight must match what paintContent and paintRow use for the message, or the room,
    // and with it the breaks and cuts, would differ. Without a message the result is one empty
    // line.
    const double symbolWidth = PillSymbol::width(m_facts.barSymbol, 11, QFont::Normal);
    return rowText(m_facts.barMessage.value_or(QString()), rowRoom(bar, symbolWidth)).lines;
}
