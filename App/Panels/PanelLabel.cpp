#include "Panels/PanelLabel.h"

#include <QFontMetrics>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace {

// The lines of `text` laid out at `width`, as the wrapping of the label breaks them.
QStringList wrappedLines(const QString &text, const QFont &font, int width)
{
    QString laidOut = text;
    laidOut.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines << text.mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

// No line of a card holds more characters than this, at any width it is given.
constexpr qsizetype charactersPerLineBound = 400;

// `text` cut to what `lines` lines can show, so that a very long text (a large formula's LaTeX)
// is never laid out whole; the cut never splits a surrogate pair.
QString layoutPrefix(const QString &text, int lines)
{
    const qsizetype bound = qsizetype(lines) * charactersPerLineBound;
    if (lines <= 0 || text.size() <= bound)
        return text;
    qsizetype cut = bound;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

} // namespace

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
    if (m_maxLines <= 0)
        return m_full;
    const QString laidOut = layoutPrefix(m_full, m_maxLines);
    if (width <= 0)
        return laidOut;
    const QStringList lines = wrappedLines(laidOut, font(), width);
    if (lines.size() <= m_maxLines && laidOut.size() == m_full.size())
        return m_full;
    // A cut text may wrap into fewer lines than the limit at a great width.
    const qsizetype whole = std::min<qsizetype>(m_maxLines - 1, lines.size() - 1);
    QStringList kept;
    for (qsizetype i = 0; i < whole; ++i) {
        QString line = lines[i];
        while (line.endsWith(u'\n') || line.endsWith(QChar::LineSeparator))
            line.chop(1);
        kept << line.trimmed();
    }
    // The last kept line carries the rest of the text, cut with an ellipsis.
    QString rest = lines.mid(whole).join(QString());
    rest.replace(u'\n', u' ');
    const QFontMetrics metrics(font());
    // Never let the ellipsis land on a line of its own.
    QString last
        = metrics.elidedText(rest.simplified() + QStringLiteral(" \u2026"), Qt::ElideRight, width);
    if (!last.endsWith(QChar(0x2026)))
        last = metrics.elidedText(rest.simplified(), Qt::ElideRight, width - 1);
    kept << last;
    return kept.join(u'\n');
}

int PanelLabel::heightForWidth(int width) const
{
    const QFontMetrics metrics(font());
    const int lines = std::max<qsizetype>(1, wrappedLines(shownText(width), font(), width).size());
    const int margins = contentsMargins().top() + contentsMargins().bottom();
    return lines * metrics.lineSpacing() + margins;
}

QSize PanelLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int natural = metrics.horizontalAdvance(layoutPrefix(m_full, m_maxLines)) + 2;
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
