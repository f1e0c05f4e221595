/*
 * Plays the account service from memory: handle routes each request either to the sign-in
 * endpoints, which need no token, or through the session lookup to the account endpoints. Both
 * sign-in ways end in signedIn, which makes the account if needed and issues a token; that token
 * leads through m_sessions to an account key and from there to the account in m_accounts. Web
 * sign-in takes two requests, a start that leaves a pending result and a finish that uses it up,
 * and e-mail sign-in likewise pairs a sent code with its finish.
 */
#include "FakeParloServer.h"

#include "Shared/AccountStatus.h"
#include "Shared/ServicePaths.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>

namespace {

// The buffer is filled in 32-bit words, so the byte count must be a multiple of 4. For 24 bytes
// that is 6 words, giving 48 hex digits.
QString randomHex(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toHex());
}

// A missing member and one that is not a string both read as empty; hasText tells them apart from
// a string that is really empty.
QString text(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                 : QString();
}

bool hasText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string();
}

// Gives nothing for an unreadable body and for valid JSON that is an array or a plain value, so
// callers may look up members without checking the type again.
std::optional<Json> objectBody(const FakeHttpServer::Received &request)
{
    auto json = JsonCoding::tryDecode(request.body);
    if (!json || !json->is_object())
        return std::nullopt;
    return json;
}

FakeHttpServer::Answer badRequest(const QString &message)
{
    return FakeParloServer::refusal(400, QStringLiteral("bad_request"), message);
}

// The scheme must be written exactly "Bearer " (7 characters); otherwise the token reads as empty,
// which handle refuses.
QString bearer(const FakeHttpServer::Received &request)
{
    const QByteArray header = request.header("Authorization");
    if (!header.startsWith("Bearer "))
        return {};
    return QString::fromUtf8(header.mid(7));
}

} // namespace

FakeParloServer::Answer FakeParloServer::completion(const QString &text, const Json &more,
                                                    int status)
{
    Json body = more;
    // Set after the copy, so the text argument wins over a "text" member in the further ones.
    body["text"] = text;
    return json(status, body);
}

FakeParloServer::Answer FakeParloServer::refusal(int status, const QString &code,
                                                 const QString &message)
{
    return json(status, Json {{"error", code}, {"message", message}});
}

FakeParloServer::FakeParloServer()
{
    setHandler([this](const Received &request) { return handle(request); });
}

QUrl FakeParloServer::baseURL(const QString &path) const
{
    QUrl base = url();
    base.setPath(path);
    return base;
}

void FakeParloServer::fault(const QString &path, Fault fault)
{
    // All kinds but closedConnection queue an answer for the path. That one marks the path
    // instead, and handle closes each request it gets there while the mark stays.
    switch (fault) {
    case Fault::html500:
        enqueue(path, respond(500, "<html><body>Internal error</body></html>", "text/html"));
        return;
    case Fault::cutBody:
        enqueue(path, dropConnection());
        return;
    case Fault::noContent204:
        enqueue(path, respond(204, {}, "text/plain"));
        return;
    case Fault::nonJson200:
        enqueue(path, respond(200, "OK, done.", "text/plain"));
        return;
    case Fault::closedConnection:
        m_closing.insert(path);
        return;
    case Fault::held:
        enqueue(path, hang());
        return;
    }
}

QString FakeParloServer::signIn(const QString &email)
{
    const QString key = email.toLower();
    Account &account = m_accounts[key];
    if (account.email.isEmpty())
        account.email = email;
    const QString token = newToken();
    m_sessions.insert(token, key);
    return token;
}

// The pointer stays good while other accounts come and go, since map nodes do not move, but not
// after this account is deleted through the endpoint.
FakeParloServer::Account *FakeParloServer::account(const QString &email)
{
    const auto it = m_accounts.find(email.toLower());
    return it == m_accounts.end() ? nullptr : &it->second;
}

QString FakeParloServer::newToken()
{
    return QStringLiteral("tok_") + randomHex(24);
}

Json FakeParloServer::statusJson(const Account &account)
{
    return AccountStatus {account.email, account.name.value_or(QString()), account.tips,
                          account.doNotSell, account.eighteenOrOlder}
        .toJson();
}

FakeHttpServer::Answer FakeParloServer::signedIn(const QString &email,
                                                 const std::optional<QString> &oldToken)
{
    const QString key = email.toLower();
    // Asked before signIn, which inserts the account and would make every sign-in look like an old
    // one.
    const bool created = m_accounts.find(key) == m_accounts.end();
    // The session the client held is replaced by the new one.
    if (oldToken)
        m_sessions.remove(*oldToken);
    const QString token = signIn(email);
    Json answer = statusJson(m_accounts[key]);
    answer["token"] = token;
    answer["created"] = created;
    return json(200, answer);
}

FakeHttpServer::Answer FakeParloServer::handle(const Received &request)
{
    // Runs before any state is read, so whatever the callback changes, such as a revoked session
    // or a new fault, already shapes the answer to this same request.
    if (onRequest)
        onRequest(request);
    // Stands before the routing, so even the health and sign-in paths can be closed.
    if (m_closing.contains(request.path))
        return closeConnection();
    if (request.path == QLatin1String(ServicePaths::health))
        return json(200, Json {{"ok", true}});
    if (request.path.startsWith(QLatin1String(ServicePaths::authPrefix)))
        return handleSignIn(request);

    // A missing, unknown or revoked token gets the same 401.
    const QString token = bearer(request);
    const auto session = m_sessions.constFind(token);
    if (token.isEmpty() || session == m_sessions.constEnd())
        return refusal(401, QStringLiteral("unauthorized"),
                       QStringLiteral("Your session has ended. Sign in again."));
    // The reference points into m_accounts, so handlers change the stored account directly.
    Account &account = m_accounts[session.value()];
    return handleAccount(request, token, account);
}

FakeHttpServer::Answer FakeParloServer::handleSignIn(const Received &request)
{
    static const QRegularExpression startPath(QStringLiteral("^/v1/auth/([a-z]+)/start$"));
    // The form of a SHA-256 digest in lower-case hex, which is what the finish step computes from
    // the verifier; upper-case digits are refused.
    static const QRegularExpression hex64(QStringLiteral("^[0-9a-f]{64}$"));

    if (request.path == QLatin1String(ServicePaths::authProviders) && request.method == "GET")
        return json(200, providers);

    if (const auto match = startPath.match(request.path);
        match.hasMatch() && request.method == QLatin1String("GET")) {
        const QString provider = match.captured(1);
        // The pattern lets any lower-case name through, so unknown providers are turned away here
        // with 404.
        if (provider != QLatin1String("apple") && provider != QLatin1String("google"))
            return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such provider."));
        const QUrlQuery query(request.query);
        const QString challenge = query.queryItemValue(QStringLiteral("challenge"));
        if (!hex64.match(challenge).hasMatch())
            return badRequest(QStringLiteral("The sign-in challenge is missing."));
        QUrl callback(QStringLiteral("parlo://auth"));
        QUrlQuery items;
        // Cancel and error redirect without storing anything pending, so no finish can follow
        // them.
        if (webStart == WebStart::cancel) {
            items.addQueryItem(QStringLiteral("error"), QStringLiteral("cancelled"));
        } else if (webStart == WebStart::error) {
            items.addQueryItem(QStringLiteral("error"), webError);
        } else {
            const QString result = randomHex(16);
            // The challenge is kept with the e-mail address of this moment; changing webEmail
            // later does not affect a sign-in already started.
            m_pendingWeb.insert(result, PendingWeb {challenge, webEmail});
            items.addQueryItem(QStringLiteral("result"), result);
        }
        callback.setQuery(items);
        return redirect(302, callback);
    }

    // Every sign-in endpoint from here on takes only POST with a JSON object.
    if (request.method != QLatin1String("POST"))
        return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
    const auto body = objectBody(request);
    if (!body)
        return badRequest(QStringLiteral("The request body must be a JSON object."));
    // The session the client still holds, if it names one; it is dropped only once the new sign-in
    // succeeds, so a failed try leaves it valid.
    const std::optional<QString> oldToken
        = hasText(*body, "token") ? std::optional(text(*body, "token")) : std::nullopt;

    if (request.path == QLatin1String(ServicePaths::authFinish)) {
        // A result is good for one try, whatever its outcome.
        const auto pending = m_pendingWeb.constFind(text(*body, "result"));
        if (pending == m_pendingWeb.constEnd())
            return refusal(400, QStringLiteral("invalid_result"),
                           QStringLiteral("This sign-in has expired. Start again."));
        // Copied out first, because removing the entry invalidates the iterator.
        const PendingWeb web = pending.value();
        m_pendingWeb.remove(pending.key());
        // The client proves it began this sign-in by sending the text whose SHA-256 it gave as the
        // challenge. The entry is already gone, so a wrong verifier means starting again.
        const QByteArray digest
            = QCryptographicHash::hash(text(*body, "verifier").toUtf8(), QCryptographicHash::Sha256)
                  .toHex();
        if (QString::fromLatin1(digest) != web.challenge)
            return refusal(400, QStringLiteral("invalid_verifier"),
                           QStringLiteral("This sign-in could not be verified."));
        return signedIn(web.email, oldToken);
    }

    if (request.path == QLatin1String(ServicePaths::authEmailStart)) {
        const QString email = text(*body, "email");
        if (!email.contains(QLatin1Char('@')))
            return refusal(400, QStringLiteral("invalid_email"),
                           QStringLiteral("Enter a valid e-mail address."));
        // Drawn from 0 to 999999 and padded with zeros to six digits, so 42 becomes "000042".
        const QString code = QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000),
                                                      6, 10, QLatin1Char('0'));
        // A second start for the same address replaces the code, so only the latest one works.
        sentCodes.insert(email.toLower(), code);
        return json(200, handBackCodes ? Json {{"localCode", code}} : Json::object());
    }

    if (request.path == QLatin1String(ServicePaths::authEmailFinish)) {
        const QString email = text(*body, "email");
        const auto sent = sentCodes.constFind(email.toLower());
        // A wrong code leaves the sent one in place, so the user can try again, unlike a web
        // result. Only success uses the code up.
        if (sent == sentCodes.constEnd() || sent.value() != text(*body, "code"))
            return refusal(400, QStringLiteral("invalid_code"),
                           QStringLiteral("That code is not right. Check the e-mail and try "
                                          "again."));
        sentCodes.remove(email.toLower());
        return signedIn(email, oldToken);
    }
    return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
}

FakeHttpServer::Answer FakeParloServer::handleAccount(const Received &request, const QString &token,
                                                      Account &account)
{
    const QString &path = request.path;
    const QString &method = request.method;
    if (path == QLatin1String(ServicePaths::me) && method == QLatin1String("GET"))
        return json(200, statusJson(account));
    if (path == QLatin1String(ServicePaths::me) && method == QLatin1String("DELETE")) {
        // Copied because the account is erased below, after which the reference must not be
        // touched.
        const QString key = account.email.toLower();
        // Ends every session of the account, not just the caller's. A session left behind would
        // make handle create a blank account under the same key.
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = it.value() == key ? m_sessions.erase(it) : std::next(it);
        m_accounts.erase(key);
        return respond(204, {}, "text/plain");
    }
    if (path == QLatin1String(ServicePaths::currentSession) && method == QLatin1String("DELETE")) {
        m_sessions.remove(token);
        return json(200, Json::object());
    }
    if (path == QLatin1String(ServicePaths::sync) && method == QLatin1String("GET")) {
        // Before the first write the version is 0 and "document" is left out.
        Json answer {{"version", account.syncVersion}};
        if (account.syncDocument)
            answer["document"] = *account.syncDocument;
        return json(200, answer);
    }

    // The endpoints above need no body; all below do, so a request without a JSON object gets 400
    // here even if its path is unknown.
    const auto body = objectBody(request);
    if (!body)
        return badRequest(QStringLiteral("The request body must be a JSON object."));
    // Keeps "not given" apart from false; a number or a string such as "true" counts as not given.
    const auto boolean = [&](const char *key) -> std::optional<bool> {
        const auto it = body->find(key);
        if (it == body->end() || !it->is_boolean())
            return std::nullopt;
        return it->get<bool>();
    };

    if (path == QLatin1String(ServicePaths::privacy) && method == QLatin1String("POST")) {
        // These conditions test whether a value was sent, not whether it is true. An age answer
        // alone, even false, stores doNotSell as false when no choice exists yet, while an earlier
        // choice of true stays.
        if (const auto doNotSell = boolean("doNotSell"))
            account.doNotSell = doNotSell;
        else if (!account.doNotSell && boolean("eighteenOrOlder"))
            account.doNotSell = false;
        if (const auto adult = boolean("eighteenOrOlder"))
            account.eighteenOrOlder = adult;
        return json(200, Json::object());
    }
    if (path == QLatin1String(ServicePaths::emailPreferences) && method == QLatin1String("POST")) {
        const auto tips = boolean("tips");
        if (!tips)
            return badRequest(QStringLiteral("\"tips\" must be true or false."));
        account.tips = *tips;
        return json(200, Json::object());
    }
    if (path == QLatin1String(ServicePaths::active) && method == QLatin1String("POST")) {
        ++account.activeMarks;
        if (const auto day = body->find("day"); day != body->end() && day->is_string())
            account.lastActiveDay = QString::fromStdString(day->get<std::string>());
        return json(200, Json::object());
    }
    if (path == QLatin1String(ServicePaths::sync) && method == QLatin1String("PUT")) {
        const auto version = body->find("version");
        const auto document = body->find("document");
        if (version == body->end() || !version->is_number_integer() || document == body->end()
            || !document->is_object())
            return badRequest(QStringLiteral("A sync write needs a document and a version."));
        // A write must name the version it was based on. At version 3, a write naming 3 is stored
        // and answered with 4; a second write naming 3 then gets 409 with version 4 and the stored
        // document, so the client can merge and try again.
        if (version->get<qint64>() != account.syncVersion) {
            Json current {{"version", account.syncVersion}};
            if (account.syncDocument)
                current["document"] = *account.syncDocument;
            return json(409, current);
        }
        account.syncDocument = *document;
        ++account.syncVersion;
        return json(200, Json {{"version", account.syncVersion}});
    }
    if (path == QLatin1String(ServicePaths::samples) && method == QLatin1String("POST")) {
        const auto samples = body->find("samples");
        if (samples == body->end() || !samples->is_array())
            return badRequest(QStringLiteral("\"samples\" must be a list."));
        // Samples add up over requests, and their contents are not checked.
        for (const Json &sample : *samples)
            account.samples.push_back(sample);
        return json(200, Json::object());
    }
    // Echoes the user text of the request; without a "request" member the answer text is empty.
    if (path == QLatin1String(ServicePaths::complete) && method == QLatin1String("POST"))
        return completion(text(body->value("request", Json::object()), "userText"));
    return refusal(404, QStringLiteral("not_found"), QStringLiteral("No such endpoint."));
}
