#pragma once

// The account operations the application's account model calls: the account session answers
// them in the application; a test hands in its double (FakeAccountOperations). Main thread only.

#include "LLM/ParloServer.h"
#include "Support/Async.h"

#include <QString>
#include <optional>

// Why the service ended the session of this computer: it refused the session's token.
enum class SessionEnd {
    accountDeleted, // the account was deleted (on another computer)
    sessionEnded, // the session ended for another reason, or an older service did not say
};

// How many of the synced items a sign-out or the account's deletion takes off this computer.
struct LeavingItems
{
    qsizetype words = 0;
    qsizetype snippets = 0;
    qsizetype corrections = 0;

    bool none() const { return words == 0 && snippets == 0 && corrections == 0; }
    bool operator==(const LeavingItems &) const = default;
};

class AccountOperations
{
public:
    virtual ~AccountOperations() = default;

    virtual QCoro::Task<> refreshAccount() = 0;
    virtual QCoro::Task<> loadSignInProviders() = 0;
    virtual QCoro::Task<> syncNow() = 0;
    // The synced data was edited here (see SyncRun::noteLocalChanges).
    virtual void noteLocalChanges() { }
    virtual void markActiveToday() = 0;
    virtual QCoro::Task<> signIn(ParloServer::Provider provider) = 0;
    virtual QCoro::Task<std::optional<QString>> sendSignInCode(QString email) = 0;
    virtual QCoro::Task<> finishEmailSignIn(QString email, QString code) = 0;
    virtual QCoro::Task<> setEmailTips(bool on) = 0;
    virtual QCoro::Task<> signOut() = 0;
    virtual QCoro::Task<> deleteAccount() = 0;
    // Ends the session here and keeps the local data: the service's address moved to another
    // origin, which has never seen the token.
    virtual void forgetSessionForNewServer() = 0;
    // The service's address changed: its sign-in methods are asked again.
    virtual QCoro::Task<> serverMoved() = 0;
    // Whether the sync run is writing a merged state (which schedules no sync of its own).
    virtual bool applyingSync() const = 0;
    // What signing out or deleting the account would take off this computer now.
    virtual LeavingItems leavingAtSignOut() const { return {}; }
};
