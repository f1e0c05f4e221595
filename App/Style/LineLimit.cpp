#include "Style/LineLimit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>

namespace {

// Lays the label's text out again whenever its width changes.
class LineLimiter : public QObject
{
public:
    LineLimiter(QLabel *label, const QString &text, int lines)
        : QObject(label), m_label(label), m_text(text), m_lines(lines)
    {
        label->installEventFilter(this);
        refresh();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_label
            && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
            refresh();
        return false;
    }

private:
    void refresh()
    {
        const int width = m_label->contentsRect().width();
        const QString shown
            = width > 0 ? LineLimit::elided(m_text, m_label->font(), width, m_lines) : m_text;
        if (shown != m_label->text())
            m_label->setText(shown);
    }

    QLabel *m_label;
    QString m_text;
    int m_lines;
};

} // namespace

namespace LineLimit {

namespace {
// No line holds more characters than this, at any width it is given.
constexpr qsizetype charactersPerLineBound = 400;
} // namespace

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

QString elided(const QString &text, const QFont &font, int width, int lines)
{
    if (lines <= 0)
        return text;
    const QString laidOut = layoutPrefix(text, lines);
    if (width <= 0)
        return laidOut;
    const QStringList wrapped = wrappedLines(laidOut, font, width);
    if (wrapped.size() <= lines && laidOut.size() == text.size())
        return text;
    // A cut text may wrap into fewer lines than the limit at a great width.
    const qsizetype whole = std::min<qsizetype>(lines - 1, wrapped.size() - 1);
    QStringList kept;
    for (qsizetype i = 0; i < whole; ++i) {
        QString line = wrapped[i];
        while (line.endsWith(u'\n') || line.endsWith(QChar::LineSeparator))
            line.chop(1);
        kept << line.trimmed();
    }
    // The last kept line carries the rest of the text, cut with an ellipsis.
    QString rest = wrapped.mid(whole).join(QString());
    rest.replace(u'\n', u' ');
    const QFontMetrics metrics(font);
    // Never let the ellipsis land on a line of its own.
    QString last
        = metrics.elidedText(rest.simplified() + QStringLiteral(" \u2026"), Qt::ElideRight, width);
    if (!last.endsWith(QChar(0x2026)))
        last = metrics.elidedText(rest.simplified(), Qt::ElideRight, width - 1);
    kept << last;
    return kept.join(u'\n');
}

void apply(QLabel *label, const QString &text, int lines)
{
    label->setWordWrap(true);
    label->setToolTip(text);
    label->setAccessibleName(text);
    new LineLimiter(label, text, lines); // owned by `label`
}

} // namespace LineLimit
