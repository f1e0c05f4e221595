/*
 * Shows the parts of the home page that are given their content instead of following the model:
 * the week's figures, the newest dictations and a fixed list of phrases. The page hands over new
 * data through setStats() and setRecords(). Both delete the widgets they made before and build new
 * ones, so a pointer to a card, a row or a copy button is good only until the next call. The
 * recent list finds its current widgets again by their object names.
 */
#include "Windows/HomePageFigures.h"

#include "Style/ColoredLabel.h"
#include "Style/LineLimit.h"
#include "Style/Symbols.h"
#include "Style/TextStyles.h"
#include "Style/Tint.h"
#include "Windows/HistoryRow.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

using MainWindowLayout::label;

namespace {

// dividers() counts the lines by this object name, so the two have to change together.
QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setObjectName(QStringLiteral("divider"));
    return line;
}

} // namespace

StatsRow::StatsRow(QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Gives the row its cards before the page sends the first figures.
    setStats({});
}

// Only exactly 1 takes the singular, so 0 gives "words this week". The numbers are written in the
// locale's way: 1234 becomes "1,234" in US English.
QList<StatsRow::Stat> StatsRow::figures(const UsageStats &stats, const QLocale &locale)
{
    const qint64 saved = stats.minutesSaved();
    return {
        {locale.toString(stats.words),
         stats.words == 1 ? QStringLiteral("word this week") : QStringLiteral("words this week")},
        {locale.toString(stats.equations),
         stats.equations == 1 ? QStringLiteral("equation this week")
                              : QStringLiteral("equations this week")},
        {locale.toString(saved),
         saved == 1 ? QStringLiteral("minute saved") : QStringLiteral("minutes saved")},
    };
}

void StatsRow::setStats(const UsageStats &stats)
{
    m_stats = stats;
    // Deleting a card also takes it out of the row's layout. The list still holds the old pointers
    // after that and has to be cleared before new cards are added.
    qDeleteAll(m_cards);
    m_cards.clear();
    for (const Stat &stat : figures(stats)) {
        auto *card = new CardFrame(this);
        auto *column = new QVBoxLayout(card);
        column->setContentsMargins(14, 14, 14, 14);
        column->setSpacing(2);
        QFont font = TextStyles::font(TextStyle::body, QFont::Bold);
        font.setPixelSize(26);
        column->addWidget(label(stat.value, font, card));
        auto *caption = new ColoredLabel(AppColors::secondaryText(), stat.label, card);
        caption->setFont(TextStyles::font(TextStyle::callout));
        // A narrow window puts "this week" on a line of its own.
        caption->setWordWrap(true);
        column->addWidget(caption);
        // Joins the figure and its caption, as in "1 word this week", so that a screen reader need
        // not piece the card together from two labels.
        card->setAccessibleName(stat.value + QLatin1Char(' ') + stat.label);
        layout()->addWidget(card);
        m_cards.append(card);
    }
}

RecentList::RecentList(QClipboard *clipboard, QWidget *parent)
    : QWidget(parent), m_clipboard(clipboard),
      m_allHistory(new QPushButton(QStringLiteral("All history"), this)),
      m_empty(new ColoredLabel(AppColors::secondaryText(),
                               QStringLiteral("Your dictations will appear here."), this)),
      m_box(new CardFrame(this)), m_rows(new QVBoxLayout(m_box))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto *header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("Recent"),
                            TextStyles::font(TextStyle::headline, QFont::DemiBold), this));
    header->addStretch(1);
    m_allHistory->setFlat(true);
    m_allHistory->setCursor(Qt::PointingHandCursor);
    m_allHistory->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 4px; }"));
    // The link in the accent text colour, resolved for the appearance where it is drawn.
    tint(m_allHistory, AppColors::accentText(), {QPalette::ButtonText});
    header->addWidget(m_allHistory);
    column->addLayout(header);
    column->addWidget(m_empty);
    m_rows->setContentsMargins(14, 4, 14, 4);
    m_rows->setSpacing(0);
    column->addWidget(m_box);
    connect(m_allHistory, &QPushButton::clicked, this, &RecentList::showAll);
    // Puts the list in its empty state. The time has no effect here, since there are no rows to
    // date.
    setRecords({}, QDateTime::currentDateTime());
}

void RecentList::setRecords(const DictationRecords &records, const QDateTime &now)
{
    m_records = records;
    // The layout holds rows and dividers alike. takeAt() only hands the item over and the item
    // does not own its widget, so both are deleted here; an empty layout returns null and ends the
    // loop. Deleting at once, not later, keeps old rows out of what texts() and the other lookups
    // find.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Either the hint shows, or the box with its rows and the link to the whole history.
    m_allHistory->setVisible(!records.isEmpty());
    m_empty->setVisible(records.isEmpty());
    m_box->setVisible(!records.isEmpty());
    for (qsizetype i = 0; i < records.size(); ++i) {
        const DictationRecord &record = records[i];
        auto *row = new QWidget(m_box);
        row->setObjectName(QStringLiteral("recentRow"));
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 8, 0, 8);
        line->setSpacing(10);
        // The row shows a readable form of the output, while the copy button below hands out the
        // output itself.
        auto *text
            = label(HistoryRow::readable(record.output), TextStyles::font(TextStyle::body), row);
        text->setObjectName(QStringLiteral("recentText"));
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Two lines at most, the second ending in "…" when there is more; the whole text is the
        // row's tooltip and what a screen reader reads.
        LineLimit::apply(text, text->text(), 2);
        // Matches the limit of two lines: with a line spacing of 20 the label is at most 40 high.
        text->setMaximumHeight(2 * text->fontMetrics().lineSpacing());
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->addWidget(text, 1, Qt::AlignTop);
        line->addSpacing(8);
        auto *when
            = new ColoredLabel(AppColors::secondaryText(), HistoryRow::when(record.date, now), row);
        when->setObjectName(QStringLiteral("recentTime"));
        when->setFont(TextStyles::font(TextStyle::caption));
        line->addWidget(when, 0, Qt::AlignTop);
        auto *copy = new QToolButton(row);
        copy->setObjectName(QStringLiteral("recentCopy"));
        copy->setAutoRaise(true);
        copy->setText(Symbols::glyph(QStringLiteral("doc.on.doc")));
        copy->setToolTip(QStringLiteral("Copy"));
        copy->setAccessibleName(QStringLiteral("Copy"));
        // The lambda keeps its own copy, because record refers to an entry of the caller's list,
        // which may be gone by the time the button is pressed.
        const QString output = record.output;
        connect(copy, &QToolButton::clicked, this, [this, output] {
            // The text as inserted, LaTeX and delimiters included.
            m_clipboard->clear();
            m_clipboard->setText(output);
        });
        line->addWidget(copy, 0, Qt::AlignTop);
        m_rows->addWidget(row);
        // A divider follows each row but the last, so five records get four. The last row is known
        // by its id, so this relies on the ids in the list being different.
        if (record.id != records.last().id)
            m_rows->addWidget(divider(m_box));
    }
}

// Searches below m_box by object name and gives one label for each row. The times are labels too,
// so only the name tells the two apart.
QList<QLabel *> RecentList::texts() const
{
    return m_box->findChildren<QLabel *>(QStringLiteral("recentText"));
}

QList<QLabel *> RecentList::times() const
{
    return m_box->findChildren<QLabel *>(QStringLiteral("recentTime"));
}

QList<QToolButton *> RecentList::copyButtons() const
{
    return m_box->findChildren<QToolButton *>(QStringLiteral("recentCopy"));
}

int RecentList::dividers() const
{
    return int(m_box->findChildren<QFrame *>(QStringLiteral("divider")).size());
}

// The phrases are fixed, so the grid is built once and needs no refresh. Each tip takes one row,
// with the phrase on the left and its effect on the right.
Tips::Tips(QWidget *parent) : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(label(QStringLiteral("Things you can say"),
                            TextStyles::font(TextStyle::headline, QFont::DemiBold), this));
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(8);
    int row = 0;
    // Both columns wrap in a narrow window; the labels align their own text, since an item the
    // grid aligns is given its one-line height.
    for (const Tip &tip : all()) {
        QLabel *phrase
            = label(tip.phrase, TextStyles::font(TextStyle::callout, QFont::DemiBold), this);
        phrase->setWordWrap(true);
        phrase->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(phrase, row, 0);
        auto *effect = new ColoredLabel(AppColors::secondaryText(), tip.effect, this);
        effect->setFont(TextStyles::font(TextStyle::callout));
        effect->setWordWrap(true);
        effect->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        grid->addWidget(effect, row, 1);
        ++row;
    }
    // Only the column of effects takes the spare width, so the phrases stay close to their
    // explanations in a wide window.
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
}

// Built at the first call and kept until the program ends, so the returned reference stays good. A
// new entry gets its row without other changes, but these are only texts to show: adding one does
// not make the phrase work.
const QList<Tips::Tip> &Tips::all()
{
    static const QList<Tip> tips {
        {QStringLiteral("\u201Cscratch that\u201D"), QStringLiteral("removes your last dictation")},
        {QStringLiteral("\u201Cmake that x cubed instead\u201D"),
         QStringLiteral("changes the math you just said")},
        {QStringLiteral("\u201Cno wait\u201D, \u201CI mean\u201D"),
         QStringLiteral("keeps only what you meant")},
        {QStringLiteral("\u201Cnew paragraph\u201D"), QStringLiteral("starts a new paragraph")},
        {QStringLiteral("\u201Cread that back\u201D"),
         QStringLiteral("reads your last result aloud, math as words")},
        {QStringLiteral("select text, then \u201Cmake this shorter\u201D"),
         QStringLiteral("rewrites it in place")},
    };
    return tips;
}
