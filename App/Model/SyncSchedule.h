#pragma once

// When the account syncs by itself: once a short while after a change (a newer request replaces
// one that still waits) and every 15 minutes once started. Nothing is scheduled while sync is
// off in the settings or the account needs a sign-in. It follows the settings: an edit of the
// synced data asks for a sync soon, and sync turned on asks for one at once. Main thread only.

#include "Support/Async.h"

#include <QObject>
#include <QPointer>
#include <memory>

class AccountModel;
class RepeatingTimer;
class SettingsHolder;
struct TesselSettings;

class SyncSchedule : public QObject
{
    Q_OBJECT

public:
    static constexpr double everySeconds = 900;

    SyncSchedule(SettingsHolder &settings, AccountModel &account, std::shared_ptr<Clock> clock,
                 QObject *parent = nullptr);
    ~SyncSchedule() override;

    // One sync after `seconds`, replacing a sync that still waits.
    void after(double seconds);
    // Starts the sync every 15 minutes.
    void startRepeating();

private:
    void settingsChanged(const TesselSettings &previous);
    static QCoro::Task<> syncAfter(QPointer<SyncSchedule> self, double seconds,
                                   std::shared_ptr<Clock> clock, CancelToken token);

    SettingsHolder &m_settings;
    AccountModel &m_account;
    std::shared_ptr<Clock> m_clock;
    Job m_waiting;
    std::unique_ptr<RepeatingTimer> m_repeating;
};
