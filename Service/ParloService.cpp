#include "ParloService.h"

#include "EmailAddress.h"
#include "ServiceJson.h"
#include "ServiceLogging.h"
#include "ServiceMailer.h"
#include "ServiceModel.h"
#include "ServiceSecrets.h"
#include "ServiceStore.h"
#include "SyncStamps.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QThreadPool>
#include <malloc.h>

namespace {

using Json = nlohmann::json;

// What a route takes as its body; the cap of each comes from the configuration's limits.
enum class Body { none, other, sync, completion, samples };

struct Route
{
    const char *path;
    const char *method;
    bool account; // needs a session token
    Body body;
};

constexpr Route routeTable[] = {
    {"/v1/health", "GET", false, Body::none},
    {"/v1/auth/providers", "GET", false, Body::none},
    {"/v1/auth/apple/start", "GET", false, Body::none},
    {"/v1/auth/google/start", "GET", false, Body::none},
    {"/v1/auth/finish", "POST", false, Body::other},
    {"/v1/auth/email/start", "POST", false, Body::other},
    {"/v1/auth/email/finish", "POST", false, Body::other},
    {"/v1/me", "GET", true, Body::none},
    {"/v1/me", "DELETE", true, Body::none},
    {"/v1/sessions/current", "DELETE", true, Body::none},
    {"/v1/email-preferences", "POST", true, Body::other},
    {"/v1/privacy", "POST", true, Body::other},
    {"/v1/active", "POST", true, Body::other},
    {"/v1/sync", "GET", true, Body::none},
    {"/v1/sync", "PUT", true, Body::sync},
    {"/v1/samples", "POST", true, Body::samples},
    {"/v1/complete", "POST", true, Body::completion},
};

// The route of a path and method; `pathKnown` tells a wrong method from an unknown path.
const Route *findRoute(const QString &path, const QByteArray &method, bool &pathKnown)
{
    const Route *found = nullptr;
    pathKnown = false;
    for (const Route &route : routeTable) {
        if (path == QLatin1String(route.path)) {
            pathKnown = true;
            if (method == route.method)
                found = &route;
        }
    }
    return found;
}

qint64 capOf(Body body, const ServiceLimits &limits)
{
    switch (body) {
    case Body::none:
        return 0;
    case Body::other:
        return limits.otherBodyBytes;
    case Body::sync:
        return limits.syncBodyBytes;
    case Body::completion:
        return limits.completionBodyBytes;
    case Body::samples:
        return limits.samplesBodyBytes;
    }
    return 0;
}

// What a request to `route` (none: an unknown one) may carry; never under the floor every
// request gets.
qint64 capFor(const Route *route, const ServiceLimits &limits)
{
    return std::max(route ? capOf(route->body, limits) : 0, ServiceLimits::minimumBodyBytes);
}

// A sync answer, {"version", "document" when there is one, "serverTime"}: the stored document
// is already JSON and can be megabytes, so it goes as read between a head and a tail, copied
// once into the answer.
std::vector<QByteArray> syncAnswer(qint64 version, QByteArray document, double serverTime)
{
    const QByteArray tail
        = ",\"serverTime\":" + QByteArray::fromStdString(Json(serverTime).dump()) + '}';
    QByteArray head = "{\"version\":" + QByteArray::number(version);
    if (document.isEmpty())
        return {head + tail};
    return {head + ",\"document\":", std::move(document), tail};
}

Json refusalBody(const QString &code, const QString &message)
{
    return Json {{"error", code.toStdString()}, {"message", message.toStdString()}};
}

const QString sessionEnded = QStringLiteral("Your session has ended. Sign in again.");

ParloService::Json storageUnavailable()
{
    return refusalBody(QStringLiteral("storage_unavailable"),
                       QStringLiteral("The Parlo service can't reach its database just now. Try "
                                      "again in a moment."));
}

QByteArray retryHeader(int seconds)
{
    return QByteArray::number(std::max(1, seconds));
}

int secondsFrom(qint64 ms)
{
    return int(std::max<qint64>(1, (ms + 999) / 1000));
}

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

std::string textOf(const Json &body, const char *key)
{
    const auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json statusJson(const ServiceStore::Account &account)
{
    Json status {{"email", account.email.toStdString()}, {"emails", {{"tips", account.tips}}}};
    if (!account.name.isEmpty())
        status["name"] = account.name.toStdString();
    if (account.doNotSell) {
        Json privacy {{"doNotSell", *account.doNotSell}};
        if (account.eighteenOrOlder)
            privacy["eighteenOrOlder"] = *account.eighteenOrOlder;
        status["privacy"] = privacy;
    }
    return status;
}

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

// One request being answered: what the handlers read of it, and the way back, which may be
// taken later (mail, formatting) unless the connection went away meanwhile.
class ParloService::Exchange
{
public:
    QByteArray method;
    QString path;
    QByteArray authorization;
    qint64 declaredLength = -1;
    QByteArray body;
    QString address;
    QElapsedTimer timer;
    std::shared_ptr<HttpServer::Exchange> transport;
    bool answered = false;

    void send(int status, const QByteArray &data, const QByteArray &type = "application/json",
              int retryAfter = 0)
    {
        send(status, std::vector<QByteArray> {data}, type, retryAfter);
    }
    // An answer written in parts, joined only where it is sent.
    void send(int status, std::vector<QByteArray> parts,
              const QByteArray &type = "application/json", int retryAfter = 0)
    {
        if (answered)
            return;
        answered = true;
        if (retryAfter > 0)
            HttpServer::answer(transport, status, std::move(parts), type,
                               {{"Retry-After", retryHeader(retryAfter)}});
        else
            HttpServer::answer(transport, status, std::move(parts), type);
    }
};

ParloService::ParloService(ServiceConfig config, Clock clock, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_clock(std::move(clock)),
      m_http(
          [this](const QByteArray &method, const QString &path) { return bodyCap(method, path); },
          this,
          [this](const std::shared_ptr<HttpServer::Exchange> &transport) { handle(transport); })
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    // Read before the store and the model take their copies of the configuration.
    m_filesProblem = m_config.loadNamedFiles();
    m_store = std::make_unique<ServiceStore>(m_config);
    m_model = new ServiceModel(m_config, this);
    m_http.setDoor([this](const ServiceRequest &request) { return admit(request); });
}

ParloService::~ParloService()
{
    m_http.stop();
}

QString ParloService::start()
{
    if (const QString problem = m_config.problem(); !problem.isEmpty())
        return problem;
    if (!m_filesProblem.isEmpty())
        return m_filesProblem;
    // A sync write frees buffers of a document's size: with the allocator's own threshold each
    // such free gave the memory back to the system and the next write took it again (a third
    // of a write's time). The heap keeps up to this much free memory instead, and the sweeper
    // of the HTTP layer hands what is left over back once a minute.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    const auto key = ServiceSecrets::loadCodeKey(m_config.codeKeyPath());
    if (const QString *error = std::get_if<QString>(&key))
        return *error;
    m_codeKey = std::get<QByteArray>(key);
    if (const QString error = m_store->open(); !error.isEmpty())
        return error;
    if (const QString error = m_store->checkCodeKey(ServiceSecrets::keyFingerprint(m_codeKey));
        !error.isEmpty())
        return error;
    HttpServer::Settings settings;
    settings.address = m_config.listenAddress;
    settings.port = m_config.port;
    settings.socketPath = m_config.socketPath;
    settings.ownerOnly = m_config.ownerOnly();
    settings.limits = m_config.limits;
    if (m_config.tls()) {
        settings.tlsCertificate = m_config.files.tlsCertificate;
        settings.tlsKey = m_config.files.tlsKey;
        const auto chain = QSslCertificate::fromData(settings.tlsCertificate, QSsl::Pem);
        QSslKey key(settings.tlsKey, QSsl::Rsa, QSsl::Pem);
        if (key.isNull())
            key = QSslKey(settings.tlsKey, QSsl::Ec, QSsl::Pem);
        if (chain.isEmpty() || key.isNull())
            return QStringLiteral("the TLS certificate or key is not PEM");
    }
    if (m_config.ownerOnly()) {
        QString error;
        m_ownerSecret = OwnerGuard::loadOrCreateSecret(m_config.dataFolder, error);
        if (m_ownerSecret.isEmpty())
            return error;
    }
    if (const QString error = m_http.start(settings); !error.isEmpty())
        return error;
    m_port = m_http.port();
    if (m_config.ownerOnly() && !m_config.socketPath.isEmpty())
        m_guard = std::make_unique<OwnerGuard>(m_ownerSecret, m_config.socketPath);
    else if (m_config.ownerOnly())
        m_guard = std::make_unique<OwnerGuard>(m_ownerSecret, m_port);
    m_door = m_guard.get();
    return {};
}

QString ParloService::baseURL() const
{
    if (!m_config.socketPath.isEmpty())
        return QStringLiteral("unix:") + m_config.socketPath;
    const QString host = m_config.listenAddress.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + m_config.listenAddress.toString() + QLatin1Char(']')
        : m_config.listenAddress.toString();
    return QStringLiteral("%1://%2:%3")
        .arg(m_config.tls() ? QStringLiteral("https") : QStringLiteral("http"), host)
        .arg(m_port);
}

void ParloService::setGeminiKey(const QString &key)
{
    m_model->setGeminiKey(key);
}

void ParloService::log(const Exchange &exchange, int status) const
{
    if (!m_config.verbose && status < 500)
        return;
    // Method, path and status only: never a header, a body, a token, a code or an address.
    qCInfo(lcService, "%s %s %d %lld ms", exchange.method.constData(),
           exchange.path.toUtf8().constData(), status,
           static_cast<long long>(exchange.timer.elapsed()));
}

void ParloService::stop()
{
    m_http.stopAccepting();
    const QDeadlineTimer deadline(qint64(m_config.limits.drainSeconds) * 1000);
    while (m_http.inFlight() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    m_http.stop();
    m_store.reset();
}

HttpServer::Verdict ParloService::admit(const ServiceRequest &request) const
{
    // A service that belongs to one user admits its owner only (and answers the challenge by
    // which the owner's application tells it from a program that took its port).
    if (!m_config.ownerOnly())
        return {};
    const OwnerGuard *guard = m_door.load();
    if (!guard)
        return {false, false, 503,
                QByteArray::fromStdString(
                    refusalBody(QStringLiteral("starting"),
                                QStringLiteral("The Parlo service is starting. Try again shortly."))
                        .dump())};
    OwnerGuard::Request facts;
    facts.method = request.method;
    facts.path = request.path;
    facts.peer = QHostAddress(request.peerAddress);
    facts.host = request.header("host").trimmed();
    facts.origin = request.header("origin");
    for (const auto &[name, value] : request.headers)
        if (name == "origin" && value.isEmpty())
            facts.origin = "(empty)";
    facts.contentType = request.header("content-type");
    facts.ownerProof = request.header("parlo-owner");
    facts.challenge = request.header("parlo-owner-challenge").trimmed();
    const OwnerGuard::Verdict verdict = guard->check(facts);
    if (!verdict.pass && m_config.verbose)
        qCInfo(lcService, "%s %s %d at the door", request.method.constData(),
               request.path.toUtf8().constData(), verdict.status);
    return {verdict.pass, verdict.proven, verdict.status,
            verdict.pass ? QByteArray() : QByteArray::fromStdString(verdict.body.dump())};
}

qint64 ParloService::bodyCap(const QByteArray &method, const QString &path) const
{
    bool pathKnown = false;
    const Route *found = findRoute(path, method, pathKnown);
    return capFor(found, m_config.limits);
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

    exchange->body = std::move(request.body);

    if (const char *html = page(exchange->path); html && exchange->method == "GET") {
        exchange->send(200, html, "text/html; charset=utf-8");
        log(*exchange, 200);
        return;
    }

    Answer answer;
    try {
        answer = route(exchange);
    } catch (const ServiceStore::Unavailable &) {
        answer = {503, storageUnavailable()};
        answer.retryAfter = m_store->retryAfterSeconds();
    } catch (const ServiceStore::Failure &failure) {
        qCWarning(lcService, "storage failure on %s: %s", exchange->path.toUtf8().constData(),
                  failure.what());
        answer = {500,
                  refusalBody(QStringLiteral("storage"),
                              QStringLiteral("The Parlo service could not read or store "
                                             "that. Try again."))};
    } catch (const std::exception &failure) {
        qCWarning(lcService, "failure on %s: %s", exchange->path.toUtf8().constData(),
                  failure.what());
        answer = {500,
                  refusalBody(QStringLiteral("internal"),
                              QStringLiteral("The Parlo service failed. Try again."))};
    }
    if (answer.later)
        return;
    if (!answer.raw.empty()) {
        exchange->send(answer.status, std::move(answer.raw));
        log(*exchange, answer.status);
        return;
    }
    exchange->send(answer.status, QByteArray::fromStdString(answer.body.dump()), "application/json",
                   answer.retryAfter);
    log(*exchange, answer.status);
}

ParloService::Answer ParloService::route(const std::shared_ptr<Exchange> &exchange)
{
    const QString &path = exchange->path;
    const QByteArray &method = exchange->method;

    bool pathKnown = false;
    const Route *found = findRoute(path, method, pathKnown);
    if (!pathKnown)
        return {404, refusalBody(QStringLiteral("not_found"), QStringLiteral("No such endpoint."))};
    if (!found)
        return {405,
                refusalBody(QStringLiteral("method_not_allowed"),
                            QStringLiteral("This endpoint does not take %1.")
                                .arg(QString::fromLatin1(method)))};

    const qint64 limit = capFor(found, m_config.limits);
    if (exchange->declaredLength > limit || exchange->body.size() > limit)
        return {413,
                refusalBody(QStringLiteral("too_large"),
                            QStringLiteral("The request is larger than this endpoint takes "
                                           "(%1 bytes at most).")
                                .arg(limit))};

    std::optional<ServiceStore::Account> account;
    QString tokenHash;
    if (found->account) {
        const QByteArray header = exchange->authorization;
        if (!header.startsWith("Bearer ") || header.size() <= 7)
            return {401, refusalBody(QStringLiteral("unauthorized"), sessionEnded)};
        tokenHash = ServiceSecrets::tokenHash(QString::fromUtf8(header.mid(7)));
        account = m_store->accountForToken(tokenHash, m_clock(),
                                           qint64(m_config.sessionIdleDays) * 24 * 3600 * 1000);
        if (!account)
            return {401, refusalBody(QStringLiteral("unauthorized"), sessionEnded)};
    }

    Json body = Json::object();
    if (found->body != Body::none) {
        ServiceJson::Parsed parsed = ServiceJson::parse(
            std::string_view(exchange->body.constData(), size_t(exchange->body.size())));
        if (parsed.tooDeep)
            return {400,
                    refusalBody(QStringLiteral("too_deep"),
                                QStringLiteral("The request body nests deeper than %1 "
                                               "levels.")
                                    .arg(ServiceJson::maxDepth))};
        if (!parsed.ok() || !parsed.value.is_object())
            return {400,
                    refusalBody(QStringLiteral("bad_request"),
                                QStringLiteral("The request body must be a JSON object."))};
        body = std::move(parsed.value);
    }

    if (path == QLatin1String("/v1/health"))
        return health();
    if (path == QLatin1String("/v1/auth/providers"))
        return {200, Json {{"apple", false}, {"google", false}, {"email", true}}};
    if (path.startsWith(QLatin1String("/v1/auth/"))
        && (path.endsWith(QLatin1String("/start")) || path == QLatin1String("/v1/auth/finish"))
        && path != QLatin1String("/v1/auth/email/start"))
        return {path.endsWith(QLatin1String("/start")) ? 404 : 400,
                refusalBody(QStringLiteral("provider_not_offered"),
                            QStringLiteral("This Parlo service signs in with an e-mailed code "
                                           "only."))};
    if (path == QLatin1String("/v1/auth/email/start"))
        return emailStart(exchange, body);
    if (path == QLatin1String("/v1/auth/email/finish"))
        return emailFinish(body);

    const qint64 id = account->id;
    if (path == QLatin1String("/v1/me")) {
        if (method == "GET")
            return {200, statusJson(*account)};
        m_store->deleteAccount(id);
        return {200, Json::object()};
    }
    if (path == QLatin1String("/v1/sessions/current")) {
        m_store->revokeSession(tokenHash);
        return {200, Json::object()};
    }
    if (path == QLatin1String("/v1/email-preferences")) {
        const auto tips = body.find("tips");
        if (tips == body.end() || !tips->is_boolean())
            return {400,
                    refusalBody(QStringLiteral("bad_request"),
                                QStringLiteral("\"tips\" must be true or false."))};
        m_store->setTips(id, tips->get<bool>());
        return {200, Json::object()};
    }
    if (path == QLatin1String("/v1/privacy")) {
        bool wrongType = false;
        const auto doNotSell = optionalBool(body, "doNotSell", wrongType);
        const auto adult = optionalBool(body, "eighteenOrOlder", wrongType);
        if (wrongType)
            return {400,
                    refusalBody(QStringLiteral("bad_request"),
                                QStringLiteral("\"doNotSell\" and \"eighteenOrOlder\" must "
                                               "be true or false."))};
        m_store->setPrivacy(id, doNotSell, adult);
        return {200, Json::object()};
    }
    if (path == QLatin1String("/v1/active"))
        return active(id, body);
    if (path == QLatin1String("/v1/sync")) {
        // Every answer carries the service's time, so that a machine whose clock is wrong can
        // stamp its edits in it.
        const double serverTime = double(m_clock()) / 1000.0;
        if (method == "GET") {
            ServiceStore::SyncState state = m_store->readSync(id);
            return {200, {}, syncAnswer(state.version, std::move(state.document), serverTime)};
        }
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
        SyncStamps::clampFuture(stored, serverTime);
        const std::string text = stored.dump();
        stored = Json();
        ServiceStore::SyncWrite write = m_store->writeSync(
            id, version->get<qint64>(), QByteArrayView(text.data(), qsizetype(text.size())));
        if (write.written)
            return {200, Json {{"serverTime", serverTime}, {"version", write.state.version}}};
        return {
            409, {}, syncAnswer(write.state.version, std::move(write.state.document), serverTime)};
    }
    if (path == QLatin1String("/v1/samples"))
        return samples(id, body);
    if (path == QLatin1String("/v1/complete"))
        return complete(exchange, body);
    return {404, refusalBody(QStringLiteral("not_found"), QStringLiteral("No such endpoint."))};
}

ParloService::Answer ParloService::health()
{
    // The model and the database, each on its own; the status is 200 only when both serve.
    const QString storage = m_store->check();
    Json status {{"ok", storage.isEmpty() && m_model->configured()},
                 {"model", m_model->name().toStdString()},
                 {"database", storage.isEmpty() ? "ok" : "unavailable"}};
    if (!storage.isEmpty()) {
        Json body = storageUnavailable();
        body.update(status);
        Answer answer {503, body};
        answer.retryAfter = m_store->retryAfterSeconds();
        return answer;
    }
    if (!m_model->configured()) {
        Json body = refusalBody(QStringLiteral("no_model"),
                                QStringLiteral("This Parlo service has no language model set "
                                               "up, so it can't format."));
        body.update(status);
        return {503, body};
    }
    return {200, status};
}

ParloService::Answer ParloService::active(qint64 account, const Json &body)
{
    // The day the client means: its own calendar day when it says so, else the service's (UTC).
    // A day more than one off the service's UTC day is no one's today.
    const QDate utcToday = QDateTime::fromMSecsSinceEpoch(m_clock(), Qt::UTC).date();
    QDate day = utcToday;
    if (const auto given = body.find("day"); given != body.end() && !given->is_null()) {
        static const QRegularExpression iso(QStringLiteral("^[0-9]{4}-[0-9]{2}-[0-9]{2}$"));
        const QString text
            = given->is_string() ? QString::fromStdString(given->get<std::string>()) : QString();
        day = iso.match(text).hasMatch() ? QDate::fromString(text, Qt::ISODate) : QDate();
        if (!day.isValid() || std::abs(day.daysTo(utcToday)) > 1)
            return {400,
                    refusalBody(QStringLiteral("bad_request"),
                                QStringLiteral("\"day\" must be today's date as "
                                               "YYYY-MM-DD."))};
    }
    m_store->markActive(account, day.toString(Qt::ISODate));
    return {200, Json::object()};
}

ParloService::Answer ParloService::samples(qint64 account, const Json &body)
{
    const auto samples = body.find("samples");
    if (samples == body.end() || !samples->is_array())
        return {400,
                refusalBody(QStringLiteral("bad_request"),
                            QStringLiteral("\"samples\" must be a list."))};
    if (samples->size() > size_t(samplesPerRequest))
        return {
            413,
            refusalBody(
                QStringLiteral("too_large"),
                QStringLiteral("At most %1 samples go in one request.").arg(samplesPerRequest))};
    std::vector<QByteArray> kept;
    for (const Json &sample : *samples) {
        if (!sample.is_object() || !sample.contains("kind") || !sample["kind"].is_string())
            return {400,
                    refusalBody(QStringLiteral("bad_request"),
                                QStringLiteral("Each sample must be an object with "
                                               "\"kind\"."))};
        QByteArray text = QByteArray::fromStdString(sample.dump());
        // Refused whole, so the client does not take the batch as delivered.
        if (text.size() > sampleBytes)
            return {
                413,
                refusalBody(QStringLiteral("sample_too_large"),
                            QStringLiteral("A sample is larger than %1 bytes.").arg(sampleBytes))};
        kept.push_back(std::move(text));
    }
    const int stored = m_store->addSamples(account, kept, m_clock(), m_config.samplesPerAccount);
    return {200, Json {{"stored", stored}}};
}

ParloService::Answer ParloService::emailStart(const std::shared_ptr<Exchange> &exchange,
                                              const Json &body)
{
    const auto normal = EmailAddress::normalize(QString::fromStdString(textOf(body, "email")));
    if (const QString *problem = std::get_if<QString>(&normal))
        return {400, refusalBody(QStringLiteral("invalid_email"), *problem)};
    const EmailAddress::Normal email = std::get<EmailAddress::Normal>(normal);
    if (!m_config.handsBackCodes() && !m_config.mailsCodes())
        return {503,
                refusalBody(QStringLiteral("no_mail"),
                            QStringLiteral("This Parlo service cannot send e-mail."))};

    const qint64 now = m_clock();
    const ServiceStore::CodeReservation reservation
        = m_store->reserveCode(email.key, exchange->address, now,
                               {m_config.codesPerEmailPerHour, m_config.codesPerAddressPerHour});
    if (reservation.kind != ServiceStore::CodeReservation::Kind::reserved) {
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
    const QString hash = ServiceSecrets::codeHash(m_codeKey, salt, email.key, code);
    const qint64 expires = now + qint64(m_config.codeValiditySeconds) * 1000;
    if (m_config.handsBackCodes()) {
        m_store->confirmCode(reservation.request, email.key, salt, hash, expires);
        return {200, Json {{"localCode", code.toStdString()}}};
    }

    // libcurl blocks: the mail goes out on a pool thread and the answer follows it. The request
    // counts against the limits while the mail is on its way, and only if the mail server takes
    // it; the code is good from then on.
    QPointer<ParloService> self(this);
    const ServiceConfig config = m_config;
    const qint64 request = reservation.request;
    QThreadPool::globalInstance()->start([self, exchange, config, email, code, salt, hash, expires,
                                          request] {
        const QString error = ServiceMailer::sendCode(config, email.mailbox, code);
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(), [self, exchange, error, email, salt, hash, expires, request] {
                int status = 200;
                Json answer = Json::object();
                int retryAfter = 0;
                try {
                    if (error.isEmpty()) {
                        self->m_store->confirmCode(request, email.key, salt, hash, expires);
                    } else {
                        qCWarning(lcService, "a sign-in code was not mailed: %s",
                                  error.toUtf8().constData());
                        self->m_store->releaseCode(request);
                        status = 502;
                        answer = refusalBody(QStringLiteral("mail_failed"),
                                             QStringLiteral("The code could not be e-mailed. Try "
                                                            "again later."));
                    }
                } catch (const ServiceStore::Unavailable &) {
                    status = 503;
                    answer = storageUnavailable();
                    retryAfter = self->m_store->retryAfterSeconds();
                } catch (const ServiceStore::Failure &failure) {
                    qCWarning(lcService, "storage failure after mailing a code: %s",
                              failure.what());
                    status = 500;
                    answer = refusalBody(QStringLiteral("storage"),
                                         QStringLiteral("The Parlo service could not read or store "
                                                        "that. Try again."));
                }
                exchange->send(status, QByteArray::fromStdString(answer.dump()), "application/json",
                               retryAfter);
                self->log(*exchange, status);
            });
    });
    return {0, {}, {}, true};
}

ParloService::Answer ParloService::emailFinish(const Json &body)
{
    const auto normal = EmailAddress::normalize(QString::fromStdString(textOf(body, "email")));
    if (const QString *problem = std::get_if<QString>(&normal))
        return {400, refusalBody(QStringLiteral("invalid_email"), *problem)};
    const EmailAddress::Normal email = std::get<EmailAddress::Normal>(normal);
    const QString code = QString::fromStdString(textOf(body, "code")).trimmed();
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    if (!sixDigits.match(code).hasMatch())
        return {400,
                refusalBody(QStringLiteral("invalid_code"),
                            QStringLiteral("Enter the six-digit code from the e-mail."))};
    std::optional<QString> oldTokenHash;
    if (const auto token = body.find("token"); token != body.end() && token->is_string())
        oldTokenHash = ServiceSecrets::tokenHash(QString::fromStdString(token->get<std::string>()));
    const QString token = ServiceSecrets::newToken();
    ServiceStore::SignedIn signedIn;
    const auto hash = [&](const QString &salt) {
        return ServiceSecrets::codeHash(m_codeKey, salt, email.key, code);
    };
    switch (m_store->finishCode(email.key, QString::fromStdString(textOf(body, "email")).trimmed(),
                                code, hash, m_clock(), m_config.codeTries, oldTokenHash,
                                ServiceSecrets::tokenHash(token), signedIn)) {
    case ServiceStore::CodeCheck::right: {
        Json answer = statusJson(signedIn.account);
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
    case ServiceStore::CodeCheck::none:
        break;
    }
    return {400,
            refusalBody(QStringLiteral("no_code"),
                        QStringLiteral("No code is waiting for this address. Ask for a new "
                                       "one."))};
}

ParloService::Answer ParloService::complete(const std::shared_ptr<Exchange> &exchange,
                                            const Json &body)
{
    const auto request = body.find("request");
    if (request == body.end() || !request->is_object())
        return {400,
                refusalBody(QStringLiteral("bad_request"),
                            QStringLiteral("A completion needs \"request\"."))};
    QPointer<ParloService> self(this);
    m_model->complete(*request, [self, exchange](ServiceModel::Outcome outcome) {
        exchange->send(outcome.status, QByteArray::fromStdString(outcome.body.dump()),
                       "application/json", outcome.retryAfter);
        if (self)
            self->log(*exchange, outcome.status);
    });
    return {0, {}, {}, true};
}
