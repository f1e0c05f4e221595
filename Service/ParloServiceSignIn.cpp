/*
 * Hands out a sign-in code for an e-mail address and later trades it for a session token.
 * emailStart reserves a request under the hourly limits and makes the code; it then confirms the
 * code at once or leaves it to a mail thread, whose result codeMailed settles on a store worker.
 * emailFinish hashes the typed code in the same way and lets the store judge it. The store is
 * given hashes of codes and tokens, not their clear text. Both ends must normalize the address
 * alike, because its key is part of the code's hash.
 */
#include "ParloServiceParts.h"

#include "EmailAddress.h"
#include "ServiceJson.h"
#include "ServiceLogging.h"
#include "ServiceMailer.h"
#include "ServiceSecrets.h"

#include <QRegularExpression>
#include <variant>

// Signing in with an e-mailed code: asking for one (mailed on a mail thread, or handed back by a
// service that belongs to one user) and giving it back for a session.

using namespace ParloServiceParts;
using ServiceJson::text;

// Refusals for the address or for missing mail come before the reservation, so they use up none of
// the allowance. Store exceptions pass to the guarded call around route.
ParloService::Answer ParloService::emailStart(ServiceStore &store,
                                              const std::shared_ptr<Exchange> &exchange,
                                              const Json &body)
{
    // The result is either a QString with the problem, ready for the client, or the normalized
    // address.
    const auto normal = EmailAddress::normalize(QString::fromStdString(text(body, "email")));
    if (const QString *problem = std::get_if<QString>(&normal))
        return {400, refusalBody(QStringLiteral("invalid_email"), *problem)};
    const EmailAddress::Normal email = std::get<EmailAddress::Normal>(normal);
    if (!m_config.handsBackCodes() && !m_config.mailsCodes())
        return {503,
                refusalBody(QStringLiteral("no_mail"),
                            QStringLiteral("This Parlo service cannot send e-mail."))};

    const qint64 now = m_clock();
    // Counts against two limits, one for the address key and one for the sender's network address.
    const ServiceStore::CodeReservation reservation
        = store.reserveCode(email.key, exchange->address, now,
                            {m_config.codesPerEmailPerHour, m_config.codesPerAddressPerHour});
    if (reservation.kind != ServiceStore::CodeReservation::Kind::reserved) {
        // The same number goes into the message and into retryAfter. For the longer wait it is
        // rounded up to minutes: 61 seconds give (61 + 59) / 60 = 2, and 60 give 1.
        const int seconds = secondsFrom(reservation.retryAfterMs);
        const bool slowed = reservation.kind == ServiceStore::CodeReservation::Kind::slowedDown;
        Answer answer {
            429,
            refusalBody(QStringLiteral("too_many_codes"),
                        slowed ? QStringLiteral("A code was sent to this address a moment "
                                                "ago and is still good. Check your mail, or "
                                                "ask again in %1 seconds.")
                                     .arg(seconds)
                               : QStringLiteral("Too many codes were asked for from here. "
                                                "Try again in %1 minutes.")
                                     .arg((seconds + 59) / 60))};
        answer.retryAfter = seconds;
        return answer;
    }

    const QString code = ServiceSecrets::newCode();
    const QString salt = ServiceSecrets::newSalt();
    // Ties the code to this address, salt and the service's key. emailFinish must pass the same
    // parts in the same order, or no code would ever match.
    const QString hash = ServiceSecrets::codeHash(m_codeKey, salt, email.key, code);
    // Counted from the moment of the request, so time spent mailing is taken off the validity. 600
    // seconds give now + 600,000 ms.
    const qint64 expires = now + qint64(m_config.codeValiditySeconds) * 1000;
    // Comes before mailing: a service set up for both hands the code back and sends nothing. The
    // code is confirmed before the answer leaves, so it can be used at once.
    if (m_config.handsBackCodes()) {
        store.confirmCode(reservation.request, email.key, salt, hash, expires);
        return {200, Json {{"localCode", code.toStdString()}}};
    }

    // libcurl blocks: the mail goes out on one of the service's mail threads and the answer
    // follows it. The request counts against the limits while the mail is on its way, and only
    // if the mail server takes it; the code is good from then on. The service waits for its
    // mail threads (and gives up their mails) before it ends the store's threads, so both the
    // service and the store's threads outlive every mail's result.
    const qint64 request = reservation.request;
    // Everything is captured by value, since emailStart has returned long before the mail is done.
    m_mailers.start([this, exchange, email, code, salt, hash, expires, request] {
        const QString error = ServiceMailer::sendCode(m_config, email.mailbox, code, &m_mailStop);
        // Goes back to a worker because that is where a store is handed out. This task is not
        // wrapped in guarded, so codeMailed catches the store's failures itself.
        m_workers.post(
            {}, [this, exchange, error, email, salt, hash, expires, request](ServiceStore &store) {
                finish(exchange, codeMailed(store, error, request, email.key, salt, hash, expires));
            });
    });
    // The last value marks the answer as later: finish sends nothing now, and the 0 never reaches
    // the client.
    return {0, {}, {}, true};
}

// Checks the form of the input, has the store judge the code, and gives a new token only when the
// code is right. The other results each get their own refusal.
ParloService::Answer ParloService::emailFinish(ServiceStore &store, const Json &body)
{
    const auto normal = EmailAddress::normalize(QString::fromStdString(text(body, "email")));
    if (const QString *problem = std::get_if<QString>(&normal))
        return {400, refusalBody(QStringLiteral("invalid_email"), *problem)};
    const EmailAddress::Normal email = std::get<EmailAddress::Normal>(normal);
    // Kept as text so that leading zeros count: " 012345 " becomes "012345" and passes, while
    // "12345" does not.
    const QString code = QString::fromStdString(text(body, "code")).trimmed();
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    // Refused before the store is asked, so a mistyped length does not cost one of the tries.
    if (!sixDigits.match(code).hasMatch())
        return {400,
                refusalBody(QStringLiteral("invalid_code"),
                            QStringLiteral("Enter the six-digit code from the e-mail."))};
    // A token the client already holds is optional; if it is missing or not a string, this stays
    // empty and signing in goes on.
    std::optional<QString> oldTokenHash;
    if (const auto token = body.find("token"); token != body.end() && token->is_string())
        oldTokenHash = ServiceSecrets::tokenHash(QString::fromStdString(token->get<std::string>()));
    // Made before the code is judged, because finishCode takes its hash in the same call. On any
    // result but right it is simply dropped.
    const QString token = ServiceSecrets::newToken();
    ServiceStore::SignedIn signedIn;
    // The salt comes from the store, so the hash can only be made when the store calls back. The
    // lambda refers to locals and must not be kept after finishCode returns.
    const auto hash = [&](const QString &salt) {
        return ServiceSecrets::codeHash(m_codeKey, salt, email.key, code);
    };
    switch (store.finishCode(email.key, QString::fromStdString(text(body, "email")).trimmed(), hash,
                             m_clock(), m_config.codeTries, oldTokenHash,
                             ServiceSecrets::tokenHash(token), signedIn)) {
    case ServiceStore::CodeCheck::right: {
        // signedIn is read only in this case.
        Json answer = statusJson(signedIn.account);
        // The clear token leaves the service here; the store was given only its hash, so it cannot
        // be read back later.
        answer["token"] = token.toStdString();
        answer["created"] = signedIn.created;
        return {200, answer};
    }
    case ServiceStore::CodeCheck::wrong:
        return {400,
                refusalBody(QStringLiteral("invalid_code"),
                            QStringLiteral("That code is not right. Check the e-mail and "
                                           "try again."))};
    case ServiceStore::CodeCheck::expired:
        return {400,
                refusalBody(QStringLiteral("code_expired"),
                            QStringLiteral("That code has expired. Ask for a new one."))};
    case ServiceStore::CodeCheck::exhausted:
        return {400,
                refusalBody(QStringLiteral("too_many_tries"),
                            QStringLiteral("That code was tried too often. Ask for a new "
                                           "one."))};
    // Leaves the switch for the no_code answer below.
    case ServiceStore::CodeCheck::none:
        break;
    }
    return {400,
            refusalBody(QStringLiteral("no_code"),
                        QStringLiteral("No code is waiting for this address. Ask for a new "
                                       "one."))};
}

// Settles a reservation once the mail attempt is over: an empty error confirms the code, another
// one releases the request. It has its own handlers because its caller has none, and without them
// a store failure would leave the request unanswered.
ParloService::Answer ParloService::codeMailed(ServiceStore &store, const QString &error,
                                              qint64 request, const QString &key,
                                              const QString &salt, const QString &hash,
                                              qint64 expires)
{
    try {
        if (error.isEmpty()) {
            store.confirmCode(request, key, salt, hash, expires);
            return {200, Json::object()};
        }
        // The mail error is for the log; the client gets a general sentence.
        qCWarning(lcService, "a sign-in code was not mailed: %s", error.toUtf8().constData());
        store.releaseCode(request);
        return {502,
                refusalBody(QStringLiteral("mail_failed"),
                            QStringLiteral("The code could not be e-mailed. Try again later."))};
    } catch (const ServiceStore::Unavailable &) {
        Answer answer {503, storageUnavailable()};
        answer.retryAfter = store.retryAfterSeconds();
        return answer;
    } catch (const ServiceStore::Failure &failure) {
        qCWarning(lcService, "storage failure after mailing a code: %s", failure.what());
        return {500,
                refusalBody(QStringLiteral("storage"),
                            QStringLiteral("The Parlo service could not read or store that. Try "
                                           "again."))};
    }
}
