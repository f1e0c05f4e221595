/*
 * Holds the account state that the application shows and hands the account work to a replaceable
 * set of operations. openSession builds the sync run and the session around this model, and the
 * session's changed signal copies its values back through the setters. Without a session,
 * operations() returns an object that does nothing, so callers need no null check. Changed
 * settings arrive in settingsFollowUp, which deals with a new server first, then with privacy
 * choices and waiting samples. The model also serves the sample uploader as its account.
 */
#include "Model/AccountModel.h"

#include "Account/AccountSession.h"
#include "Account/SampleUploader.h"
#include "Account/SyncRun.h"
#include "BuiltInService.h"
#include "LLM/ParloServerFactory.h"
#include "Model/BrowserWebSignIn.h"
#include "Model/SettingsHolder.h"
#include "Store/SessionTokenStore.h"

#include <QUrl>

namespace {

// Scheme, host and port: where a token may go once it went there.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    // A missing port is filled in from the scheme, so an https address without a port equals the
    // same one with port 443. The path is not compared.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// An empty text counts as missing, so an empty token is treated like no token at all.
bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// The operations while there is no session: each does nothing.
class NoOperations : public AccountOperations
{
public:
    // These are finished coroutines, not null tasks, so a caller can await or detach them as
    // usual.
    QCoro::Task<> refreshAccount() override { co_return; }
    QCoro::Task<> loadSignInProviders() override { co_return; }
    QCoro::Task<> syncNow() override { co_return; }
    void markActiveToday() override { }
    QCoro::Task<> signIn(ParloServer::Provider) override { co_return; }
    QCoro::Task<std::optional<QString>> sendSignInCode(QString) override { co_return std::nullopt; }
    QCoro::Task<> finishEmailSignIn(QString, QString) override { co_return; }
    QCoro::Task<> setEmailTips(bool) override { co_return; }
    QCoro::Task<> signOut() override { co_return; }
    QCoro::Task<> deleteAccount() override { co_return; }
    void forgetSessionForNewServer() override { }
    QCoro::Task<> serverMoved() override { co_return; }
    bool applyingSync() const override { return false; }
};

} // namespace

// The pointer in m_sampleAccount has a deleter that does nothing: the uploader gets the model
// without owning it. m_samples is built from m_sampleAccount and m_links, so the class must
// declare both before it.
AccountModel::AccountModel(SettingsHolder &settings, CorrectionStore &corrections, Links links,
                           QObject *parent)
    : QObject(parent), m_settings(settings), m_corrections(corrections), m_links(std::move(links)),
      m_sampleAccount(this, [](SampleAccount *) {}),
      m_samples(SampleUploader::create(m_sampleAccount, m_links.clock))
{
    // Later code calls the keychain without a null check and relies on this replacement.
    if (!m_links.keychain)
        m_links.keychain = Keychain::none();
    connect(&m_settings, &SettingsHolder::followUp, this, &AccountModel::settingsFollowUp);
    // Samples recorded under an account never wait past its sign-out.
    connect(this, &AccountModel::signedInChanged, this, [this] {
        if (!m_signedIn)
            m_samples->discardWaiting();
    });
}

AccountModel::AccountModel(SettingsHolder &settings, CorrectionStore &corrections)
    : AccountModel(settings, corrections, Links {})
{ }

AccountModel::~AccountModel()
{
    // This pointer does not keep the model alive, so it is dropped before anything else is taken
    // down.
    m_sampleAccount.reset();
    // The session holds this object as its host.
    releaseSession();
}

// Takes things down in the reverse of the order openSession builds them: the session uses the
// other three, and the sync run uses the tokens. Calling it with no session open does no harm.
void AccountModel::releaseSession()
{
    m_operations.reset();
    m_sync.reset();
    m_webSignIn.reset();
    m_tokens.reset();
}

// Installs operations made elsewhere. Their values are not copied into this model, because only
// openSession connects the signals. A null pointer leaves the model without a session.
void AccountModel::setOperations(std::shared_ptr<AccountOperations> operations)
{
    releaseSession();
    m_operations = std::move(operations);
}

// Replaces any earlier session. The setup must bring tokens and a web sign-in, since both are
// dereferenced here.
void AccountModel::openSession(SessionSetup setup)
{
    releaseSession();
    m_tokens = std::move(setup.tokens);
    m_webSignIn = std::move(setup.webSignIn);
    const ParloServerFactory servers {m_links.network, m_links.clock};
    m_sync = std::make_unique<SyncRun>(*this, m_corrections, *m_tokens, servers,
                                       std::move(setup.syncDirectory), m_links.clock);
    auto session = std::make_shared<AccountSession>(
        *this, *m_tokens, *m_webSignIn, *m_sync, servers, std::move(setup.defaults), m_links.clock);
    // The store has to be in place before the retry below is started.
    session->setPendingSignOuts(std::move(setup.pendingSignOuts));
    // Sign-outs an earlier run could not send.
    session->signOutRetry().retrySoon();
    connect(m_sync.get(), &SyncRun::syncingChanged, this,
            [this, sync = m_sync.get()] { m_syncing = sync->syncing(); });
    // The session is captured as a plain pointer. A shared one, held by the session's own
    // connection, would keep the session alive for good; the connection ends with its sender
    // anyway.
    connect(session.get(), &AccountSession::changed, this, [this, session = session.get()] {
        setAccountStatus(session->accountStatus());
        setAccountError(session->accountError());
        setSignInProviders(session->signInProviders());
        setSignInUnreachable(session->signInUnreachable());
        setSessionEnd(session->sessionEnd());
    });
    // Assigned last, so operations() does not hand out the session before it is fully connected.
    m_operations = std::move(session);
}

// The fallback holds no state, so one object serves every model. A reference to a real session is
// good only until the session is released or replaced.
AccountOperations &AccountModel::operations() const
{
    static NoOperations none;
    return m_operations ? *m_operations : none;
}

// Made anew from the current settings at each call, so a changed server address applies from the
// next request on.
ParloServer AccountModel::server() const
{
    return ParloServerFactory {m_links.network, m_links.clock}.make(m_settings.settings());
}

// The return leaves the whole setter when the value is unchanged, so extra steps must stand before
// the macro. The signal comes after the assignment, and slots that read the model see the new
// value.
#define PARLO_SETTER(name, member, signal)                                                         \
    if (member == name)                                                                            \
        return;                                                                                    \
    member = std::move(name);                                                                      \
    emit signal();

void AccountModel::setSignedIn(bool signedIn)
{
    // Stands before the macro so that the keyring problem is cleared even when m_signedIn was
    // already true.
    if (signedIn)
        m_keyringProblem.reset();
    PARLO_SETTER(signedIn, m_signedIn, signedInChanged)
}
void AccountModel::setAccountStatus(std::optional<ParloServer::Status> status)
{
    PARLO_SETTER(status, m_accountStatus, accountStatusChanged)
}
void AccountModel::setAccountError(std::optional<QString> error)
{
    PARLO_SETTER(error, m_accountError, accountErrorChanged)
}
void AccountModel::setSignInProviders(std::optional<ParloServer::Providers> providers)
{
    PARLO_SETTER(providers, m_signInProviders, signInProvidersChanged)
}
void AccountModel::setSignInUnreachable(bool unreachable)
{
    PARLO_SETTER(unreachable, m_signInUnreachable, signInUnreachableChanged)
}

void AccountModel::setSessionEnd(std::optional<SessionEnd> end)
{
    PARLO_SETTER(end, m_sessionEnd, sessionEndChanged)
}

#undef PARLO_SETTER

void AccountModel::setKeyringProblem(std::optional<Keychain::KeyringState> problem)
{
    // An open keyring is stored as no problem, which lets signInReason test only whether a value
    // is there. No signal is sent for this change.
    if (problem == Keychain::KeyringState::open)
        problem.reset();
    m_keyringProblem = problem;
}

// The open and refusing states share the last text. The open state does not come from
// setKeyringProblem, which drops it.
QString AccountModel::keyringSentence(Keychain::KeyringState problem)
{
    const QString reason = [problem] {
        switch (problem) {
        case Keychain::KeyringState::absent:
            return QStringLiteral(
                "Parlo keeps your sign-in in the desktop\u2019s keyring, and no keyring is running "
                "(nothing offers the Secret Service). Start one, such as GNOME Keyring or "
                "KWallet, then quit Parlo and open it again.");
        case Keychain::KeyringState::locked:
            return QStringLiteral(
                "Parlo can\u2019t read your sign-in because the desktop\u2019s keyring is locked. "
                "Unlock it with your login password, then quit Parlo and open it again, or sign "
                "in below.");
        case Keychain::KeyringState::silent:
            return QStringLiteral(
                "Parlo can\u2019t read your sign-in because the desktop\u2019s keyring isn\u2019t "
                "answering. Check for a keyring prompt; Parlo reads it again as soon as the "
                "keyring answers.");
        case Keychain::KeyringState::open:
        case Keychain::KeyringState::refusing:
            break;
        }
        return QStringLiteral(
            "Parlo can\u2019t read your sign-in because the desktop\u2019s keyring refused to give "
            "it. Check that the keyring lets applications read it (in Passwords and Keys, or "
            "your keyring\u2019s settings), then quit Parlo and open it again, or sign in below.");
    }();
    return reason + QStringLiteral(" Your account and everything in it stay as they are.");
}

QString AccountModel::sessionEndSentence(SessionEnd end)
{
    switch (end) {
    case SessionEnd::accountDeleted:
        return QStringLiteral(
            "Your Parlo account was deleted, so Parlo signed you out on this computer. The "
            "dictionary, snippets and corrections on this computer stay here. Sign in to start "
            "a new account and keep them on all your computers.");
    case SessionEnd::sessionEnded:
        break;
    }
    return QStringLiteral(
        "Your session with the Parlo service ended, so Parlo signed you out on this computer. "
        "The dictionary, snippets and corrections on this computer stay here. Sign in again to "
        "go on.");
}

// A keyring problem goes before an ended session. With neither, the text is empty.
QString AccountModel::signInReason() const
{
    if (m_keyringProblem)
        return keyringSentence(*m_keyringProblem);
    if (m_sessionEnd)
        return sessionEndSentence(*m_sessionEnd);
    return {};
}

void AccountModel::cancelWebSignIn()
{
    if (m_links.browser)
        m_links.browser->cancel();
}

// The token and the sign-in methods follow different rules. If only the path of the address
// changes, the origin is the same and the token stays, but the sign-in methods are still loaded
// again. The operations are tested a second time because forgetting the session runs other code in
// between.
void AccountModel::serverChanged(const QUrl &before, bool hasToken)
{
    if (!m_operations)
        return;
    const QUrl now = m_settings.settings().serverURL();
    // The session token was issued by the old server: a service at another origin gets no token
    // until the user signs in there. Forgetting assigns the settings again (the account e-mail).
    if (!sameOrigin(before, now) && hasToken)
        m_operations->forgetSessionForNewServer();
    // The sign-in methods shown came from the old address.
    if (before != now && m_operations)
        Async::detach(m_operations->serverMoved());
}

// Without a token there is no account to update, and nothing is sent.
void AccountModel::pushPrivacyChoices()
{
    const std::optional<QString> token = m_links.keychain->sessionToken();
    if (!nonEmpty(token))
        return;
    AccountSession::pushPrivacy(server(), *token, m_settings.settings());
}

// The server step comes first, so a token forgotten there is no longer found when the privacy
// choices are pushed. Waiting samples are dropped when sharing goes from on to off or the e-mail
// goes from present to missing; turning sharing on drops nothing.
void AccountModel::settingsFollowUp(const TesselSettings &previous)
{
    // A session token issued by the old server is forgotten, and the sign-in methods are asked
    // again. Forgetting assigns the settings again (the account e-mail); `now` follows.
    if (previous.serverURL() != m_settings.settings().serverURL())
        serverChanged(previous.serverURL(), nonEmpty(m_links.keychain->sessionToken()));
    const TesselSettings &now = m_settings.settings();
    if (previous.allowDataSale != now.allowDataSale
        || previous.eighteenOrOlder != now.eighteenOrOlder)
        pushPrivacyChoices();
    // Sharing turned off, or the account signed out: nothing that waits may still go out.
    if ((previous.shareDictations && !now.shareDictations)
        || (previous.accountEmail && !now.accountEmail))
        m_samples->discardWaiting();
}

bool AccountModel::sharesSamples() const
{
    return m_settings.settings().shareDictations && nonEmpty(m_links.keychain->sessionToken());
}

// Token and e-mail count only as a pair: if either is missing or empty, there is no session for
// samples.
std::optional<SampleAccount::Session> AccountModel::sampleSession() const
{
    const std::optional<QString> token = m_links.keychain->sessionToken();
    const std::optional<QString> &account = m_settings.settings().accountEmail;
    if (!nonEmpty(token) || !nonEmpty(account))
        return std::nullopt;
    return SampleAccount::Session {*token, *account};
}

// Token and batch are taken by value so that the coroutine's frame owns them across the wait.
QCoro::Task<> AccountModel::sendSamples(QString token, std::vector<DictationSample> batch)
{
    // Made before the first wait: the request needs nothing of this model afterwards, and the
    // server lives in this frame until it ends.
    const ParloServer client = server();
    co_await client.sendSamples(std::move(token), std::move(batch));
}

// The signal goes out on every update. The sign-in methods are loaded again only if none are
// known, the last try could not reach the server, and the built-in service has an endpoint for the
// configured address.
void AccountModel::builtInServiceUpdated()
{
    emit builtInServiceChanged();
    if (m_operations && !m_signInProviders && m_signInUnreachable
        && BuiltInService::endpointFor(m_settings.settings().serverURL()))
        Async::detach(m_operations->loadSignInProviders());
}

TesselSettings AccountModel::settings() const
{
    return m_settings.settings();
}

// The flag is put back to its earlier value, not simply cleared. If a write made during a sync
// leads to another assignment, the inner call finds the flag true and leaves it true, so the outer
// write stays marked to its end.
void AccountModel::assignSettings(const TesselSettings &settings)
{
    const bool merged = m_operations && m_operations->applyingSync();
    // The change handler must not schedule a sync for a state the sync itself writes.
    const bool wasApplying = m_applyingSync;
    m_applyingSync = wasApplying || merged;
    m_settings.set(settings);
    m_applyingSync = wasApplying;
}

// Being signed in without a stored e-mail still counts as needing a sign-in.
bool AccountModel::needsSignIn() const
{
    return !m_signedIn || !m_settings.settings().accountEmail;
}
