#include "Model/AccountModel.h"

#include "BuiltInService.h"
#include "Model/BrowserWebSignIn.h"
#include "Model/SettingsHolder.h"

#include <QUrl>

namespace {

// Scheme, host and port: where a token may go once it went there.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80)
        == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

} // namespace

AccountModel::AccountModel(SettingsHolder &settings, CorrectionStore &corrections,
                           std::shared_ptr<BrowserWebSignIn> browser, QObject *parent)
    : QObject(parent), m_settings(settings), m_corrections(corrections),
      m_browser(std::move(browser))
{ }

AccountModel::~AccountModel()
{
    // The session holds this object as its host.
    m_operations.reset();
}

void AccountModel::setOperations(std::shared_ptr<AccountOperations> operations)
{
    m_operations = std::move(operations);
}

#define PARLO_SETTER(name, member, signal)                                                         \
    if (member == name)                                                                            \
        return;                                                                                    \
    member = std::move(name);                                                                      \
    emit signal();

void AccountModel::setSignedIn(bool signedIn)
{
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

#undef PARLO_SETTER

void AccountModel::setKeyringProblem(std::optional<Keychain::KeyringState> problem)
{
    if (problem == Keychain::KeyringState::open)
        problem.reset();
    m_keyringProblem = problem;
}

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

void AccountModel::sessionChanged(const SessionState &session)
{
    setAccountStatus(session.status);
    setAccountError(session.error);
    setSignInProviders(session.providers);
    setSignInUnreachable(session.unreachable);
}

void AccountModel::setSyncing(bool syncing)
{
    m_syncing = syncing;
}

// The sign-in flows may fail: each task is named before it is awaited (GCC 12 destroys the
// temporaries of a co_await expression twice when the awaited task fails).

QCoro::Task<> AccountModel::refreshAccount()
{
    if (AccountOperations *operations = m_operations.get())
        co_await operations->refreshAccount();
}

QCoro::Task<> AccountModel::loadSignInProviders()
{
    if (AccountOperations *operations = m_operations.get())
        co_await operations->loadSignInProviders();
}

QCoro::Task<> AccountModel::syncNow()
{
    if (AccountOperations *operations = m_operations.get())
        co_await operations->syncNow();
}

void AccountModel::noteLocalChanges()
{
    if (m_operations)
        m_operations->noteLocalChanges();
}

void AccountModel::markActiveToday()
{
    if (m_operations)
        m_operations->markActiveToday();
}

QCoro::Task<> AccountModel::signIn(ParloServer::Provider provider)
{
    if (AccountOperations *operations = m_operations.get()) {
        auto signingIn = operations->signIn(provider);
        co_await signingIn;
    }
}

QCoro::Task<std::optional<QString>> AccountModel::sendSignInCode(QString email)
{
    if (AccountOperations *operations = m_operations.get()) {
        auto sending = operations->sendSignInCode(std::move(email));
        co_return co_await sending;
    }
    co_return std::nullopt;
}

QCoro::Task<> AccountModel::finishEmailSignIn(QString email, QString code)
{
    if (AccountOperations *operations = m_operations.get()) {
        auto finishing = operations->finishEmailSignIn(std::move(email), std::move(code));
        co_await finishing;
    }
}

void AccountModel::cancelWebSignIn()
{
    if (m_browser)
        m_browser->cancel();
}

QCoro::Task<> AccountModel::setEmailTips(bool on)
{
    if (AccountOperations *operations = m_operations.get())
        co_await operations->setEmailTips(on);
}

QCoro::Task<> AccountModel::signOut()
{
    if (AccountOperations *operations = m_operations.get())
        co_await operations->signOut();
}

QCoro::Task<> AccountModel::deleteAccount()
{
    if (AccountOperations *operations = m_operations.get())
        co_await operations->deleteAccount();
}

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

void AccountModel::assignSettings(const TesselSettings &settings)
{
    const bool merged = m_operations && m_operations->applyingSync();
    // The change handler must not schedule a sync for a state the sync itself writes.
    const bool wasApplying = m_applyingSync;
    m_applyingSync = wasApplying || merged;
    m_settings.set(settings);
    m_applyingSync = wasApplying;
}

bool AccountModel::needsSignIn() const
{
    return !m_signedIn || !m_settings.settings().accountEmail;
}
