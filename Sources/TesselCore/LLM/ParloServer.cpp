/*
 * Talks to the account service: sign-in, account status, privacy choices, samples and sign-out. A
 * public call builds a path and a JSON body and passes them to `sendForRecord` or
 * `sendIgnoringAnswer`; both go through `send`, which codes the JSON and judges the status, and
 * then `exchange`, which checks the address, adds the headers and reads the answer. Failures to
 * reach the service and refusals by it both surface as ServerError. The rest merges privacy
 * choices into the local settings and makes the random secret that ties the start of a sign-in to
 * its end.
 */
#include "ParloServer.h"

#include "BuiltInService.h"
#include "LLM/ParloServerSocket.h"
#include "Shared/ServicePaths.h"
#include "Support/Hashing.h"
#include "Support/JsonFields.h"
#include "Support/Logging.h"
#include "Tessel.h"
#include "TesselSettings.h"

#include <QDateTime>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <array>
#include <cerrno>
#include <sys/random.h>

namespace {

using ServerError = ParloServer::ServerError;

// Picks the session's own function for the four common pairs of method and body. Any other pair,
// such as a POST without a body or a GET with one, is sent as a custom request under the method's
// name.
QNetworkReply *start(QNetworkAccessManager &session, const QNetworkRequest &request,
                     const QByteArray &method, const std::optional<QByteArray> &body)
{
    if (method == "GET" && !body)
        return session.get(request);
    if (method == "DELETE" && !body)
        return session.deleteResource(request);
    if (method == "POST" && body)
        return session.post(request, *body);
    if (method == "PUT" && body)
        return session.put(request, *body);
    return body ? session.sendCustomRequest(request, method, *body)
                : session.sendCustomRequest(request, method);
}

// The built-in service is reached over its socket; any other address through the session.
QNetworkReply *startOn(const ParloServer &server,
                       const std::optional<BuiltInService::Endpoint> &owner,
                       const QNetworkRequest &request, const QByteArray &method,
                       const std::optional<QByteArray> &body)
{
    // An endpoint without a socket path is reached through the session like any other address.
    if (owner && !owner->socketPath.isEmpty())
        return ParloServerSocket::start(owner->socketPath, request, method, body);
    return start(*server.session, request, method, body);
}

QNetworkRequest plainRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // This limit is on idle time: it starts again whenever bytes move, so it doesn't bound the
    // length of a slow but steady transfer.
    request.setTransferTimeout(ParloServer::requestTimeoutMs);
    // The token never follows a redirect to another origin, nor from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    // No cookies of the client's own, in either direction.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    return request;
}

// The built-in service proves it knows the owner's secret, at the address asked, before it is
// sent anything: anything else there gets a challenge and no token, no proof of ours and no data.
QCoro::Task<> checkOwnService(ParloServer server, BuiltInService::Endpoint endpoint,
                              CancelToken cancel)
{
    // A new nonce for each check makes the expected proof differ each time, so a recorded earlier
    // answer doesn't fit.
    const QByteArray nonce = BuiltInService::newNonce();
    if (nonce.isEmpty())
        throw ServerError::unreachable(
            QStringLiteral("The system's secure random source failed; nothing was sent."));
    QNetworkRequest request = plainRequest(server.url(ServicePaths::relative(ServicePaths::owner)));
    request.setRawHeader(BuiltInService::challengeHeader, nonce);
    BoundedReply::Answer answer;
    try {
        // This request carries the challenge and nothing else of ours: neither the Authorization
        // header nor the caller's body is set on it.
        answer = co_await BoundedReply::read(startOn(server, endpoint, request, "GET", {}),
                                             {4096, 10}, std::move(cancel), server.clock);
    } catch (const BoundedReply::Failure &failure) {
        throw ServerError::unreachable(failure.description());
    }
    // Status 200 alone proves nothing, since any program can answer with it; the body must also
    // match the secret, this nonce and the endpoint's address.
    if (answer.status != 200
        || !BuiltInService::answerProves(answer.body, endpoint.secret, nonce, endpoint.address())) {
        qCWarning(lcLLM) << "the program at the built-in service's address did not prove "
                            "it is this user's service; nothing was sent";
        throw ServerError::unreachable(
            QStringLiteral("Another program answers where your %1 service should be, so nothing "
                           "was sent to it. Quit %1 and open it again.")
                .arg(Tessel::name));
    }
}

// The order of the steps matters: the address is checked first, then the built-in service has to
// prove itself, and after that the request with token and body is made. Each failed step throws,
// so the later ones never run.
QCoro::Task<BoundedReply::Answer> exchangeOn(ParloServer server, QByteArray method, QString path,
                                             std::optional<QString> token,
                                             std::optional<QByteArray> body, CancelToken cancel,
                                             BoundedReply::Limits limits)
{
    const QUrl url = server.url(path);
    // This applies to calls without a token as well, since their bodies can hold sign-in codes and
    // verifiers.
    if (!ParloServer::mayCarryToken(url))
        throw ServerError::unreachable(QStringLiteral("The %1 server address must use https; "
                                                      "nothing was sent.")
                                           .arg(Tessel::name));
    if (BuiltInService::isUnprovenLocalDefault(url)) {
        const QString problem = BuiltInService::problem();
        // A known problem with the built-in service gives a more exact message than the general
        // one, so it goes first.
        throw ServerError::unreachable(
            !problem.isEmpty()
                ? problem
                : QStringLiteral("The %1 service on this computer isn't running; nothing was sent.")
                      .arg(Tessel::name));
    }
    // Empty for an address that isn't the built-in service's; the request then goes out without
    // the check and without a proof header.
    const std::optional<BuiltInService::Endpoint> owner = BuiltInService::endpointFor(url);
    // `cancel` is copied here and not moved, because the main request below still needs it.
    if (owner)
        co_await checkOwnService(server, *owner, cancel);
    QNetworkRequest request = plainRequest(url);
    // Here the client proves itself in turn, from the shared secret, the current time in seconds
    // and another nonce than the one used for the challenge.
    if (owner)
        request.setRawHeader(BuiltInService::proofHeader,
                             BuiltInService::requestProof(owner->secret,
                                                          QDateTime::currentSecsSinceEpoch(),
                                                          BuiltInService::newNonce()));
    // The calls that begin or finish a sign-in have no token yet and go out without this header.
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    if (body)
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
    QNetworkReply *reply = startOn(server, owner, request, method, body);
    try {
        co_return co_await BoundedReply::read(reply, limits, std::move(cancel), server.clock);
    } catch (const BoundedReply::Failure &failure) {
        // Just the reply's own failure is turned into a ServerError; other errors pass through
        // unchanged.
        throw ServerError::unreachable(failure.description());
    }
}

// Encodes the body, has `exchange` carry it and sorts the answer: a status outside 2xx throws, an
// empty 204 gives no value, and the rest is decoded as JSON.
QCoro::Task<std::optional<Json>> sendOn(ParloServer server, QByteArray method, QString path,
                                        std::optional<QString> token, std::optional<Json> body,
                                        CancelToken cancel)
{
    std::optional<QByteArray> bytes;
    if (body)
        bytes = JsonCoding::encode(*body);
    // No limits are passed, so the defaults in the declaration of `exchange` apply.
    const BoundedReply::Answer answer = co_await server.exchange(
        std::move(method), std::move(path), std::move(token), std::move(bytes), cancel);
    // Redirects that were not followed count as refusals too: a 302 ends here just like a 401 or a
    // 500.
    if (answer.status < 200 || answer.status > 299)
        throw ParloServer::refusal(answer.body, answer.status);
    // "No content" is what a plain success without a body looks like.
    if (answer.status == 204 && answer.body.isEmpty())
        co_return std::nullopt;
    // A 204 that has a body after all is decoded here like a 200.
    co_return JsonCoding::decode(answer.body);
}

// The answer a record is read from: an empty 204 answer fails like any other empty body.
Json recordJson(const std::optional<Json> &answer)
{
    return answer ? *answer : JsonCoding::decode(QByteArray());
}

// The record a request answers with, read by `read` from the answer's JSON.
template<typename T>
QCoro::Task<T> sendForRecord(ParloServer server, QByteArray method, QString path,
                             std::optional<QString> token, std::optional<Json> body,
                             CancelToken cancel, T (*read)(const Json &))
{
    // `read` is a plain function pointer without captures, so nothing it relies on can go away
    // while the answer is awaited.
    const std::optional<Json> answer = co_await server.send(
        std::move(method), std::move(path), std::move(token), std::move(body), cancel);
    co_return read(recordJson(answer));
}

// Gives the JSON conversion of a type the signature that `sendForRecord` expects, so it can be
// passed as `read`.
template<typename T> T decoded(const Json &json)
{
    return json.get<T>();
}

// The content is dropped but not the outcome: a refusal still throws, and so does a success whose
// body is not JSON, because `send` decodes it first.
QCoro::Task<> sendIgnoringAnswer(ParloServer server, QByteArray method, QString path, QString token,
                                 std::optional<Json> body, CancelToken cancel)
{
    co_await server.send(std::move(method), std::move(path), std::move(token), std::move(body),
                         cancel);
}

// The e-mail start answers an object with an optional "localCode".
std::optional<QString> localCodeOf(const Json &json)
{
    JsonCoding::requireObject(json, "EmailStart");
    return JsonCoding::optional<QString>(json, "localCode");
}

// The same reading, with the code dropped.
std::optional<QString> ignoredLocalCode(const Json &json)
{
    // Called just for its checks, so a malformed answer fails here in the same way as with
    // `localCodeOf`.
    localCodeOf(json);
    return std::nullopt;
}

Json textObject(const QMap<QString, QString> &fields)
{
    // Starting from an object makes an empty map come out as {} and not as null.
    Json body = Json::object();
    for (auto field = fields.cbegin(); field != fields.cend(); ++field)
        body[field.key().toStdString()] = field.value();
    return body;
}

// Two lower-case digits for each byte, so 32 bytes give 64 characters.
QString hex(std::span<const unsigned char> bytes)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex());
}

} // namespace

// Appends `path` to the base address with one slash between them: base paths "/api" and "/api/"
// both turn "me" into "/api/me". `path` must not begin with a slash, or there would be two. A
// question mark in it would become part of the path, so a query has to be set separately.
QUrl ParloServer::url(const QString &path) const
{
    QUrl url = baseURL;
    QString basePath = url.path();
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    url.setPath(basePath + path);
    return url;
}

// Prefers the service's own words, which need both `error` and `message` as texts; `reason` is
// optional. Any other body, such as a proxy's HTML page with status 502, gives the code "http_502"
// and a general sentence.
ParloServer::ServerError ParloServer::refusal(const QByteArray &body, int status)
{
    if (const auto json = JsonCoding::tryDecode(body); json && json->is_object()) {
        const auto error = json->find("error");
        const auto message = json->find("message");
        const auto reason = json->find("reason");
        if (error != json->end() && error->is_string() && message != json->end()
            && message->is_string())
            return ServerError::refused(
                BoundedReply::errorText(QString::fromStdString(error->get<std::string>())),
                BoundedReply::errorText(QString::fromStdString(message->get<std::string>())),
                reason != json->end() && reason->is_string()
                    ? BoundedReply::errorText(QString::fromStdString(reason->get<std::string>()))
                    : QString());
    }
    return ServerError::refused(QStringLiteral("http_%1").arg(status),
                                QStringLiteral("The server answered with HTTP %1.").arg(status));
}

QCoro::Task<BoundedReply::Answer> ParloServer::exchange(QByteArray method, QString path,
                                                        std::optional<QString> token,
                                                        std::optional<QByteArray> body,
                                                        CancelToken cancel,
                                                        BoundedReply::Limits limits) const
{
    // The coroutine takes the server by value, so the ParloServer this was called on may go away
    // before the task ends. The other calls pass `*this` on in the same way.
    return exchangeOn(*this, std::move(method), std::move(path), std::move(token), std::move(body),
                      std::move(cancel), limits);
}

QCoro::Task<std::optional<Json>> ParloServer::send(QByteArray method, QString path,
                                                   std::optional<QString> token,
                                                   std::optional<Json> body,
                                                   CancelToken cancel) const
{
    return sendOn(*this, std::move(method), std::move(path), std::move(token), std::move(body),
                  std::move(cancel));
}

QCoro::Task<ParloServer::Status> ParloServer::status(QString token, CancelToken cancel) const
{
    return sendForRecord(*this, "GET", ServicePaths::relative(ServicePaths::me), std::move(token),
                         std::nullopt, std::move(cancel), &decoded<Status>);
}

QCoro::Task<> ParloServer::setPrivacy(QString token, std::optional<bool> doNotSell,
                                      std::optional<bool> eighteenOrOlder, CancelToken cancel) const
{
    // Just the choices that were given are sent, so a missing key stays distinct from an explicit
    // false. With neither given, the body is {}.
    Json body = Json::object();
    if (doNotSell)
        body["doNotSell"] = *doNotSell;
    if (eighteenOrOlder)
        body["eighteenOrOlder"] = *eighteenOrOlder;
    return sendIgnoringAnswer(*this, "POST", ServicePaths::relative(ServicePaths::privacy),
                              std::move(token), std::move(body), std::move(cancel));
}

QCoro::Task<> ParloServer::setEmailTips(QString token, bool on, CancelToken cancel) const
{
    // The nested braces make an object with one key, not a list of two values.
    return sendIgnoringAnswer(*this, "POST", ServicePaths::relative(ServicePaths::emailPreferences),
                              std::move(token), Json {{"tips", on}}, std::move(cancel));
}

QCoro::Task<> ParloServer::markActive(QString token, std::optional<QString> day,
                                      CancelToken cancel) const
{
    // Without a day the body is still an object, just an empty one.
    Json body = Json::object();
    if (day)
        body["day"] = *day;
    return sendIgnoringAnswer(*this, "POST", ServicePaths::relative(ServicePaths::active),
                              std::move(token), std::move(body), std::move(cancel));
}

QCoro::Task<> ParloServer::signOut(QString token, CancelToken cancel) const
{
    return sendIgnoringAnswer(*this, "DELETE", ServicePaths::relative(ServicePaths::currentSession),
                              std::move(token), std::nullopt, std::move(cancel));
}

QCoro::Task<> ParloServer::deleteAccount(QString token, CancelToken cancel) const
{
    // The same path as in `status`; the method alone makes it a deletion.
    return sendIgnoringAnswer(*this, "DELETE", ServicePaths::relative(ServicePaths::me),
                              std::move(token), std::nullopt, std::move(cancel));
}

QCoro::Task<> ParloServer::sendSamples(QString token, std::vector<DictationSample> samples,
                                       CancelToken cancel) const
{
    // Starting from an array makes an empty vector go out as [] and not as null. All the samples
    // travel in one request.
    Json list = Json::array();
    for (const DictationSample &sample : samples)
        list.push_back(sample);
    return sendIgnoringAnswer(*this, "POST", ServicePaths::relative(ServicePaths::samples),
                              std::move(token), Json {{"samples", std::move(list)}},
                              std::move(cancel));
}

QCoro::Task<ParloServer::Providers> ParloServer::signInProviders(CancelToken cancel) const
{
    return sendForRecord(*this, "GET", ServicePaths::relative(ServicePaths::authProviders),
                         std::nullopt, std::nullopt, std::move(cancel), &decoded<Providers>);
}

// Builds the address without sending anything. It gives none when the base address fails the same
// test that `exchange` applies before a request, so a sign-in doesn't begin where it couldn't be
// finished.
std::optional<QUrl> ParloServer::signInURL(Provider provider, const QString &challenge) const
{
    if (!mayCarryToken(baseURL))
        return std::nullopt;
    QUrl address = url(ServicePaths::relative(ServicePaths::authPrefix) + rawValue(provider)
                       + QLatin1String(ServicePaths::authStartSuffix));
    QUrlQuery query;
    // QUrlQuery expects its separators to be encoded already: "a&b" has to go in as "a%26b", or
    // the value would end at the ampersand.
    query.addQueryItem(QStringLiteral("challenge"),
                       QString::fromLatin1(QUrl::toPercentEncoding(challenge)));
    address.setQuery(query);
    return address;
}

// Trades the result of a provider's sign-in for a token. The verifier must come from the same
// SignInSecret as the challenge given to `signInURL`, because the challenge is its hash.
QCoro::Task<ParloServer::SignedIn> ParloServer::finishSignIn(QString result, QString verifier,
                                                             SignInContext context,
                                                             CancelToken cancel) const
{
    QMap<QString, QString> fields = context.fields();
    // QMap::insert replaces an equal key, so these values would win over a context field of the
    // same name.
    fields.insert(QStringLiteral("result"), result);
    fields.insert(QStringLiteral("verifier"), verifier);
    return sendForRecord(*this, "POST", ServicePaths::relative(ServicePaths::authFinish),
                         std::nullopt, textObject(fields), std::move(cancel), &decoded<SignedIn>);
}

QCoro::Task<std::optional<QString>> ParloServer::sendSignInCode(QString email,
                                                                CancelToken cancel) const
{
    // Only a test server on this machine may hand the code back; from anywhere else the code
    // must come by e-mail.
    return sendForRecord(*this, "POST", ServicePaths::relative(ServicePaths::authEmailStart),
                         std::nullopt, Json {{"email", email}}, std::move(cancel),
                         isLoopback(baseURL) ? &localCodeOf : &ignoredLocalCode);
}

// The e-mail counterpart of `finishSignIn`: the address and the code take the place of result and
// verifier, and the answer is read in the same way.
QCoro::Task<ParloServer::SignedIn> ParloServer::finishEmailSignIn(QString email, QString code,
                                                                  SignInContext context,
                                                                  CancelToken cancel) const
{
    QMap<QString, QString> fields = context.fields();
    fields.insert(QStringLiteral("email"), email);
    fields.insert(QStringLiteral("code"), code);
    return sendForRecord(*this, "POST", ServicePaths::relative(ServicePaths::authEmailFinish),
                         std::nullopt, textObject(fields), std::move(cancel), &decoded<SignedIn>);
}

// ServerError

ParloServer::ServerError::ServerError(Kind kind, QString code, QString text)
    : m_kind(kind), m_code(std::move(code)), m_text(std::move(text))
{ }

// The constructor has no parameter for the reason, so it is added afterwards; an unreachable error
// keeps it empty.
ParloServer::ServerError ParloServer::ServerError::refused(QString code, QString message,
                                                           QString reason)
{
    ServerError error(Kind::refused, std::move(code), std::move(message));
    error.m_reason = std::move(reason);
    return error;
}

ParloServer::ServerError ParloServer::ServerError::unreachable(QString description)
{
    return ServerError(Kind::unreachable, {}, std::move(description));
}

QString ParloServer::ServerError::description() const
{
    // A refusal is already a full sentence from the service or from `refusal`. An unreachable
    // error holds just the cause and needs the words in front.
    if (m_kind == Kind::refused)
        return m_text;
    return QStringLiteral("Can't reach the %1 server: ").arg(Tessel::name) + m_text;
}

bool ParloServer::ServerError::operator==(const ServerError &other) const
{
    return m_kind == other.m_kind && m_code == other.m_code && m_text == other.m_text
        && m_reason == other.m_reason;
}

// Privacy

TesselSettings ParloServer::Privacy::merged(const TesselSettings &into) const
{
    // Works on a copy and moves towards the stricter choice: the service can turn the data sale
    // off here but never on.
    TesselSettings settings = into;
    if (doNotSell)
        settings.allowDataSale = false;
    // An unset local age takes the service's value, which may be unset too. A local yes gives way
    // to the service's no, while a local no stays even against a yes.
    if (!settings.eighteenOrOlder)
        settings.eighteenOrOlder = eighteenOrOlder;
    else if (*settings.eighteenOrOlder && eighteenOrOlder == false)
        settings.eighteenOrOlder = false;
    return settings;
}

// Tells whether the service's choices and the local ones disagree. This can hold even when
// `merged` would change nothing, for example with a local no and a yes on the service.
bool ParloServer::Privacy::differs(const TesselSettings &from) const
{
    // The two flags have opposite meanings, so equal values are a disagreement: both true means
    // "do not sell" here and "sale allowed" there.
    if (doNotSell == from.allowDataSale)
        return true;
    return eighteenOrOlder != from.eighteenOrOlder;
}

// Sign-in secret and context

QString SecureRandomError::description() const
{
    return QStringLiteral("The system's secure random source failed, so sign-in can't start. "
                          "Try again.");
}

// Fills the whole span or returns false. getrandom may deliver fewer bytes than asked for, so the
// loop goes on behind what it has: after 20 of 32 bytes it asks for 12 more at offset 20. An empty
// span succeeds at once.
bool ParloServer::SignInSecret::systemRandom(std::span<unsigned char> bytes)
{
    size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            // A signal interrupted the call before any byte was delivered, so the same range is
            // asked for again.
            if (errno == EINTR)
                continue;
            return false;
        }
        filled += size_t(got);
    }
    return true;
}

ParloServer::SignInSecret::SignInSecret() : SignInSecret(RandomSource(&systemRandom)) { }

ParloServer::SignInSecret::SignInSecret(const RandomSource &source)
{
    std::array<unsigned char, 32> bytes {};
    // Throwing from the constructor means that no secret made of the zeroed bytes can ever exist.
    if (!source(bytes))
        throw SecureRandomError();
    // The verifier is 64 hex characters, and the challenge is the hash of that text, not of the 32
    // raw bytes. Whoever compares the two has to hash the text as well.
    verifier = hex(bytes);
    challenge = Hashing::sha256(verifier);
}

QMap<QString, QString> ParloServer::SignInContext::fields() const
{
    QMap<QString, QString> fields;
    // Without a token the key is left out altogether instead of being sent empty.
    if (token)
        fields.insert(QStringLiteral("token"), *token);
    return fields;
}

// JSON

TESSEL_JSON_FIELDS(ParloServer::EmailPreferences, tips)
TESSEL_JSON_FIELDS(ParloServer::Privacy, doNotSell, eighteenOrOlder)
TESSEL_JSON_FIELDS(ParloServer::Status, email, name, emails, privacy)

void from_json(const Json &j, ParloServer::Providers &value)
{
    // All three flags are required, so an answer that lacks one is an error and isn't read as "not
    // offered".
    JsonCoding::requireObject(j, "Providers");
    value.apple = JsonCoding::required<bool>(j, "apple");
    value.google = JsonCoding::required<bool>(j, "google");
    value.email = JsonCoding::required<bool>(j, "email");
}

void from_json(const Json &j, ParloServer::SignedIn &value)
{
    JsonCoding::requireObject(j, "SignedIn");
    value.token = JsonCoding::required<QString>(j, "token");
    // A missing `created` counts as false, unlike a missing token, which makes the whole record
    // fail.
    value.created = JsonCoding::optional<bool>(j, "created").value_or(false);
    // The status fields lie beside `token` in the same object, not in one of their own, so the
    // whole of `j` is read a second time.
    value.status = j.get<ParloServer::Status>();
}
