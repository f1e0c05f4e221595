#include "AccountWiring.h"

#include "Account/AccountSession.h"
#include "Account/SyncRun.h"

namespace {

// Declared in this order so that the session goes before the sync run it uses, and both before
// the token store and the web sign-in they hold by reference.
struct AccountParts
{
    std::shared_ptr<SessionTokenStore> tokens;
    std::shared_ptr<WebSignIn> webSignIn;
    std::unique_ptr<SyncRun> sync;
    std::unique_ptr<AccountSession> session;
};

} // namespace

AccountOperations AccountWiring::make(ModelAccountHost &host,
                                      std::shared_ptr<SessionTokenStore> tokens,
                                      std::shared_ptr<WebSignIn> webSignIn,
                                      ParloServerFactory servers, QString directory,
                                      std::shared_ptr<QSettings> defaults,
                                      std::shared_ptr<Clock> clock)
{
    auto parts = std::make_shared<AccountParts>();
    parts->tokens = std::move(tokens);
    parts->webSignIn = std::move(webSignIn);
    parts->sync = std::make_unique<SyncRun>(host, host.corrections(), *parts->tokens, servers,
                                            std::move(directory), clock);
    parts->session = std::make_unique<AccountSession>(
        host, *parts->tokens, *parts->webSignIn, *parts->sync, servers, std::move(defaults), clock);
    SyncRun *sync = parts->sync.get();
    AccountSession *session = parts->session.get();
    host.applyingSync = [sync] { return sync->applyingSync(); };

    ModelAccountHost *mirror = &host;
    QObject::connect(sync, &SyncRun::syncingChanged, &host.context(),
                     [mirror, sync] { mirror->syncingChanged(sync->syncing()); });
    QObject::connect(session, &AccountSession::changed, &host.context(),
                     [mirror, session] { mirror->sessionChanged(*session); });

    AccountOperations operations;
    operations.refreshAccount = [session] { return session->refreshAccount(); };
    operations.loadSignInProviders = [session] { return session->loadSignInProviders(); };
    operations.syncNow = [sync] { return sync->syncNow(); };
    operations.markActiveToday = [session] { session->markActiveToday(); };
    operations.signIn
        = [session](ParloServer::Provider provider) { return session->signIn(provider); };
    operations.sendSignInCode
        = [session](QString email) { return session->sendSignInCode(std::move(email)); };
    operations.finishEmailSignIn = [session](QString email, QString code) {
        return session->finishEmailSignIn(std::move(email), std::move(code));
    };
    operations.setEmailTips = [session](bool on) { return session->setEmailTips(on); };
    operations.signOut = [session] { return session->signOut(); };
    operations.deleteAccount = [session] { return session->deleteAccount(); };
    operations.forgetSessionForNewServer
        = [session] { session->forgetSession(AccountSession::LocalData::keep); };
    operations.serverMoved = [session] { return session->serverMoved(); };
    operations.parts = parts;
    return operations;
}
