/*
 * Builds a sync run and an account session around one account model and passes the model's
 * operations on to them. Syncing and the noting of local edits go to the sync run; sign-in and
 * account work go to the session, which is itself given the sync run. State travels the other way:
 * signals from both parts push their current values into the model, so the model need not ask for
 * them.
 */
#include "AccountWiring.h"

#include "Account/AccountSession.h"
#include "Account/SyncRun.h"
#include "Model/AccountModel.h"

namespace {

// The operations over the session and the sync run. Declared in this order so that the session
// goes before the sync run it uses, and both before the token store and the web sign-in they
// hold by reference.
class SessionOperations : public AccountOperations
{
public:
    // The token store and the web sign-in are dereferenced while the members are built, so neither
    // pointer may be null. `servers` and `clock` go to the sync run unmoved because the session
    // needs them again.
    SessionOperations(AccountModel &host, std::shared_ptr<SessionTokenStore> tokens,
                      std::shared_ptr<WebSignIn> webSignIn, ParloServerFactory servers,
                      QString directory, std::shared_ptr<QSettings> defaults,
                      std::shared_ptr<Clock> clock)
        : m_tokens(std::move(tokens)), m_webSignIn(std::move(webSignIn)),
          m_sync(std::make_unique<SyncRun>(host, host.corrections(), *m_tokens, servers,
                                           std::move(directory), clock)),
          m_session(std::make_unique<AccountSession>(host, *m_tokens, *m_webSignIn, *m_sync,
                                                     servers, std::move(defaults), clock))
    {
        // The lambdas below keep plain pointers. Qt drops a connection once its sender or its
        // context object, here the model, is destroyed, so neither lambda can run on a part that
        // is gone. Connecting sends nothing by itself: the model first hears a value at the next
        // signal.
        SyncRun *sync = m_sync.get();
        AccountSession *session = m_session.get();
        AccountModel *mirror = &host;
        QObject::connect(sync, &SyncRun::syncingChanged, &host,
                         [mirror, sync] { mirror->setSyncing(sync->syncing()); });
        // One signal stands for four values, so the whole set is sent whichever of them changed.
        QObject::connect(session, &AccountSession::changed, &host, [mirror, session] {
            mirror->sessionChanged({session->accountStatus(), session->accountError(),
                                    session->signInProviders(), session->signInUnreachable()});
        });
    }

    QCoro::Task<> refreshAccount() override { return m_session->refreshAccount(); }
    QCoro::Task<> loadSignInProviders() override { return m_session->loadSignInProviders(); }
    QCoro::Task<> syncNow() override { return m_sync->syncNow(); }
    void noteLocalChanges() override { m_sync->noteLocalChanges(); }
    void markActiveToday() override { m_session->markActiveToday(); }
    QCoro::Task<> signIn(ParloServer::Provider provider) override
    {
        return m_session->signIn(provider);
    }
    QCoro::Task<std::optional<QString>> sendSignInCode(QString email) override
    {
        return m_session->sendSignInCode(std::move(email));
    }
    QCoro::Task<> finishEmailSignIn(QString email, QString code) override
    {
        return m_session->finishEmailSignIn(std::move(email), std::move(code));
    }
    QCoro::Task<> setEmailTips(bool on) override { return m_session->setEmailTips(on); }
    QCoro::Task<> signOut() override { return m_session->signOut(); }
    QCoro::Task<> deleteAccount() override { return m_session->deleteAccount(); }
    void forgetSessionForNewServer() override
    {
        m_session->forgetSession(AccountSession::LocalData::keep);
    }
    QCoro::Task<> serverMoved() override { return m_session->serverMoved(); }
    // Asked of the sync run at each call, unlike the syncing flag, which is mirrored through a
    // signal.
    bool applyingSync() const override { return m_sync->applyingSync(); }

private:
    // Members are also initialised in this order, whatever order the constructor lists them in:
    // the sync run needs m_tokens set, and the session needs m_sync.
    std::shared_ptr<SessionTokenStore> m_tokens;
    std::shared_ptr<WebSignIn> m_webSignIn;
    std::unique_ptr<SyncRun> m_sync;
    std::unique_ptr<AccountSession> m_session;
};

} // namespace

// The result owns the session and the sync run, which end with its last copy; `host` is only
// referred to and must outlive it.
std::shared_ptr<AccountOperations>
AccountWiring::make(AccountModel &host, std::shared_ptr<SessionTokenStore> tokens,
                    std::shared_ptr<WebSignIn> webSignIn, ParloServerFactory servers,
                    QString directory, std::shared_ptr<QSettings> defaults,
                    std::shared_ptr<Clock> clock)
{
    return std::make_shared<SessionOperations>(host, std::move(tokens), std::move(webSignIn),
                                               std::move(servers), std::move(directory),
                                               std::move(defaults), std::move(clock));
}
