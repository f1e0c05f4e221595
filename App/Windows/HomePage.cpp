/*
 * Builds the first page of the main window as one column of cards and ties them to the model's
 * parts. The page itself looks after the history. reload() loads the records, hands the first few
 * to the recent list and calls refreshFigures(), which counts the current week and sets a timer
 * for the next one. A reload follows construction, each show, a new last record, a cleared history
 * notice and a changed retention.
 */
#include "Windows/HomePage.h"

#include "Dictation/DictationController.h"
#include "Model/HistoryNotice.h"
#include "Model/SettingsHolder.h"
#include "Store/HistoryStore.h"
#include "Store/UsageStats.h"
#include "Style/TextStyles.h"
#include "Support/AsyncClock.h"
#include "Tessel.h"
#include "Windows/CrashNoticeCard.h"
#include "Windows/HomePageCards.h"
#include "Windows/HomePageFigures.h"
#include "Windows/ServiceProblemCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

HomePage::HomePage(const HomeParts &parts, std::function<void(MainWindowSection)> showSection,
                   QClipboard *clipboard, QWidget *parent)
    : MainWindowPage(Tessel::name, 22, parent), m_parts(parts),
      m_retention(parts.history.settings->settings().historyRetention),
      m_chip(new StatusChip(*parts.permissions, *parts.speech, *parts.history.presenter,
                            *parts.history.controller, content())),
      m_crash(new CrashNoticeCard(*parts.history.presenter, content())),
      m_banner(new SetupBanner(*parts.permissions, content())),
      m_service(new ServiceProblemCard(parts.formatting, content())),
      m_problem(new ModelProblemCard(*parts.speech, *parts.history.settings, content())),
      m_talk(new TalkCard(*parts.history.settings, *parts.history.controller, content())),
      m_stats(new StatsRow(content())),
      m_practice(new PracticeBox(*parts.history.settings, content())),
      m_recent(new RecentList(clipboard, content())), m_tips(new Tips(content()))
{
    setObjectName(QStringLiteral("homePage"));
    // The header: the product name, the status chip, then space.
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    // The title already sits in the page's column, so it is taken out there before the header
    // places it beside the chip.
    column()->removeWidget(title());
    header->addWidget(title(), 0, Qt::AlignVCenter);
    header->addWidget(m_chip, 1, Qt::AlignVCenter | Qt::AlignLeft);
    column()->addLayout(header);
    for (QWidget *item :
         std::initializer_list<QWidget *> {m_crash, m_banner, m_service, m_problem, m_talk, m_stats,
                                           m_practice, m_recent, m_tips})
        column()->addWidget(item);
    column()->addStretch(1);

    // The callback is moved into this lambda and the parameter is empty from here on. Both
    // connections below copy the lambda. Without a callback a click does nothing.
    const auto showHistory = [showSection = std::move(showSection)] {
        if (showSection)
            showSection(MainWindowSection::history);
    };
    connect(m_recent, &RecentList::showAll, this, showHistory);
    connect(m_crash, &CrashNoticeCard::historyAsked, this, showHistory);
    // The record itself is not used: the store decides what is kept.
    connect(m_banner, &SetupBanner::setupAsked, this, &HomePage::setupAsked);
    connect(m_parts.history.controller, &DictationController::lastRecordChanged, this,
            &HomePage::reload);
    connect(m_parts.history.notice, &HistoryNotice::cleared, this, &HomePage::reload);
    connect(m_parts.history.settings, &SettingsHolder::changed, this, &HomePage::settingsChanged);
    reload();
}

// Defined here because destroying m_weekTurn needs the complete ClockTimer, which the header only
// declares.
HomePage::~HomePage() = default;

void HomePage::showEvent(QShowEvent *event)
{
    // Loading on each show also gives the recent list a new current time to word its dates
    // against.
    MainWindowPage::showEvent(event);
    reload();
}

void HomePage::settingsChanged()
{
    // The signal comes for other settings too. Comparing with the retention seen last avoids
    // loading the store when, say, only the talk key changed.
    const HistoryRetention retention = m_parts.history.settings->settings().historyRetention;
    if (retention == m_retention)
        return;
    m_retention = retention;
    // The model announces the settings before its handler applies the retention to the store.
    QMetaObject::invokeMethod(this, &HomePage::reload, Qt::QueuedConnection);
}

void HomePage::reload()
{
    // Without a history store the list is empty: the recent list then shows its hint and the
    // figures are hidden.
    m_records = m_parts.history.history ? m_parts.history.history->load() : DictationRecords {};
    m_recent->setRecords(m_records.mid(0, recentCount), m_parts.history.clock->date());
    refreshFigures();
}

// Also run by its own timer, which counts the loaded records again without going to the store. The
// next week is found by going eight days past this week's start and back to the start of that
// week: from Monday the 1st to Tuesday the 9th, then to Monday the 8th. The delay is one second
// longer than the time left, and at least one second, so the timer fires after the turn.
void HomePage::refreshFigures()
{
    const QDateTime now = m_parts.history.clock->date();
    const QDateTime start = UsageStats::startOfWeek(now, UsageStats::Calendar::current());
    const UsageStats stats = UsageStats::since(start, m_records);
    m_stats->setStats(stats);
    m_stats->setVisible(stats.words > 0 || stats.equations >= 1);
    // This week's figures are this week's only until the next one starts.
    const QDateTime next
        = UsageStats::startOfWeek(start.addDays(8), UsageStats::Calendar::current());
    // The timer is replaced on the next turn of the event loop, never inside its own call.
    m_weekTurn
        = m_parts.history.clock->start(double(std::max<qint64>(1, now.secsTo(next) + 1)), [this] {
              QMetaObject::invokeMethod(this, &HomePage::refreshFigures, Qt::QueuedConnection);
          });
}
