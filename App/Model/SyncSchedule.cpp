#include "Model/SyncSchedule.h"

#include "Account/SyncedPreferences.h"
#include "Model/AccountModel.h"
#include "Model/RepeatingTimer.h"
#include "Model/SettingsHolder.h"

#include <QPointer>

SyncSchedule::SyncSchedule(SettingsHolder &settings, AccountModel &account,
                           std::shared_ptr<Clock> clock, QObject *parent)
    : QObject(parent), m_settings(settings), m_account(account), m_clock(std::move(clock))
{
    connect(&m_settings, &SettingsHolder::followUp, this, &SyncSchedule::settingsChanged);
}

SyncSchedule::~SyncSchedule() = default;

void SyncSchedule::settingsChanged(const TesselSettings &previous)
{
    const TesselSettings &now = m_settings.settings();
    // An edit keeps its own time for the sync that carries it, however late that is. A sync
    // turned on replaces the delayed one asked for just before.
    if (!m_account.applyingSync()
        && (previous.dictionaryWords != now.dictionaryWords || previous.snippets != now.snippets
            || SyncedPreferences::read(previous) != SyncedPreferences::read(now))) {
        m_account.noteLocalChanges();
        after(3);
    }
    if (!previous.syncAcrossMacs && now.syncAcrossMacs)
        after(0);
}

void SyncSchedule::after(double seconds)
{
    if (!m_settings.settings().syncAcrossMacs || m_account.needsSignIn())
        return;
    m_waiting.cancel();
    QPointer<SyncSchedule> self(this);
    m_waiting.start([self, seconds, clock = m_clock](CancelToken token) {
        return syncAfter(self, seconds, clock, token);
    });
}

void SyncSchedule::startRepeating()
{
    QPointer<SyncSchedule> self(this);
    m_repeating = std::make_unique<RepeatingTimer>(m_clock, everySeconds, [self] {
        if (self)
            Async::detach(self->m_account.syncNow());
    });
}

// Coroutines take their state as parameters: a lambda coroutine's captures do not outlive its
// first suspension reliably with this compiler.
QCoro::Task<> SyncSchedule::syncAfter(QPointer<SyncSchedule> self, double seconds,
                                      std::shared_ptr<Clock> clock, CancelToken token)
{
    if (seconds > 0) {
        try {
            co_await Async::sleep(seconds, token, clock);
        } catch (const Cancelled &) {
            co_return; // replaced by a newer request
        }
    }
    if (token.isCancelled() || !self)
        co_return;
    co_await self->m_account.syncNow();
}
