#pragma once

// The application's one account session: the stored session token and account e-mail, what the
// service last said about the account, the sign-in ways on offer, and every account flow
// (refresh, web and e-mail sign-in, adoption, privacy reconciliation, the daily activity mark,
// the tips choice, sign-out, deletion). Each flow reads the token afresh and builds its own
// service client from the current settings.
//
// The account model holds one and hands in its stores, the web sign-in and the sync run; the
// model's operations are the session's own (AccountOperations), the sync run's included.
// Everything runs on the main thread; flows may overlap, and each acts on the state as it finds
// it when it resumes.

#include "Account/AccountHost.h"
#include "Account/AccountOperations.h"
#include "Account/SignOutRetry.h"
#include "Account/SyncRun.h"
#include "Account/WebSignIn.h"
#include "LLM/ParloServer.h"
#include "LLM/ParloServerFactory.h"
#include "Store/SessionTokenStore.h"
#include "Support/Async.h"

#include <QObject>
#include <QPointer>
#include <QSettings>
#include <memory>
#include <optional>

class AccountSession : public QObject, public AccountOperations
{
    Q_OBJECT

public:
    static inline const QString lastActiveDayKey = QStringLiteral("lastActiveDay");

    // What ending a session does to the synced data on this machine.
    enum class LocalData {
        clear, // the user deleted the account: the synced lists are emptied
        // the user signed out: the synced lists are emptied, and changes the service has not
        // received are kept aside for this account's next sign-in here
        clearKeepingUnsynced,
        keep, // the service ended the session: nothing the user made is lost
    };

    AccountSession(AccountHost &host, SessionTokenStore &tokens, WebSignIn &webSignIn,
                   SyncRun &sync, ParloServerFactory servers, std::shared_ptr<QSettings> defaults,
                   std::shared_ptr<Clock> clock = Clock::real(), QObject *parent = nullptr);

    const std::optional<ParloServer::Status> &accountStatus() const { return m_accountStatus; }
    const std::optional<QString> &accountError() const { return m_accountError; }
    const std::optional<ParloServer::Providers> &signInProviders() const
    {
        return m_signInProviders;
    }
    bool signInUnreachable() const { return m_signInUnreachable; }
    // Why the service ended this computer's session (it refused the token), until a sign-in or
    // a sign-out by the user.
    const std::optional<SessionEnd> &sessionEnd() const { return m_sessionEnd; }

    // Where sign-outs the service did not hear are kept to be sent again (SignOutRetry); none:
    // they are not. They are also sent again after an answer that shows the service is back
    // (the sign-in methods, a sign-in).
    void setPendingSignOuts(std::shared_ptr<PendingSignOuts> pending)
    {
        m_signOutRetry.setStore(std::move(pending));
    }
    SignOutRetry &signOutRetry() { return m_signOutRetry; }

    // Asks the service about the account. An answer for a token that is no longer the stored
    // one is dropped; a refusal "unauthorized" for the stored token ends the session but keeps
    // the local data, and `sessionEnd` says why (the bar too).
    QCoro::Task<> refreshAccount() override;
    QCoro::Task<> loadSignInProviders() override;
    // The service's address changed: the sign-in methods the old one gave are dropped (an
    // answer still on its way from it is ignored) and, if they had been asked for, asked of
    // the new one.
    QCoro::Task<> serverMoved() override;
    // Signs in through the provider's web page. Fails with SignInCancelled, SignInError,
    // ParloServer::ServerError, DecodingError or SecureRandomError.
    QCoro::Task<> signIn(ParloServer::Provider provider) override;
    QCoro::Task<std::optional<QString>> sendSignInCode(QString email) override;
    QCoro::Task<> finishEmailSignIn(QString email, QString code) override;
    // Makes a signed-in answer the session. Fails with SignInError when it has no e-mail or the
    // keyring refuses its token (KeyringNotAnswering when it does not answer); then nothing
    // changes (a refused session is ended at the service).
    QCoro::Task<> adopt(ParloServer::SignedIn signedIn);
    void reconcilePrivacy(const std::optional<ParloServer::Privacy> &privacy);
    // Pushes the local privacy choices in the background; nothing without a token.
    void syncPrivacyChoices();
    // Sends the activity mark at most once per local calendar day.
    void markActiveToday() override;
    QCoro::Task<> setEmailTips(bool on) override;
    // Ends the session on this machine at once; a running sync run is cancelled first. The
    // keyring deletes the token meanwhile; a token it refuses to delete becomes the account
    // error.
    void forgetSession(LocalData localData);
    // Syncs once more when it can, then ends the session at the service and here.
    QCoro::Task<> signOut() override;
    QCoro::Task<> deleteAccount() override;
    void forgetSessionForNewServer() override { forgetSession(LocalData::keep); }
    LeavingItems leavingAtSignOut() const override { return m_sync.leavingAtSessionEnd(); }

    // The sync run's part of the operations.
    QCoro::Task<> syncNow() override { return m_sync.syncNow(); }
    void noteLocalChanges() override { m_sync.noteLocalChanges(); }
    bool applyingSync() const override { return m_sync.applyingSync(); }

    // Sends the privacy choices of `settings` with `token`, in the background.
    static void pushPrivacy(const ParloServer &server, const QString &token,
                            const TesselSettings &settings);

    // The message shown for a web callback whose "error" is not "cancelled": the outside text
    // is never shown.
    static QString refusedSignInMessage();
    // A refusal of the session by a service other than the one that issued it.
    static QString otherServiceMessage();
    // The keyring refused to store the token of a new session, or to delete an ended one's.
    static QString keyringRefusedSaveMessage();
    static QString keyringRefusedDeleteMessage();

signals:
    void changed();

private:
    ParloServer server() const;
    // The stored token read afresh (off the main thread), for a sign-in about to spend the
    // user's code or callback; fails with KeyringNotAnswering first, so that nothing is spent on
    // a session that cannot be kept.
    QCoro::Task<std::optional<QString>> tokenBeforeSignIn();
    // Says so when the keyring refused to delete an ended session's token.
    static QCoro::Task<> reportRefusedDeletion(QPointer<AccountSession> self,
                                               QCoro::Task<bool> deleting);
    void setAccountStatus(std::optional<ParloServer::Status> status);
    void setAccountError(std::optional<QString> error);
    // Awaits a request of the signed-in session; a failure becomes the account error. True when
    // the request succeeded and the session is still here.
    QCoro::Task<bool> succeeded(QCoro::Task<> request);
    void assignAccountEmail(const std::optional<QString> &email);
    // The service refused the stored token: the session ends here, keeping the local data.
    void sessionRefused(const ParloServer::ServerError &error);

    AccountHost &m_host;
    SessionTokenStore &m_tokens;
    WebSignIn &m_webSignIn;
    SyncRun &m_sync;
    ParloServerFactory m_servers;
    std::shared_ptr<QSettings> m_defaults;
    std::shared_ptr<Clock> m_clock;

    std::optional<ParloServer::Status> m_accountStatus;
    std::optional<QString> m_accountError;
    std::optional<ParloServer::Providers> m_signInProviders;
    quint64 m_providersGeneration = 0;
    bool m_providersAsked = false;
    bool m_signInUnreachable = false;
    std::optional<SessionEnd> m_sessionEnd;
    SignOutRetry m_signOutRetry;
};
