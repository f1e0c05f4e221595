/*
 * Runs the account's life on this computer: signing in by browser or e-mailed code, reading the
 * status, pushing choices, signing out and deleting. Both ways to sign in end in adopt(), which
 * stores the token before it touches settings, sync or formatter. Sign-out, deletion and a refused
 * token end in forgetSession(), which takes that state down again. The stored token stands for the
 * session, so a method that waited for the service may load it again to see whether its answer
 * still applies. Requests nobody waits for are detached.
 */
#include "AccountSession.h"

#include "BuiltInService.h"
#include "Store/SettingsSync.h"
#include "Support/Logging.h"
#include "Tessel.h"

#include <QPointer>
#include <QUrlQuery>

namespace {

const QString signedInSymbol = QStringLiteral("checkmark.circle");
const QString warningSymbol = QStringLiteral("exclamationmark.triangle.fill");
// Which service issued the stored session token (BuiltInService::identity).
const QString sessionIssuerKey = QStringLiteral("sessionIssuer");

// Both parts must match: a refusal with another code is an ordinary error and leaves the session
// in place.
bool isUnauthorized(const ParloServer::ServerError &error)
{
    return error.kind() == ParloServer::ServerError::Kind::refused
        && error.code() == QLatin1String("unauthorized");
}

// The value of the first query item called `name`, when it has one.
std::optional<QString> firstValue(const QList<QPair<QString, QString>> &items, const QString &name)
{
    for (const auto &[key, value] : items) {
        // The first match decides, even when it is empty: "error=&error=x" gives nothing.
        if (key == name)
            return value.isEmpty() ? std::nullopt : std::optional(value);
    }
    return std::nullopt;
}

} // namespace

// The retry is built from the members because the parameters are already moved from, so both
// members must be declared before it in the class.
AccountSession::AccountSession(AccountHost &host, SessionTokenStore &tokens, WebSignIn &webSignIn,
                               SyncRun &sync, ParloServerFactory servers,
                               std::shared_ptr<QSettings> defaults, std::shared_ptr<Clock> clock,
                               QObject *parent)
    : QObject(parent), m_host(host), m_tokens(tokens), m_webSignIn(webSignIn), m_sync(sync),
      m_servers(std::move(servers)), m_defaults(std::move(defaults)), m_clock(std::move(clock)),
      m_signOutRetry(m_servers, m_clock)
{
    // A running machine learns at its next sync that the account is gone elsewhere.
    connect(&m_sync, &SyncRun::sessionRefused, this, [this] { Async::detach(refreshAccount()); });
}

QString AccountSession::refusedSignInMessage()
{
    return QStringLiteral("Sign-in didn’t finish. Try again.");
}

QString AccountSession::otherServiceMessage()
{
    return QStringLiteral("The %1 service answering now is not the one you signed in with (it "
                          "keeps its data in another folder), so it doesn't know your session. "
                          "You are still signed in: start %1 with its usual data folder again, "
                          "or sign out and sign in here.")
        .arg(Tessel::name);
}

QString AccountSession::keyringRefusedSaveMessage()
{
    return QStringLiteral("Sign-in didn’t finish: the keyring didn’t store the session. Unlock "
                          "the keyring and try again.");
}

QString AccountSession::keyringRefusedDeleteMessage()
{
    return QStringLiteral("Signed out, but the keyring didn’t remove the session, so Parlo may "
                          "sign you in again at its next start. Unlock the keyring, then sign "
                          "in and out once more.");
}

// Made anew from the current settings at each call, so a changed address counts from the next
// request on. A method that must stay with one service across several waits keeps its own copy.
ParloServer AccountSession::server() const
{
    return m_servers.make(m_host.settings());
}

// Each call is a statement of its own before it is awaited: GCC 12 destroys the temporaries of
// a co_await expression twice when the awaited task fails.

QCoro::Task<> AccountSession::refreshAccount()
{
    // This copy marks the session the question is about; it is compared with the stored token once
    // the answer is in.
    const auto token = m_tokens.load();
    if (!token) {
        setAccountStatus(std::nullopt);
        co_return;
    }
    QPointer self(this);
    std::optional<ParloServer::Status> status;
    // Kept instead of handled in the catch, so that the one check for a changed session covers
    // answers and failures alike.
    std::exception_ptr failure;
    try {
        auto asking = server().status(*token);
        status = co_await asking;
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // The session changed meanwhile (a sign-in, a sign-out): the answer is about another one.
    if (!self || m_tokens.load() != token)
        co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const ParloServer::ServerError &error) {
            if (isUnauthorized(error)) {
                // Another service than the one that issued the token answers now (the built-in
                // service of another data folder): the session is not ended for that.
                const QString issuer = m_defaults->value(sessionIssuerKey).toString();
                // With no issuer recorded there is nothing to compare, and the refusal ends the
                // session.
                if (!issuer.isEmpty() && issuer != BuiltInService::identity(server().baseURL)) {
                    setAccountError(otherServiceMessage());
                    co_return;
                }
                sessionRefused(error);
                co_return;
            }
            Logging::warnGivenUp(lcSync(), "The account's status could not be read");
        } catch (...) {
            Logging::warnGivenUp(lcSync(), "The account's status could not be read");
        }
        setAccountError(errorDescription(failure));
        co_return;
    }
    setAccountStatus(status);
    reconcilePrivacy(status->privacy);
    // The settings are read again here, since reconcilePrivacy may just have assigned new ones.
    // The service's e-mail wins over the stored one.
    if (m_host.settings().accountEmail != status->email)
        assignAccountEmail(status->email);
    setAccountError(std::nullopt);
}

QCoro::Task<> AccountSession::loadSignInProviders()
{
    m_signInUnreachable = false;
    // Remembered for serverMoved, which asks the new service only if the methods were asked for
    // before.
    m_providersAsked = true;
    emit changed();
    QPointer self(this);
    // Asked at generation 3, an answer that arrives after serverMoved has made it 4 belongs to the
    // old address and is dropped.
    const quint64 generation = m_providersGeneration;
    std::optional<ParloServer::Providers> providers;
    try {
        auto asking = server().signInProviders();
        providers = co_await asking;
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        Logging::warnGivenUp(lcSync(), "The service's sign-in methods could not be read");
    }
    if (!self || generation != m_providersGeneration)
        co_return;
    if (providers) {
        m_signInProviders = providers;
        // The service answers again: what it did not hear can go now.
        m_signOutRetry.retrySoon();
    } else {
        // Methods from an earlier answer stay in place beside this flag; only serverMoved clears
        // them.
        m_signInUnreachable = true;
    }
    emit changed();
}

QCoro::Task<> AccountSession::serverMoved()
{
    // Raised before anything else, so that a request still under way cannot fill in the old
    // service's methods after the reset.
    ++m_providersGeneration;
    m_signInProviders.reset();
    m_signInUnreachable = false;
    emit changed();
    if (!m_providersAsked)
        co_return;
    auto asking = loadSignInProviders();
    co_await asking;
}

QCoro::Task<> AccountSession::signIn(ParloServer::Provider provider)
{
    // The challenge goes out with the address and the verifier only with the finishing request, so
    // both must come from this one secret.
    const ParloServer::SignInSecret secret;
    // One client for both steps: the result is redeemed at the service that began the sign-in,
    // even if the address in the settings changes while the browser is open.
    const ParloServer client = server();
    const auto address = client.signInURL(provider, secret.challenge);
    if (!address)
        throw SignInError(QStringLiteral("The sign-in sheet couldn’t open. Try again."));
    QPointer self(this);
    auto browsing = m_webSignIn.run(*address);
    const QUrl callback = co_await browsing;
    if (!self)
        throw Cancelled();

    const auto items = QUrlQuery(callback).queryItems(QUrl::FullyDecoded);
    if (const auto error = firstValue(items, QStringLiteral("error"))) {
        // Told apart from a failure by its type, so that a caller can treat the user's own
        // cancelling differently.
        if (*error == QLatin1String("cancelled"))
            throw SignInCancelled();
        // The value comes from outside; it is never shown as it stands.
        throw SignInError(refusedSignInMessage());
    }
    const auto result = firstValue(items, QStringLiteral("result"));
    if (!result)
        throw SignInError(QStringLiteral("Sign-in didn’t finish. Try again."));

    // Read after the browser step, which may take long, so the request carries the token stored by
    // then.
    auto reading = tokenBeforeSignIn();
    const std::optional<QString> token = co_await reading;
    if (!self)
        throw Cancelled();
    auto finishing
        = client.finishSignIn(*result, secret.verifier, ParloServer::SignInContext {token});
    const ParloServer::SignedIn answer = co_await finishing;
    if (!self)
        throw Cancelled();
    auto adopting = adopt(answer);
    co_await adopting;
}

QCoro::Task<std::optional<QString>> AccountSession::sendSignInCode(QString email)
{
    auto sending = server().sendSignInCode(email);
    // Nothing of this object is used after the wait, so no QPointer is needed, and a failure goes
    // to the caller as it is.
    co_return co_await sending;
}

QCoro::Task<> AccountSession::finishEmailSignIn(QString email, QString code)
{
    // Like signIn without the browser: the typed code takes the place of the callback's result,
    // and adopt() does the rest.
    QPointer self(this);
    auto reading = tokenBeforeSignIn();
    const std::optional<QString> token = co_await reading;
    if (!self)
        throw Cancelled();
    auto finishing = server().finishEmailSignIn(email, code, ParloServer::SignInContext {token});
    const ParloServer::SignedIn answer = co_await finishing;
    if (!self)
        throw Cancelled();
    auto adopting = adopt(answer);
    co_await adopting;
}

QCoro::Task<std::optional<QString>> AccountSession::tokenBeforeSignIn()
{
    auto reading = m_tokens.loadAwaited();
    std::optional<QString> token = co_await reading;
    // An empty token alone could mean "none stored" or "the keyring is silent". Only the first may
    // go on as a sign-in without an earlier session.
    if (!m_tokens.answering())
        throw KeyringNotAnswering();
    co_return token;
}

QCoro::Task<> AccountSession::adopt(ParloServer::SignedIn signedIn)
{
    // Checked before anything is stored, so an answer without an e-mail leaves an earlier session
    // untouched.
    if (!signedIn.status.email)
        throw SignInError(QStringLiteral("Signing in didn’t finish. Try again."));
    QPointer self(this);
    // Must be read before the save, which puts the new token in its place.
    const auto oldToken = m_tokens.load();
    auto saving = m_tokens.saveAwaited(signedIn.token);
    const bool saved = co_await saving;
    if (!self)
        throw Cancelled();
    if (!saved) {
        // Not signed in: without the stored token the next start would not know the session.
        Async::detach([client = server(), token = signedIn.token]() -> QCoro::Task<> {
            auto ending = client.signOut(token);
            co_await ending;
        });
        // A keyring that does not answer and one that refused the token give the user different
        // messages.
        if (!m_tokens.answering())
            throw KeyringNotAnswering();
        throw SignInError(keyringRefusedSaveMessage());
    }
    // The replaced session is ended at the service. If the service gave the same token again,
    // ending it would end the session just begun.
    if (oldToken && *oldToken != signedIn.token) {
        Async::detach([client = server(), token = *oldToken]() -> QCoro::Task<> {
            auto ending = client.signOut(token);
            co_await ending;
        });
    }
    // refreshAccount compares this with the service that answers later, to tell an ended session
    // from a different service.
    m_defaults->setValue(sessionIssuerKey, BuiltInService::identity(server().baseURL));
    SettingsSync::sync(*m_defaults);
    // A run of the previous session stops before it writes anything more.
    m_sync.sessionStarted();
    m_sessionEnd.reset();
    assignAccountEmail(signedIn.status.email);
    setAccountStatus(signedIn.status);
    reconcilePrivacy(signedIn.status.privacy);
    // Comes after the token is stored and the e-mail assigned, since the host builds the formatter
    // and its signed-in state from what is stored.
    m_host.makeFormatter();
    setAccountError(std::nullopt);
    m_host.closeSignInWindow();
    m_host.flashOnBar(QStringLiteral("Signed in"), signedInSymbol);
    m_sync.scheduleSync(0);
    m_signOutRetry.retrySoon();
}

void AccountSession::reconcilePrivacy(const std::optional<ParloServer::Privacy> &privacy)
{
    // The service has no choices yet, so the local ones are sent.
    if (!privacy) {
        syncPrivacyChoices();
        return;
    }
    const TesselSettings current = m_host.settings();
    const TesselSettings merged = privacy->merged(current);
    // Assigning is enough here: a push from this method as well would send the same choices twice.
    if (merged != current) {
        // The model's change handler saves them and pushes the changed choices.
        m_host.assignSettings(merged);
        return;
    }
    // The merge changed nothing on this computer, yet the service still holds something else, so
    // the local choices go up.
    if (privacy->differs(current))
        syncPrivacyChoices();
}

void AccountSession::syncPrivacyChoices()
{
    const auto token = m_tokens.load();
    if (!token)
        return;
    pushPrivacy(server(), *token, m_host.settings());
}

void AccountSession::pushPrivacy(const ParloServer &server, const QString &token,
                                 const TesselSettings &settings)
{
    // The choice is turned round for the service: allowDataSale true is sent as doNotSell false.
    // The values are copied, so a later edit needs a push of its own.
    Async::detach([client = server, token, doNotSell = !settings.allowDataSale,
                   adult = settings.eighteenOrOlder]() -> QCoro::Task<> {
        auto sending = client.setPrivacy(token, doNotSell, adult);
        co_await sending;
    });
}

void AccountSession::markActiveToday()
{
    const auto token = m_tokens.load();
    if (!token)
        return;
    // The day is the user's local one, so the mark changes at local midnight and not at midnight
    // UTC.
    const QString today = m_clock->date().toLocalTime().date().toString(Qt::ISODate);
    if (m_defaults->value(lastActiveDayKey).toString() == today)
        return;
    // Recorded before the request is sent: there is one attempt a day, and a failed one is not
    // repeated until the next day.
    m_defaults->setValue(lastActiveDayKey, today);
    SettingsSync::sync(*m_defaults);
    Async::detach([client = server(), token = *token, today]() -> QCoro::Task<> {
        auto sending = client.markActive(token, today);
        co_await sending;
    });
}

QCoro::Task<> AccountSession::setEmailTips(bool on)
{
    const auto token = m_tokens.load();
    if (!token)
        co_return;
    auto sending = server().setEmailTips(*token, on);
    auto sent = succeeded(std::move(sending));
    // The shown status changes only once the service has taken the choice; on failure succeeded()
    // has already set the error.
    if (!co_await sent)
        co_return;
    // The status may have been cleared during the wait; then there is nothing to update.
    if (m_accountStatus) {
        auto status = *m_accountStatus;
        status.emails = ParloServer::EmailPreferences {on};
        setAccountStatus(status);
    }
}

void AccountSession::forgetSession(LocalData localData)
{
    // The session ends here at once; the keyring's deletion is awaited off the main thread.
    auto deleting = m_tokens.saveAwaited(std::nullopt);
    m_defaults->remove(sessionIssuerKey);
    // The two flags are "clear" and "keep what is unsynced": keep gives false, false; clear gives
    // true, false; clearKeepingUnsynced gives true, true.
    m_sync.endSession(localData != LocalData::keep, localData == LocalData::clearKeepingUnsynced);
    assignAccountEmail(std::nullopt);
    setAccountStatus(std::nullopt);
    m_host.makeFormatter();
    m_sessionEnd.reset();
    setAccountError(std::nullopt);
    // Comes last because the error it may report would be wiped by the reset above.
    Async::detach(reportRefusedDeletion(QPointer(this), std::move(deleting)));
}

void AccountSession::sessionRefused(const ParloServer::ServerError &error)
{
    // The local data stays, as the service ended the session and not the user. This call also
    // resets m_sessionEnd, so the reason can only be set after it.
    forgetSession(LocalData::keep);
    const bool deleted = error.reason() == QLatin1String("account_deleted");
    m_sessionEnd = deleted ? SessionEnd::accountDeleted : SessionEnd::sessionEnded;
    m_host.flashOnBar(deleted ? QStringLiteral("Signed out: your account was deleted")
                              : QStringLiteral("Signed out: your session ended"),
                      warningSymbol);
    // Needed because m_sessionEnd was set directly, after the last signal from forgetSession.
    emit changed();
}

QCoro::Task<> AccountSession::reportRefusedDeletion(QPointer<AccountSession> self,
                                                    QCoro::Task<bool> deleting)
{
    // The object may be destroyed during this wait, so members are reached only through `self`,
    // after it is checked.
    const bool deleted = co_await deleting;
    // The token left in the keyring would sign the user back in at the next start; a session
    // begun meanwhile has stored a token of its own.
    if (self && !deleted && !self->m_tokens.load())
        self->setAccountError(keyringRefusedDeleteMessage());
}

QCoro::Task<> AccountSession::signOut()
{
    const auto token = m_tokens.load();
    // Without a token there is no one to tell, but the local state is still cleared below.
    if (token) {
        QPointer self(this);
        // Edits of the last seconds (the scheduled run waits for a pause) reach the account.
        auto syncing = m_sync.syncBeforeSignOut();
        co_await syncing;
        // Another session began or this one ended during the sync; going on would sign out the
        // wrong one.
        if (!self || m_tokens.load() != token)
            co_return;
        // Kept for the whole sign-out, so that a retry goes to the same address that failed to
        // take the token.
        const ParloServer client = server();
        std::exception_ptr failure;
        try {
            auto ending = client.signOut(*token);
            co_await ending;
        } catch (const Cancelled &) {
            // A cancelled sign-out stops here, before anything local is forgotten.
            throw;
        } catch (...) {
            // Signed out here whatever the service says.
            Logging::warnGivenUp(lcSync(), "The service did not take the sign-out");
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // The session stays valid there until the service hears it: sent again later.
        if (failure && SignOutRetry::worthRetrying(failure)) {
            // The token must be handed over before forgetSession deletes it, or nothing would be
            // left to send again.
            auto keeping = m_signOutRetry.keep(client.baseURL, *token);
            co_await keeping;
            if (!self || m_tokens.load() != token)
                co_return;
        }
    }
    forgetSession(LocalData::clearKeepingUnsynced);
}

QCoro::Task<> AccountSession::deleteAccount()
{
    const auto token = m_tokens.load();
    if (!token)
        co_return;
    auto deleting = server().deleteAccount(*token);
    auto deleted = succeeded(std::move(deleting));
    // Unlike signOut, this needs the service's consent: after a failure the session and the local
    // data stay, and the error is shown.
    if (co_await deleted)
        forgetSession(LocalData::clear);
}

// Turns a failed request into false and a shown error, while a cancellation passes through to the
// caller.
QCoro::Task<bool> AccountSession::succeeded(QCoro::Task<> request)
{
    QPointer self(this);
    std::exception_ptr failure;
    try {
        co_await request;
    } catch (const Cancelled &) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // False also when this object is gone, so a caller may use its members only after true.
    if (!self)
        co_return false;
    if (failure) {
        setAccountError(errorDescription(failure));
        co_return false;
    }
    co_return true;
}

void AccountSession::setAccountStatus(std::optional<ParloServer::Status> status)
{
    m_accountStatus = std::move(status);
    emit changed();
}

void AccountSession::setAccountError(std::optional<QString> error)
{
    m_accountError = std::move(error);
    emit changed();
}

void AccountSession::assignAccountEmail(const std::optional<QString> &email)
{
    TesselSettings settings = m_host.settings();
    // An unchanged e-mail is not assigned, since each assignment runs the model's change handler
    // with its saving and pushing.
    if (settings.accountEmail == email)
        return;
    settings.accountEmail = email;
    m_host.assignSettings(settings);
}
