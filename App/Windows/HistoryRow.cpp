#include "Windows/HistoryRow.h"

#include "Insertion/UnicodeMath.h"
#include "Style/ColoredLabel.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"
#include "Validation/KaTeXEngine.h"
#include "Windows/RowAction.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cstdio>

namespace {

void makeSelectable(QLabel *label)
{
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setCursor(Qt::IBeamCursor);
}

// The locale's long date without its weekday and with abbreviated month names: "MMM d, yyyy".
QString abbreviatedDateFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(QStringLiteral("dddd, ")).remove(QStringLiteral("dddd "));
    format.remove(QStringLiteral("dddd"));
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

// The locale's short time without seconds: the C locale's short form is "HH:mm:ss", and the
// desktop's clock shows none.
QString shortTimeFormat(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::ShortFormat);
    for (const QString &seconds :
         {QStringLiteral(":ss"), QStringLiteral(".ss"), QStringLiteral(":s"), QStringLiteral(".s")})
        format.remove(seconds);
    return format;
}

} // namespace

HistoryRow::HistoryRow(QWidget *parent)
    : QWidget(parent), m_mode(new QLabel(this)),
      m_when(new ColoredLabel(AppColors::secondaryText(), {}, this)),
      m_where(new ColoredLabel(AppColors::secondaryText(), {}, this)),
      m_marked(new ColoredLabel(AppColors::warningText(), {}, this)),
      m_copy(new RowAction(QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), this)),
      m_fix(new RowAction(QStringLiteral("Fix…"), QStringLiteral("pencil"), this)),
      m_markWrong(new RowAction(QStringLiteral("Mark as wrong"), QStringLiteral("flag"), this)),
      m_header(new QBoxLayout(QBoxLayout::LeftToRight)), m_facts(new QHBoxLayout),
      m_actions(new QHBoxLayout), m_heard(new ColoredLabel(AppColors::secondaryText(), {}, this)),
      m_readable(new QLabel(this)), m_source(new ColoredLabel(AppColors::secondaryText(), {}, this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 4);
    column->setSpacing(6);

    m_header->setSpacing(6);
    m_facts->setSpacing(14);
    m_actions->setSpacing(14);
    m_mode->setTextFormat(Qt::PlainText);
    m_mode->setFont(TextStyles::font(TextStyle::caption, QFont::DemiBold));
    m_when->setFont(TextStyles::font(TextStyle::caption));
    m_where->setFont(TextStyles::font(TextStyle::caption));
    m_marked->setFont(TextStyles::font(TextStyle::caption));
    m_marked->setText(Symbols::glyph(QStringLiteral("flag.fill"))
                      + QStringLiteral(" Marked wrong"));
    m_facts->addWidget(m_mode);
    m_facts->addWidget(m_when);
    m_facts->addWidget(m_where);
    m_facts->addWidget(m_marked);
    m_facts->addStretch(1);
    m_actions->addStretch(1);
    m_actions->addWidget(m_copy);
    m_actions->addWidget(m_fix);
    m_actions->addWidget(m_markWrong);
    m_header->addLayout(m_facts, 1);
    m_header->addLayout(m_actions);
    column->addLayout(m_header);

    m_heard->setFont(TextStyles::font(TextStyle::callout));
    m_readable->setFont(TextStyles::font(TextStyle::body));
    m_source->setFont(TextStyles::monospaced(TextStyle::caption));
    for (QLabel *label :
         {static_cast<QLabel *>(m_heard), m_readable, static_cast<QLabel *>(m_source)}) {
        makeSelectable(label);
        column->addWidget(label);
    }

    connect(m_copy, &QAbstractButton::clicked, this, &HistoryRow::copyRequested);
    connect(m_fix, &QAbstractButton::clicked, this, &HistoryRow::fixRequested);
    connect(m_markWrong, &QAbstractButton::clicked, this, &HistoryRow::markWrongRequested);
}

void HistoryRow::setRecord(const DictationRecord &record, bool copied, const QDateTime &now,
                           const std::optional<QString> &fix)
{
    m_record = record;
    m_copied = copied;
    m_mode->setText(record.mode == DictationMode::equation ? QStringLiteral("Equation")
                                                           : QStringLiteral("Dictate"));
    m_when->setText(when(record.date, now));
    m_when->setToolTip(timing(record));
    m_where->setText(where(record));
    m_where->setVisible(!m_where->text().isEmpty());
    m_marked->setVisible(record.markedWrong);
    m_marked->setText(fix ? Symbols::glyph(QStringLiteral("pencil")) + QStringLiteral(" Fixed")
                          : Symbols::glyph(QStringLiteral("flag.fill"))
                              + QStringLiteral(" Marked wrong"));
    m_copy->setLabel(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"),
                     copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"));
    m_fix->setEnabled(!record.output.isEmpty());
    m_markWrong->setEnabled(!record.markedWrong);
    m_heard->setText(QStringLiteral("Heard: ") + record.transcript);
    // After a fix the row shows what the user wanted written, not the output they corrected.
    const QString written = fix ? *fix : record.output;
    const QString shown = readable(written);
    m_readable->setText(shown);
    m_source->setText(written);
    m_source->setVisible(shown != written);
    // One name whether the row is drawn or live, so it reads the same focused or not.
    setAccessibleName(spokenName(record, fix));
    setAccessibleDescription(spokenDescription(record, fix));
    // Announced with the row they act on.
    for (RowAction *action : {m_copy, m_fix, m_markWrong})
        action->setAccessibleDescription(shown);
}

QString HistoryRow::when(const QDateTime &date, const QDateTime &now, const QLocale &locale,
                         const QTimeZone &zone)
{
    const QDateTime local = date.toTimeZone(zone);
    const QDate today = now.toTimeZone(zone).date();
    const QString time = locale.toString(local.time(), shortTimeFormat(locale));
    if (local.date() == today)
        return QStringLiteral("Today, ") + time;
    if (local.date() == today.addDays(-1))
        return QStringLiteral("Yesterday, ") + time;
    return locale.toString(local.date(), abbreviatedDateFormat(locale)) + QStringLiteral(", ")
        + time;
}

QString HistoryRow::where(const DictationRecord &record)
{
    // Every way of leaving a result on the clipboard says so in the record's note.
    if (record.note && record.note->contains(QStringLiteral("on the clipboard")))
        return QStringLiteral("Clipboard");
    // "Default" is the profile of ordinary apps, not a place a person would recognise.
    if (!record.destination || record.destination->isEmpty()
        || *record.destination == QStringLiteral("Default"))
        return {};
    return *record.destination;
}

QString HistoryRow::timing(const DictationRecord &record)
{
    // C's "%.1f", which rounds the binary value exactly (0.25 gives 0.2); Qt's own formatting
    // rounds such ties up.
    const auto fixed = [](double seconds) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
        return QString::fromLatin1(buffer);
    };
    if (!record.afterReleaseSeconds)
        return QStringLiteral("speech %1 s, formatting %2 s")
            .arg(fixed(record.transcribeSeconds), fixed(record.formatSeconds));
    return QStringLiteral("%1 s after release (speech %2, formatting %3, inserting %4)")
        .arg(fixed(*record.afterReleaseSeconds), fixed(record.transcribeSeconds),
             fixed(record.formatSeconds), fixed(record.insertSeconds.value_or(0)));
}

QString HistoryRow::readable(const QString &output)
{
    return UnicodeMath(KaTeXEngine::shared()).readable(output);
}

QString HistoryRow::spokenName(const DictationRecord &record, const std::optional<QString> &fix)
{
    const QString shown = readable(fix ? *fix : record.output);
    const bool ended = !shown.isEmpty() && QStringLiteral(".?!").contains(shown.back());
    return shown + (ended || shown.isEmpty() ? QStringLiteral(" ") : QStringLiteral(". "))
        + QStringLiteral("Heard: ") + record.transcript;
}

QString HistoryRow::spokenDescription(const DictationRecord &record,
                                      const std::optional<QString> &fix)
{
    if (!record.markedWrong)
        return {};
    return fix ? QStringLiteral("Fixed: ") + *fix : QStringLiteral("Marked wrong");
}

void HistoryRow::fitHeader(int width) const
{
    // A narrow window would otherwise cut the facts and the actions mid-word. A label's new
    // text marks only the row's own layout dirty: the lines' hints are asked afresh.
    m_facts->invalidate();
    m_actions->invalidate();
    const int wanted = m_facts->sizeHint().width() + m_header->spacing()
        + m_actions->sizeHint().width() + layout()->contentsMargins().left()
        + layout()->contentsMargins().right();
    const auto direction = wanted <= width ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_header->direction() != direction) {
        m_header->setDirection(direction);
        // The column keeps its heights for a width until told.
        layout()->invalidate();
    }
}

int HistoryRow::heightForWidth(int width) const
{
    fitHeader(width);
    const int height = layout()->totalHeightForWidth(width);
    // Asked about another width, the row stays laid out for its own.
    if (width != this->width())
        fitHeader(this->width());
    return height;
}

void HistoryRow::resizeEvent(QResizeEvent *event)
{
    fitHeader(width());
    QWidget::resizeEvent(event);
}
