/*
 * Carries a request from the HTTP server to a single answer. handle builds an exchange and answers
 * the fixed pages itself; the rest goes through dispatch to check, which returns a refusal at once
 * or passes the exchange on and returns nothing. A long body goes to a parser thread, which comes
 * back through dispatch; a request that passes goes to a store worker, which ends in finish.
 * Account requests take two worker steps, one queued by session and one by account. The shared
 * exchange carries the body, the token hash and the parsed JSON between these threads.
 */
#include "ParloServiceParts.h"

#include "ServiceJson.h"
#include "ServiceLogging.h"
#include "ServiceModel.h"
#include "ServiceRoutes.h"
#include "ServiceSecrets.h"
#include "Shared/ServicePaths.h"
#include "SyncStamps.h"

// Each request from its head to its answer: the body cap of its route, the pages, the checks
// every endpoint shares (method, size, session, body) and the endpoint it goes to.

using namespace ParloServiceParts;
using ServiceRoutes::Body;
using ServiceRoutes::Route;

namespace {

// A sync answer, {"version", "document" when there is one, "serverTime"}: the stored document
// is already JSON and can be megabytes, so it goes as read between a head and a tail, copied
// once into the answer.
std::vector<QByteArray> syncAnswer(qint64 version, QByteArray document, double serverTime)
{
    // The tail opens with a comma because a version always stands before it. Version 7, no
    // document and time 12.5 give {"version":7,"serverTime":12.5}.
    const QByteArray tail
        = ",\"serverTime\":" + QByteArray::fromStdString(Json(serverTime).dump()) + '}';
    QByteArray head = "{\"version\":" + QByteArray::number(version);
    // An empty document means there is none: the member is left out, since a key with nothing
    // after its colon would not be JSON.
    if (document.isEmpty())
        return {head + tail};
    // QByteArray shares its data, so filling the vector copies no document bytes.
    return {head + ",\"document\":", std::move(document), tail};
}

// Tells three cases apart: a boolean is returned, a missing or null member gives nothing, and
// another type gives nothing and sets wrongType. The flag is never cleared here, so one flag can
// serve several calls; the caller must start it at false.
std::optional<bool> optionalBool(const Json &body, const char *key, bool &wrongType)
{
    const auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return std::nullopt;
    if (!it->is_boolean()) {
        wrongType = true;
        return std::nullopt;
    }
    return it->get<bool>();
}

// Matches the whole path exactly and returns null for others, which lets handle go on to the
// routes. The text is a string literal, so the pointer stays good for as long as the program runs.
const char *page(const QString &path)
{
    if (path == QLatin1String("/privacy"))
        return "<!doctype html><meta charset=utf-8><title>Parlo privacy</title>"
               "<h1>Privacy</h1><p>This Parlo service keeps your account's e-mail address, your "
               "synced words, snippets, corrections and preferences, and, only when you share "
               "them and said you are 18 or older, samples of your dictations. It sells "
               "nothing. Deleting your account in Parlo's settings removes all of it.</p>";
    if (path == QLatin1String("/terms"))
        return "<!doctype html><meta charset=utf-8><title>Parlo terms</title>"
               "<h1>Terms</h1><p>This Parlo service is run by whoever started it; on your own "
               "computer, that is you. It comes with no warranty.</p>";
    return nullptr;
}

} // namespace

// Uses the same lookup and the same limits as check, so the cap given here and the 413 given there
// agree. The lookup may find no route, and the null then goes on to ServiceRoutes::bodyCap.
qint64 ParloService::bodyCap(const QByteArray &method, const QString &path) const
{
    bool pathKnown = false;
    const Route *found = ServiceRoutes::find(path, method, pathKnown);
    return ServiceRoutes::bodyCap(found, m_config.limits);
}

void ParloService::handle(const std::shared_ptr<HttpServer::Exchange> &transport)
{
    ServiceRequest &request = HttpServer::request(transport);
    auto exchange = std::make_shared<Exchange>();
    exchange->timer.start();
    exchange->method = request.method;
    exchange->path = request.path;
    exchange->address = request.peerAddress;
    exchange->authorization = request.header("authorization");
    exchange->declaredLength = request.declaredLength;
    exchange->transport = transport;

    // Moved, not copied: from here the exchange alone holds the text, so clearing its body later
    // really frees the memory.
    exchange->body = std::move(request.body);

    if (exchange->path == QLatin1String("*")) {
        // OPTIONS * (the framing check lets no other method name it): what the service takes.
        exchange->answered = true;
        // This answer goes past exchange->send because it carries an Allow header, so the exchange
        // is marked as answered by hand.
        HttpServer::answer(transport, 200, "{}", "application/json",
                           {{"Allow", "GET, POST, PUT, DELETE, OPTIONS"}});
        log(*exchange, 200);
        return;
    }
    // Only GET gets the page; another method on the same path goes on to dispatch and is judged by
    // the route table.
    if (const char *html = page(exchange->path); html && exchange->method == "GET") {
        exchange->send(200, html, "text/html; charset=utf-8");
        log(*exchange, 200);
        return;
    }

    dispatch(exchange);
}

// Runs once for most requests and twice for one whose body was parsed aside: first from handle,
// then from the call parseAside queues. Both times check starts again from its top.
void ParloService::dispatch(const std::shared_ptr<Exchange> &exchange)
{
    std::optional<Answer> answer;
    try {
        answer = check(exchange);
    } catch (const std::exception &failure) {
        qCWarning(lcService, "failure on %s: %s",
                  ServiceLogging::escaped(exchange->path).constData(), failure.what());
        // The cause goes to the log only; the client gets the general failure text.
        answer = Answer {500, internalFailure()};
    }
    // No answer here means that another thread now owes it. Sending something as well would answer
    // the request twice.
    if (answer)
        finish(exchange, std::move(*answer));
}

// The common end of requests that went through dispatch, called on whichever thread has the
// answer. An answer marked later sends and logs nothing, because the task that was started calls
// finish again with the real one.
void ParloService::finish(const std::shared_ptr<Exchange> &exchange, Answer answer) const
{
    if (answer.later)
        return;
    // Raw pieces take the place of the JSON body, which is left empty in such answers and must not
    // be written out.
    if (!answer.raw.empty()) {
        exchange->send(answer.status, std::move(answer.raw));
        log(*exchange, answer.status);
        return;
    }
    exchange->send(answer.status, QByteArray::fromStdString(answer.body.dump()), "application/json",
                   answer.retryAfter);
    log(*exchange, answer.status);
}

// Runs work on a store worker and turns what it throws into an answer, so that the request is
// still answered and the exception does not leave the worker's task. The first handler that
// matches is taken, so the store's own failures must stand before std::exception.
ParloService::Answer ParloService::guarded(ServiceStore &store, const Exchange &exchange,
                                           const std::function<Answer()> &work) const
{
    try {
        return work();
    } catch (const ServiceStore::Unavailable &) {
        // The store itself says how long to wait, and finish hands that on with the 503.
        Answer answer {503, storageUnavailable()};
        answer.retryAfter = store.retryAfterSeconds();
        return answer;
    } catch (const ServiceStore::Failure &failure) {
        qCWarning(lcService, "storage failure on %s: %s",
                  ServiceLogging::escaped(exchange.path).constData(), failure.what());
        return {500,
                refusalBody(QStringLiteral("storage"),
                            QStringLiteral("The Parlo service could not read or store "
                                           "that. Try again."))};
    } catch (const std::exception &failure) {
        qCWarning(lcService, "failure on %s: %s",
                  ServiceLogging::escaped(exchange.path).constData(), failure.what());
        return {500, internalFailure()};
    }
}

// Parses a long body away from the service's thread and then queues dispatch back onto it. The
// lambda holds the exchange, so the text stays alive while it is read.
void ParloService::parseAside(const std::shared_ptr<Exchange> &exchange)
{
    m_parsers.start([this, exchange] {
        // A view, not a copy: the body may be cleared only after the parse has ended.
        const std::string_view text(exchange->body.constData(), size_t(exchange->body.size()));
        // The memory the parse will take is worked out from the text and asked for first. If it is
        // not granted, nothing is parsed.
        if (HttpServer::holdMore(exchange->transport, ServiceJson::parseCost(text))) {
            exchange->parsed = ServiceJson::parse(text);
            // Parsed, the text is no longer needed.
            exchange->body = QByteArray();
        } else {
            // Only noted here; check turns it into a 503 on the second pass, so refusals keep to
            // one path.
            exchange->parseRefused = true;
        }
        // Needed after both outcomes, since no one else would go on with the request. The
        // exchange's fields are set before the call is queued, so the second pass sees them.
        QMetaObject::invokeMethod(this, [this, exchange] { dispatch(exchange); });
    });
}

// Tests path, method, size, session header and body in that order, and the first failure decides
// the answer. It returns nothing once the exchange has been passed on. A body parsed aside brings
// the request through here twice, so each step before the body must be harmless to repeat.
std::optional<ParloService::Answer> ParloService::check(const std::shared_ptr<Exchange> &exchange)
{
    const QString &path = exchange->path;
    const QByteArray &method = exchange->method;

    bool pathKnown = false;
    // Two results are needed: an unknown path is a 404, while a known path without a route for
    // this method is a 405.
    const Route *found = ServiceRoutes::find(path, method, pathKnown);
    if (!pathKnown)
        return Answer {
            404, refusalBody(QStringLiteral("not_found"), QStringLiteral("No such endpoint."))};
    if (!found)
        return Answer {405,
                       refusalBody(QStringLiteral("method_not_allowed"),
                                   QStringLiteral("This endpoint does not take %1.")
                                       .arg(QString::fromLatin1(method)))};

    // Both the declared length and the bytes held are compared, as either alone may be over. A
    // body of exactly the limit passes. On a second pass the parsed text is gone and counts as
    // zero.
    const qint64 limit = ServiceRoutes::bodyCap(found, m_config.limits);
    if (exchange->declaredLength > limit || exchange->body.size() > limit)
        return Answer {413,
                       refusalBody(QStringLiteral("too_large"),
                                   QStringLiteral("The request is larger than this endpoint takes "
                                                  "(%1 bytes at most).")
                                       .arg(limit))};

    if (found->account) {
        const QByteArray header = exchange->authorization;
        // "Bearer " is seven characters long, so a header of that size or less holds no token.
        // "Bearer abc" leaves "abc" after mid(7).
        if (!header.startsWith("Bearer ") || header.size() <= 7)
            return Answer {401, sessionRefusal()};
        // Only the hash goes further: the session queue, the lookup and the sign-out all work with
        // it.
        exchange->tokenHash = ServiceSecrets::tokenHash(QString::fromUtf8(header.mid(7)));
    }

    if (found->body != Body::none) {
        // Must stand before the size test below: after a refusal the text is still there and
        // unparsed, so the request would be sent to the parser threads again and again.
        if (exchange->parseRefused) {
            Answer busy {503,
                         refusalBody(QStringLiteral("busy"),
                                     QStringLiteral("The Parlo service is busy. Try again in a "
                                                    "moment."))};
            busy.retryAfter = 5;
            return busy;
        }
        // Short bodies are parsed right here. The test for a parsed result keeps the second pass
        // from going aside once more.
        if (!exchange->parsed && exchange->body.size() > inlineParseBytes) {
            parseAside(exchange);
            return std::nullopt;
        }
        ServiceJson::Parsed parsed = exchange->parsed
            ? std::move(*exchange->parsed)
            : ServiceJson::parse(
                std::string_view(exchange->body.constData(), size_t(exchange->body.size())));
        // Both sources are dropped, so the exchange keeps the content only once, in json.
        exchange->parsed.reset();
        exchange->body = QByteArray();
        // Tested before the general case so that the client learns the real reason.
        if (parsed.tooDeep)
            return Answer {400,
                           refusalBody(QStringLiteral("too_deep"),
                                       QStringLiteral("The request body nests deeper than %1 "
                                                      "levels.")
                                           .arg(ServiceJson::maxDepth))};
        // Valid JSON such as [1] or "x" is refused too: the endpoints look members up by name and
        // rely on an object.
        if (!parsed.ok() || !parsed.value.is_object())
            return Answer {400,
                           refusalBody(QStringLiteral("bad_request"),
                                       QStringLiteral("The request body must be a JSON object."))};
        exchange->json = std::move(parsed.value);
    }
    exchange->route = found;

    // Copied onto the exchange because health is answered later on a store worker.
    if (path == QLatin1String(ServicePaths::health)) {
        // The model belongs to this thread.
        exchange->modelConfigured = m_model->configured();
        exchange->modelName = m_model->name();
    }
    if (!found->account) {
        // No session has to be found, so one step is enough. The captured exchange keeps alive the
        // path and JSON that route refers to.
        m_workers.post({}, [this, exchange](ServiceStore &store) {
            finish(exchange, guarded(store, *exchange, [&] { return route(store, exchange); }));
        });
        return std::nullopt;
    }
    // The session is found first, in its own order; the account's work then waits for the
    // account's earlier requests, whichever session sent them.
    m_workers.post(QLatin1String("session:") + exchange->tokenHash,
                   [this, exchange](ServiceStore &store) { serveAccount(store, exchange); });
    return std::nullopt;
}

// Finds the account behind the token, then queues the real work under the account. A request
// without a valid session ends here and never enters an account's queue.
void ParloService::serveAccount(ServiceStore &store, const std::shared_ptr<Exchange> &exchange)
{
    // Widened before multiplying: 30 days are 2,592,000,000 ms, more than a 32-bit int can hold.
    const qint64 idleMs = qint64(m_config.sessionIdleDays) * 24 * 3600 * 1000;
    std::optional<ServiceStore::Account> account;
    // The result matters only when no account was found. If the store throws, account stays empty
    // and guarded's 500 or 503 is what goes out.
    Answer answer = guarded(store, *exchange, [&] {
        const qint64 now = m_clock();
        account = store.accountForToken(exchange->tokenHash, now, idleMs);
        if (account)
            return Answer {};
        // Asked with the same time and idle limit as the lookup, so both judge the session at the
        // same moment.
        return Answer {401,
                       sessionRefusal(store.endedSessionReason(exchange->tokenHash, now, idleMs))};
    });
    if (!account) {
        finish(exchange, std::move(answer));
        return;
    }
    // The id is copied into the task, because the local account is gone by the time it runs.
    m_workers.post(QStringLiteral("account:%1").arg(account->id),
                   [this, exchange, id = account->id](ServiceStore &store) {
                       finish(exchange, guarded(store, *exchange, [&] {
                                  return accountRoute(store, exchange, id);
                              }));
                   });
}

// Answers the endpoints that need no account. It runs inside guarded, so it may let the store's
// exceptions pass.
ParloService::Answer ParloService::route(ServiceStore &store,
                                         const std::shared_ptr<Exchange> &exchange)
{
    const QString &path = exchange->path;
    const Json &body = exchange->json;
    if (path == QLatin1String(ServicePaths::health))
        return health(store, *exchange);
    if (path == QLatin1String(ServicePaths::authProviders))
        return {200, Json {{"apple", false}, {"google", false}, {"email", true}}};
    // Catches sign-in ways other than e-mail: a start path gives 404 and the shared finish path
    // 400. The e-mail start path is excluded by name so that it reaches its own branch below.
    if (path.startsWith(QLatin1String(ServicePaths::authPrefix))
        && (path.endsWith(QLatin1String(ServicePaths::authStartSuffix))
            || path == QLatin1String(ServicePaths::authFinish))
        && path != QLatin1String(ServicePaths::authEmailStart))
        return {path.endsWith(QLatin1String(ServicePaths::authStartSuffix)) ? 404 : 400,
                refusalBody(QStringLiteral("provider_not_offered"),
                            QStringLiteral("This Parlo service signs in with an e-mailed code "
                                           "only."))};
    if (path == QLatin1String(ServicePaths::authEmailStart))
        return emailStart(store, exchange, body);
    if (path == QLatin1String(ServicePaths::authEmailFinish))
        return emailFinish(store, body);
    // check has already refused unknown paths, so this is for one the route table knows and no
    // branch above takes.
    return {404, refusalBody(QStringLiteral("not_found"), QStringLiteral("No such endpoint."))};
}

// Runs in the account's queue, one step after the session was checked, so the account may have
// gone in between. The id comes from the session lookup, not from the request. The body is not
// const because sync moves the document out of it.
ParloService::Answer ParloService::accountRoute(ServiceStore &store,
                                                const std::shared_ptr<Exchange> &exchange,
                                                qint64 id)
{
    const QString &path = exchange->path;
    const QByteArray &method = exchange->method;
    Json &body = exchange->json;
    if (path == QLatin1String(ServicePaths::me)) {
        if (method == "GET") {
            // Read now, after the account's earlier requests.
            const auto account = store.accountById(id);
            // Deleted by a request of another session just before.
            if (!account)
                return {401, sessionRefusal(accountDeleted)};
            return {200, statusJson(*account)};
        }
        // Reached by every method except GET that the route table allows on this path, so a
        // further method there needs its own branch first.
        store.deleteAccount(id, m_clock(), qint64(m_config.sessionIdleDays) * 24 * 3600 * 1000);
        return {200, Json::object()};
    }
    if (path == QLatin1String(ServicePaths::currentSession)) {
        store.revokeSession(exchange->tokenHash);
        return {200, Json::object()};
    }
    if (path == QLatin1String(ServicePaths::emailPreferences)) {
        const auto tips = body.find("tips");
        // A missing value, null or a number such as 1 is refused, and nothing is stored.
        if (tips == body.end() || !tips->is_boolean())
            return {400,
                    refusalBody(QStringLiteral("bad_request"),
                                QStringLiteral("\"tips\" must be true or false."))};
        store.setTips(id, tips->get<bool>());
        return {200, Json::object()};
    }
    if (path == QLatin1String(ServicePaths::privacy)) {
        bool wrongType = false;
        // Both members are read before the flag is tested, so one refusal covers either.
        // {"doNotSell": true} alone reaches the store as true and an empty second value.
        const auto doNotSell = optionalBool(body, "doNotSell", wrongType);
        const auto adult = optionalBool(body, "eighteenOrOlder", wrongType);
        if (wrongType)
            return {400,
                    refusalBody(QStringLiteral("bad_request"),
                                QStringLiteral("\"doNotSell\" and \"eighteenOrOlder\" must "
                                               "be true or false."))};
        store.setPrivacy(id, doNotSell, adult);
        return {200, Json::object()};
    }
    if (path == QLatin1String(ServicePaths::active))
        return active(store, id, body);
    if (path == QLatin1String(ServicePaths::sync))
        return sync(store, id, method, body);
    if (path == QLatin1String(ServicePaths::samples))
        return samples(store, id, body);
    if (path == QLatin1String(ServicePaths::complete))
        return complete(exchange, body);
    return {404, refusalBody(QStringLiteral("not_found"), QStringLiteral("No such endpoint."))};
}

// GET returns the stored state; another method writes, on the condition of the version the client
// names. Reads and refused writes go out as raw pieces, a successful write as ordinary JSON. The
// time is in seconds: a clock of 1500 ms gives 1.5.
ParloService::Answer ParloService::sync(ServiceStore &store, qint64 account,
                                        const QByteArray &method, Json &body)
{
    // Every answer carries the service's time, so that a machine whose clock is wrong can
    // stamp its edits in it.
    const double serverTime = double(m_clock()) / 1000.0;
    if (method == "GET") {
        ServiceStore::SyncState state = store.readSync(account);
        return {200, {}, syncAnswer(state.version, std::move(state.document), serverTime)};
    }
    // The version must be a JSON integer: 3 passes, while 3.0 and "3" are refused.
    const auto version = body.find("version");
    const auto document = body.find("document");
    if (version == body.end() || !version->is_number_integer() || document == body.end()
        || !document->is_object())
        return {400,
                refusalBody(QStringLiteral("bad_request"),
                            QStringLiteral("A sync write needs a document and a "
                                           "version."))};
    // Taken out of the request, not copied, and written out once.
    Json stored = std::move(*document);
    // Done before the text is written out, so the store gets the adjusted stamps, measured against
    // the same time the answer carries.
    SyncStamps::clampFuture(stored, serverTime);
    const std::string text = stored.dump();
    // Frees the tree before the write, as the text now holds everything. The version iterator
    // stays valid: moving the document out left its member in place.
    stored = Json();
    ServiceStore::SyncWrite write = store.writeSync(
        account, version->get<qint64>(), QByteArrayView(text.data(), qsizetype(text.size())));
    // A refused write returns the stored version and document with the 409, so the client has the
    // newer state without another read.
    if (write.written)
        return {200, Json {{"serverTime", serverTime}, {"version", write.state.version}}};
    return {409, {}, syncAnswer(write.state.version, std::move(write.state.document), serverTime)};
}
