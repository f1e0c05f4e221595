#include "Style/LineLimit.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QTextLayout>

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

QString elided(const QString &text, const QFont &font, int width, int lines)
{
    QString flowing = text;
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList shown;
    bool whole = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (shown.size() + 1 == lines) {
            // The last line takes the rest, cut with an ellipsis if it is longer.
            const QString rest = text.mid(line.textStart());
            const QString last
                = QFontMetrics(font).elidedText(rest.simplified(), Qt::ElideRight, width);
            whole = last == rest;
            shown << last;
            break;
        }
        shown << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return whole ? text : shown.join(QLatin1Char('\n'));
}

void apply(QLabel *label, const QString &text, int lines)
{
    label->setWordWrap(true);
    label->setToolTip(text);
    label->setAccessibleName(text);
    new LineLimiter(label, text, lines); // owned by `label`
}

} // namespace LineLimit
