/*
 * Works out what the sign-in panel shows and runs its requests. Which state shows is computed on
 * demand from the account's answers and from whether a code was sent, so nothing has to be kept in
 * step. An action calls begin(), hands the account's task to a detached coroutine, and ends in a
 * callback that clears the working flag and emits changed(). Those coroutines hold the panel
 * weakly and drop the result when it has gone. The account behind it is either a session used
 * directly or the application's model held weakly.
 */
#include "SignInPanelModel.h"

#include "Account/AccountHost.h"
#include "Account/AccountSession.h"
#include "BuiltInService.h"
#include "Model/AccountModel.h"
#include "Model/BrowserWebSignIn.h"
#include "Model/SettingsHolder.h"
#include "Support/Error.h"
#include "Tessel.h"

#include <QHostAddress>
#include <QPointer>
#include <functional>

namespace {

// The account session's own, read and called directly.
class SessionAccount final : public SignInAccount
{
public:
    // The session and the host are kept as plain references, so both must outlive this object,
    // which callers share through a shared_ptr. The browser may be null.
    SessionAccount(AccountSession &session, AccountHost &host, BrowserWebSignIn *browser)
        : m_session(session), m_host(host), m_browser(browser)
    { }

    bool needsSignIn() override { return m_host.needsSignIn(); }
    std::optional<QString> accountEmail() override { return m_host.settings().accountEmail; }
    std::optional<ParloServer::Providers> signInProviders() override
    {
        return m_session.signInProviders();
    }
    bool signInUnreachable() override { return m_session.signInUnreachable(); }
    LocalService localService() override { return localServiceFor(m_host.settings().serverURL()); }
    QCoro::Task<> loadSignInProviders() override { return m_session.loadSignInProviders(); }
    QCoro::Task<> signIn(ParloServer::Provider provider) override
    {
        return m_session.signIn(provider);
    }
    QCoro::Task<std::optional<QString>> sendSignInCode(QString email) override
    {
        return m_session.sendSignInCode(std::move(email));
    }
    QCoro::Task<> finishEmailSignIn(QString email, QString code) override
    {
        return m_session.finishEmailSignIn(std::move(email), std::move(code));
    }
    void cancelWebSignIn() override
    {
        if (m_browser)
            m_browser->cancel();
    }

private:
    AccountSession &m_session;
    AccountHost &m_host;
    // Weak, so cancelling after the browser sign-in has gone does nothing.
    const QPointer<BrowserWebSignIn> m_browser;
};

// The panel's requests outlive the panel: they hold the account weakly, and the argument by
// value.
QCoro::Task<> loadThrough(QPointer<AccountModel> account)
{
    // With the account gone this completes normally instead of throwing, so load() still goes on
    // to emit changed().
    if (account)
        co_await account->loadSignInProviders();
}

// The weak pointer is a parameter by value, so it lives in the coroutine's frame and not in the
// ModelAccount that made the call. A throw in here is stored in the returned task and surfaces
// where that task is awaited, not at the call.
QCoro::Task<> signInThrough(QPointer<AccountModel> account, ParloServer::Provider provider)
{
    if (!account)
        throw Cancelled();
    // The account is used here, before the wait, and not touched by this coroutine afterwards, so
    // it may go while the request is out.
    auto signingIn = account->signIn(provider);
    co_await signingIn;
}

QCoro::Task<std::optional<QString>> sendCodeThrough(QPointer<AccountModel> account, QString email)
{
    if (!account)
        throw Cancelled();
    auto sending = account->sendSignInCode(std::move(email));
    co_return co_await sending;
}

QCoro::Task<> finishThrough(QPointer<AccountModel> account, QString email, QString code)
{
    if (!account)
        throw Cancelled();
    auto finishing = account->finishEmailSignIn(std::move(email), std::move(code));
    co_await finishing;
}

// The application model's account and settings, held weakly: a model that has gone needs a
// sign-in, offers nothing and cancels every request.
class ModelAccount final : public SignInAccount
{
public:
    ModelAccount(AccountModel &account, SettingsHolder &settings)
        : m_model(&account), m_settings(&settings)
    { }

    // A missing model counts as signed out, which keeps state() from reporting signedIn on the
    // strength of an email still in the settings.
    bool needsSignIn() override { return !m_model || m_model->needsSignIn(); }
    std::optional<QString> accountEmail() override
    {
        return m_settings ? m_settings->settings().accountEmail : std::nullopt;
    }
    std::optional<ParloServer::Providers> signInProviders() override
    {
        return m_model ? m_model->signInProviders() : std::nullopt;
    }
    bool signInUnreachable() override { return m_model && m_model->signInUnreachable(); }
    LocalService localService() override
    {
        return m_settings ? localServiceFor(m_settings->settings().serverURL()) : LocalService {};
    }
    QCoro::Task<> loadSignInProviders() override { return loadThrough(m_model); }
    QCoro::Task<> signIn(ParloServer::Provider provider) override
    {
        return signInThrough(m_model, provider);
    }
    QCoro::Task<std::optional<QString>> sendSignInCode(QString email) override
    {
        return sendCodeThrough(m_model, std::move(email));
    }
    QCoro::Task<> finishEmailSignIn(QString email, QString code) override
    {
        return finishThrough(m_model, std::move(email), std::move(code));
    }
    void cancelWebSignIn() override
    {
        if (m_model)
            m_model->cancelWebSignIn();
    }

private:
    const QPointer<AccountModel> m_model;
    const QPointer<SettingsHolder> m_settings;
};

} // namespace

// Tells whether the service built into the application is the server in use, and how it is doing.
// The tests run in order: a live service wins over any recorded problem, and no service with no
// problem text means it has not come up yet. The URL is filled in just for notInUse, the one stage
// whose sentence needs a host.
SignInAccount::LocalService SignInAccount::localServiceFor(const QUrl &serverURL)
{
    using Stage = LocalService::Stage;
    if (!BuiltInService::isDefaultLocal() || serverURL != Tessel::defaultServerURL())
        return {Stage::notInUse, {}, serverURL};
    if (BuiltInService::current())
        return {Stage::running, {}, {}};
    const QString problem = BuiltInService::problem();
    if (problem.isEmpty())
        return {Stage::starting, {}, {}};
    return {Stage::down, problem, {}};
}

std::shared_ptr<SignInAccount>
SignInPanelModel::accountOf(AccountSession &session, AccountHost &host, BrowserWebSignIn *browser)
{
    // The result refers to the session and the host without owning them; the caller keeps both
    // alive for as long as it is used.
    return std::make_shared<SessionAccount>(session, host, browser);
}

SignInPanelModel::SignInPanelModel(std::shared_ptr<SignInAccount> account, QObject *parent)
    : QObject(parent), m_account(std::move(account))
{ }

SignInPanelModel *SignInPanelModel::of(AccountModel &accountModel, SettingsHolder &settings)
{
    // Made without a parent, so the caller must give it an owner; SignInPanel does so by taking
    // its model as a child.
    auto *panel = new SignInPanelModel(std::make_shared<ModelAccount>(accountModel, settings));
    // The braced list needs one common type, so a signal added here must have the same signature
    // as the others.
    for (auto signal :
         {&AccountModel::signedInChanged, &AccountModel::signInProvidersChanged,
          &AccountModel::signInUnreachableChanged, &AccountModel::builtInServiceChanged})
        connect(&accountModel, signal, panel, &SignInPanelModel::changed);
    connect(&settings, &SettingsHolder::changed, panel, &SignInPanelModel::changed);
    return panel;
}

// The order of the tests decides. Signed in needs both an account that asks for no sign-in and a
// known email. Known providers then win over any reported failure, so a form that has loaded is
// not replaced by the unreachable text. With providers known and no code sent the result is
// choices; once m_codeSentTo is set it is codeEntry.
SignInPanelModel::State SignInPanelModel::state() const
{
    if (!m_account->needsSignIn() && accountEmail())
        return State::signedIn;
    if (!providers()) {
        // A service on this computer that is still starting is waited for: asked before it
        // was up, it did not fail.
        using Stage = SignInAccount::LocalService::Stage;
        switch (m_account->localService().stage) {
        case Stage::starting:
            return State::connecting;
        case Stage::down:
            return State::unreachable;
        // A local service that is up, or a server elsewhere, says nothing about the request
        // itself, so the account's own flag decides below.
        case Stage::running:
        case Stage::notInUse:
            break;
        }
        return m_account->signInUnreachable() ? State::unreachable : State::connecting;
    }
    return m_codeSentTo ? State::codeEntry : State::choices;
}

QString SignInPanelModel::connectingSentence() const
{
    if (m_account->localService().stage == SignInAccount::LocalService::Stage::starting)
        return QStringLiteral("Starting %1 on this computer…").arg(Tessel::name);
    return QStringLiteral("Connecting…");
}

QString SignInPanelModel::unreachableSentence() const
{
    // Picks the sentence by where the server is: the built-in service, another server on this
    // computer, or one across the network. Starting shares the text of running, though state()
    // reports connecting rather than unreachable while the service starts and the providers are
    // unknown.
    const SignInAccount::LocalService local = m_account->localService();
    using Stage = SignInAccount::LocalService::Stage;
    switch (local.stage) {
    case Stage::down:
        return local.problem;
    case Stage::running:
    case Stage::starting:
        return QStringLiteral("The %1 service on this computer didn’t answer.").arg(Tessel::name);
    case Stage::notInUse:
        break;
    }
    // A server on this computer (a developer's) is not behind the internet connection.
    const QString host = local.server.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
        || QHostAddress(host).isLoopback())
        return QStringLiteral("The %1 server at %2 isn’t answering. Check that it is running.")
            .arg(Tessel::name,
                 local.server.port() < 0
                     ? host
                     : QStringLiteral("%1:%2").arg(host).arg(local.server.port()));
    return QStringLiteral("Can’t reach %1 right now. Check your internet connection.")
        .arg(Tessel::name);
}

std::optional<QString> SignInPanelModel::accountEmail() const
{
    return m_account->accountEmail();
}

std::optional<ParloServer::Providers> SignInPanelModel::providers() const
{
    return m_account->signInProviders();
}

// Follows the account and not state(), so the notice also stands beside the connecting and
// unreachable parts.
bool SignInPanelModel::showsNotice() const
{
    return m_account->needsSignIn();
}

bool SignInPanelModel::canSendCode() const
{
    // Just a rough test for an @. Trimming and lower-casing cannot remove one, so sendCode(),
    // which tests the normalised address, agrees with it.
    return !m_working && m_email.contains(QLatin1Char('@'));
}

bool SignInPanelModel::canFinishEmail() const
{
    return !m_working && m_code.size() == codeLength;
}

namespace {

// Loads the methods, then tells the panel (if still there) that the model changed.
QCoro::Task<> load(QPointer<SignInPanelModel> self, QCoro::Task<> loading)
{
    co_await std::move(loading);
    if (self)
        emit self->changed();
}

} // namespace

// With the providers already known, showing the panel again makes no request.
void SignInPanelModel::appear()
{
    if (!providers())
        tryAgain();
}

void SignInPanelModel::tryAgain()
{
    // The request is started before changed() goes out, so listeners read the account as it stands
    // after the start. They hear again from load() when the request completes.
    Async::detach(load(this, m_account->loadSignInProviders()));
    emit changed();
}

void SignInPanelModel::setEmail(const QString &email)
{
    // An unchanged value emits nothing, so a view that writes the text back on changed() does not
    // loop.
    if (m_email == email)
        return;
    m_email = email;
    emit changed();
}

// Reduces typed or pasted text to the code. "12 3-45678" gives "123456": the space and the dash
// are skipped, and reading stops at the sixth digit.
QString SignInPanelModel::codeDigits(const QString &text)
{
    // Decimal digits of any script count as what the user typed; other numerals (fractions,
    // Roman numerals, superscripts) are no digit of a code.
    QString digits;
    // Goes by code points, because some scripts have their digits outside the 16-bit range, where
    // one digit takes two QChars.
    for (const char32_t c : text.toUcs4()) {
        if (digits.size() == codeLength)
            break;
        // digitValue() is 0 to 9 here, so adding it to '0' gives the ASCII digit; an Arabic-Indic
        // three becomes "3".
        if (QChar::isDigit(c))
            digits.append(QLatin1Char(char('0' + QChar::digitValue(c))));
    }
    return digits;
}

QString SignInPanelModel::normalisedEmail(const QString &text)
{
    return text.trimmed().toLower();
}

void SignInPanelModel::setCode(const QString &text)
{
    const QString digits = codeDigits(text);
    const bool differs = digits != m_code;
    m_code = digits;
    // Emits even when the code is the same but the text was not clean. With code "123" and text
    // "123a" the digits are unchanged, yet the field must be told to drop the "a".
    if (differs || digits != text)
        emit changed();
    // The sixth digit submits by itself. If a listener to changed() writes the digits back and so
    // calls setCode() again, the inner call submits first, and the working flag stops this one
    // from sending the code twice.
    if (digits.size() == codeLength && !m_working)
        finishEmail();
}

// Marks a request as under way and drops the last failure text. Whoever calls this must clear
// m_working on both success and failure, or the form stays disabled.
void SignInPanelModel::begin()
{
    m_working = true;
    m_message.reset();
    emit changed();
}

// The failing end of a request begun with begin(). The text and the flag are set before the one
// changed(), so listeners see both together.
void SignInPanelModel::fail(const std::exception_ptr &failure)
{
    m_message = errorDescription(failure);
    m_working = false;
    emit changed();
}

namespace {

// Awaits a request and reports its end to the callback, with a null pointer for success. Catching
// here keeps the exception from leaving a detached task.
QCoro::Task<> signInWith(QPointer<SignInPanelModel> self, QCoro::Task<> signingIn,
                         std::function<void(std::exception_ptr)> ended)
{
    std::exception_ptr failure;
    try {
        co_await std::move(signingIn);
    } catch (...) {
        failure = std::current_exception();
    }
    // The callbacks capture a bare `this` of the panel, and this test is what allows that. It
    // stands outside the try block, so an exception from the callback is not taken for a failed
    // request.
    if (self)
        ended(failure);
}

// Whether `failure` is an exception of type E.
template<class E> bool failureIs(const std::exception_ptr &failure)
{
    // The pointer must not be null, since rethrowing a null one is undefined; callers test it
    // first.
    try {
        std::rethrow_exception(failure);
    } catch (const E &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void SignInPanelModel::provider(ParloServer::Provider provider)
{
    if (m_working)
        return;
    begin();
    // Set before signIn() is called, because a task that finishes at once runs the callback inside
    // detach(). Set afterwards, the flag would stay true with nothing to wait for.
    m_waitingForBrowser = true;
    Async::detach(signInWith(this, m_account->signIn(provider), [this](std::exception_ptr failure) {
        m_waitingForBrowser = false;
        // Giving up in the browser is no error: it ends the wait without a message. After a
        // success the signed-in state comes from the account, so nothing is recorded here.
        if (failure && !failureIs<Cancelled>(failure))
            return fail(failure);
        m_working = false;
        emit changed();
    }));
}

void SignInPanelModel::cancelProvider()
{
    // Leaves both flags alone; they are cleared by the callback in provider() when the sign-in
    // task ends. Without a browser sign-in under way this does nothing.
    if (m_waitingForBrowser)
        m_account->cancelWebSignIn();
}

namespace {

// The counterpart of signInWith() for a request that yields a value; on failure the code handed
// over is empty.
QCoro::Task<> sending(QPointer<SignInPanelModel> self, QCoro::Task<std::optional<QString>> request,
                      std::function<void(std::optional<QString>, std::exception_ptr)> ended)
{
    std::optional<QString> code;
    std::exception_ptr failure;
    try {
        code = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        ended(code, failure);
}

} // namespace

void SignInPanelModel::sendCode()
{
    const QString address = normalisedEmail(m_email);
    if (!address.contains(QLatin1Char('@')))
        return;
    begin();
    Async::detach(sending(this, m_account->sendSignInCode(address),
                          [this, address](std::optional<QString> code, std::exception_ptr failure) {
                              if (failure)
                                  return fail(failure);
                              m_localCode = code;
                              // Setting this is what moves state() to codeEntry. A failed send
                              // returns above and leaves the earlier value, and so the part in
                              // view, as it was.
                              m_codeSentTo = address;
                              m_code.clear();
                              m_working = false;
                              emit changed();
                              // Comes after changed(), so the view has had the chance to show the
                              // code field before it is asked to focus it.
                              emit focusCode();
                          }));
}

void SignInPanelModel::finishEmail()
{
    // setCode() calls this without asking canFinishEmail(), so the conditions are tested again,
    // along with there being an address to finish for.
    if (!m_codeSentTo || m_code.size() != codeLength || m_working)
        return;
    begin();
    // The address and code go in by value, so clearing the field later does not reach the request.
    // The address is the one the code was sent to, not what the email field holds now.
    Async::detach(signInWith(this, m_account->finishEmailSignIn(*m_codeSentTo, m_code),
                             [this](std::exception_ptr failure) {
                                 if (failure) {
                                     // A keyring that did not answer before the code
                                     // was sent leaves the code unspent.
                                     if (!failureIs<KeyringNotAnswering>(failure))
                                         m_code.clear();
                                     return fail(failure);
                                 }
                                 m_working = false;
                                 emit changed();
                             }));
}

void SignInPanelModel::useDifferentEmail()
{
    // Forgetting the address brings the choices back. The typed email is kept, so the user can
    // correct it instead of starting over.
    m_codeSentTo.reset();
    m_code.clear();
    m_message.reset();
    emit changed();
    emit focusEmail();
}
