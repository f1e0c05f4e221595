#pragma once

// Settings synchronisation on this machine: one run reads the service's document, merges it with
// the local words, snippets, corrections and synced preferences against the stored base, applies
// the result, and writes it back with optimistic versioning, merging again on a conflict (at
// most three writes). Runs start at launch, every 900 seconds, after edits and after sign-in.
//
// A run belongs to the session it started in: it captures the token, the account e-mail and the
// session generation, and stops after every wait when any of them changed; ending the session
// cancels it. Otherwise a sign-out during a write would merge the emptied local side and write
// deletions of everything to the account.
//
// The application model holds one and hands in its stores; main thread only.

#include "Account/AccountHost.h"
#include "Account/AccountOperations.h"
#include "Account/SyncBase.h"
#include "Account/SyncChanges.h"
#include "Account/SyncDocument.h"
#include "Account/SyncLocal.h"
#include "LLM/ParloServerFactory.h"
#include "Store/CorrectionStore.h"
#include "Store/SessionTokenStore.h"
#include "Support/Async.h"

#include <QObject>
#include <QPointer>
#include <memory>

class SyncRun : public QObject
{
    Q_OBJECT

public:
    static constexpr double editDelaySeconds = 3;
    // Conflicts met again after the first write; a further one ends the run.
    static constexpr int maximumConflicts = 2;

    SyncRun(AccountHost &host, CorrectionStore &corrections, SessionTokenStore &tokens,
            ParloServerFactory servers, QString directory,
            std::shared_ptr<Clock> clock = Clock::real(), QObject *parent = nullptr);
    ~SyncRun() override;

    const QString &directory() const { return m_directory; }
    // A run is in progress.
    bool syncing() const { return m_syncing; }
    // A merged state is being written into the settings: the model's change handler must not
    // schedule a run for it.
    bool applyingSync() const { return m_applyingSync; }

    // One run; returns at once when sync is off, a sign-in is needed, a run is already in
    // progress, or no token or account e-mail is stored. Never fails; cancelling the token
    // abandons the request in flight.
    QCoro::Task<> syncNow(CancelToken cancel = {});
    // The last run before the user signs out, so that edits not yet synced reach the account;
    // nothing when a run is already under way (it is not waited for).
    QCoro::Task<> syncBeforeSignOut();
    // Replaces any scheduled run by one after `delaySeconds`; nothing when sync is off or a
    // sign-in is needed.
    void scheduleSync(double delaySeconds);
    // Makes the settings and the correction store hold `local`.
    void applySynced(const SyncLocal &local);
    // The synced data was edited here: what differs from the last noted state is stamped with
    // this moment in the service's time and kept for the next run, however long that takes.
    // Nothing while a merged state is being applied, or without a base of the signed-in
    // account (the first sync takes every local item as a change made then).
    void noteLocalChanges();

    // The session ended or was replaced: a running run is cancelled and stops before it
    // touches anything again. When the session ended with `clearLocalData` and a base exists,
    // the local words, snippets and corrections are emptied; with `keepUnsynced`, those that
    // differ from the base are first kept aside (SyncPending) for the same account's next run
    // here. The base is deleted either way.
    void endSession(bool clearLocalData, bool keepUnsynced = false);
    // A new session began: a run of the old one stops.
    void sessionStarted();
    // What `endSession` with `clearLocalData` would empty now: every local word, snippet and
    // correction once this machine synced with the account (a base exists), else nothing.
    LeavingItems leavingAtSessionEnd() const;

signals:
    void syncingChanged();
    // The service refused the run's session token: the session may have ended there.
    void sessionRefused();

private:
    struct Session
    {
        QString token;
        QString email;
        quint64 generation = 0;
    };

    QCoro::Task<> run(Session session, CancelToken cancel);
    // Throws Cancelled when the run's session is no longer the current one.
    void checkCurrent(const Session &session, const CancelToken &cancel) const;
    // Writes the base, or keeps it for the next run when the disk refuses; false then.
    bool saveBase(const SyncBase &base);
    SyncLocal gather(const std::optional<SyncDocument> &base) const;
    // The changes kept aside at a sign-out of this account joined to the local lists, and the
    // base they were made against; nothing when none are kept for it.
    std::optional<SyncBase> restorePending(const QString &email);
    double now() const;
    void setSyncing(bool syncing);
    // The noted changes made against `base` of `account`; none for another account.
    SyncChanges &changesFor(const std::optional<QString> &account);
    void noteAgainst(const SyncBase &base);
    // The offset to the service's clock learned by a read, kept for the changes noted later.
    void learnOffset(double offset);
    // The changes are in a merged document now.
    void clearChanges();

    AccountHost &m_host;
    CorrectionStore &m_corrections;
    SessionTokenStore &m_tokens;
    ParloServerFactory m_servers;
    QString m_directory;
    // The base a run could not write to the disk, used in place of the file until one can.
    std::optional<SyncBase> m_unsavedBase;
    SyncChanges m_changes;
    std::shared_ptr<Clock> m_clock;
    bool m_syncing = false;
    bool m_applyingSync = false;
    quint64 m_generation = 0;
    Job m_run;
    Job m_scheduled;
};
