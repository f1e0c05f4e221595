/*
 * Keeps a label's whole text apart from the text on display and cuts the displayed one anew when
 * the text, the line limit or the width changes. Each such change ends in refit, which asks
 * shownText for the cut at the current width. The height is measured from that same cut, so the
 * space asked for matches what is drawn. The setters also call updateGeometry, since the layout
 * must ask for the size again.
 */
#include "Panels/PanelLabel.h"

#include "Style/LineLimit.h"

#include <QFontMetrics>
#include <algorithm>

PanelLabel::PanelLabel(const QString &text, const QFont &font, const QColor &colour,
                       QWidget *parent)
    : QLabel(parent), m_full(text)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(font);
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::Text, colour);
    setPalette(colours);
    setAlignment(Qt::AlignLeading | Qt::AlignTop);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setText(text);
}

void PanelLabel::setFullText(const QString &text)
{
    m_full = text;
    setText(text);
    refit();
    updateGeometry();
}

void PanelLabel::setMaximumLines(int lines)
{
    m_maxLines = lines;
    refit();
    updateGeometry();
}

void PanelLabel::setSelectable(bool selectable)
{
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
}

QString PanelLabel::shownText(int width) const
{
    return m_maxLines <= 0 ? m_full : LineLimit::elided(m_full, font(), width, m_maxLines);
}

int PanelLabel::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    // Counted as one line at least, so the height never falls below a single line.
    const int lines
        = std::max<qsizetype>(1, LineLimit::wrappedLines(shownText(width), font(), width).size());
    const int margins = contentsMargins().top() + contentsMargins().bottom();
    return lines * metrics.lineSpacing() + margins;
}

QSize PanelLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int natural = metrics.horizontalAdvance(LineLimit::layoutPrefix(m_full, m_maxLines)) + 2;
    // The cap is the current width but never under 40: a text 300 wide gives 200 in a label 200
    // wide, and 40 in one only 10 wide.
    const int w = std::min(natural, std::max(width(), 40));
    return {w, heightForWidth(w)};
}

QSize PanelLabel::minimumSizeHint() const
{
    // The height follows the width through heightForWidth; the minimum is one line.
    const int margins = contentsMargins().top() + contentsMargins().bottom();
    return {10, QFontMetrics(font()).lineSpacing() + margins};
}

void PanelLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    refit();
}

void PanelLabel::refit()
{
    const QString shown = shownText(width());
    if (text() != shown)
        setText(shown);
}
