#include "ParloService.h"

#include "ServiceMailer.h"
#include "ServiceModel.h"
#include "ServiceLogging.h"
#include "ServiceSecrets.h"
#include "ServiceStore.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QThreadPool>

namespace {

using Json = nlohmann::json;

QByteArray methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    case QHttpServerRequest::Method::Head:
        return "HEAD";
    default:
        return "OTHER";
    }
}

Json refusalBody(const QString &code, const QString &message)
{
    return Json {{"error", code.toStdString()}, {"message", message.toStdString()}};
}

const QString sessionEnded = QStringLiteral("Your session has ended. Sign in again.");

bool validEmail(const QString &email)
{
    static const QRegularExpression shape(
        QStringLiteral("^[^\\s@<>,;:\"()\\[\\]\\\\]+@[^\\s@<>,;:\"()\\[\\]\\\\]+\\.[^\\s@<>,;:\"()"
                       "\\[\\]\\\\.]+$"));
    return email.size() <= 254 && shape.match(email).hasMatch();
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
    std::unique_ptr<QHttpServerResponder> responder;
    QPointer<QTcpSocket> socket;
    bool answered = false;

    void send(int status, const QByteArray &data, const QByteArray &type = "application/json")
    {
        if (answered)
            return;
        answered = true;
        if (!socket)
            return;
        responder->write(data,
                         {{"Content-Type", type},
                          {"Cache-Control", "no-store"},
                          {"X-Content-Type-Options", "nosniff"}},
                         QHttpServerResponder::StatusCode(status));
    }
};

ParloService::ParloService(ServiceConfig config, Clock clock, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
    m_store = std::make_unique<ServiceStore>(m_config);
    m_model = new ServiceModel(m_config, this);
    m_server.setMissingHandler(
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            handle(request, std::move(responder));
        });
}

ParloService::~ParloService() = default;

QString ParloService::start()
{
    if (const QString problem = m_config.problem(); !problem.isEmpty())
        return problem;
    if (const QString error = m_store->open(); !error.isEmpty())
        return error;
    if (!m_config.loopbackOnly()) {
        QFile certificateFile(m_config.tlsCertificate);
        QFile keyFile(m_config.tlsKey);
        if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read the TLS certificate or key");
        const auto chain = QSslCertificate::fromData(certificateFile.readAll(), QSsl::Pem);
        QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);
        if (key.isNull()) {
            keyFile.seek(0);
            key = QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem);
        }
        if (chain.isEmpty() || key.isNull())
            return QStringLiteral("the TLS certificate or key is not PEM");
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain(chain);
        tls.setPrivateKey(key);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        m_server.sslSetup(tls);
    }
    m_port = m_server.listen(m_config.listenAddress, m_config.port);
    if (m_port == 0)
        return QStringLiteral("cannot listen on %1 port %2 (in use?)")
            .arg(m_config.listenAddress.toString())
            .arg(m_config.port);
    return {};
}

QString ParloService::baseURL() const
{
    const QString host = m_config.listenAddress.protocol() == QAbstractSocket::IPv6Protocol
        ? QLatin1Char('[') + m_config.listenAddress.toString() + QLatin1Char(']')
        : m_config.listenAddress.toString();
    return QStringLiteral("%1://%2:%3")
        .arg(m_config.loopbackOnly() ? QStringLiteral("http") : QStringLiteral("https"), host)
        .arg(m_port);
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

void ParloService::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    auto exchange = std::make_shared<Exchange>();
    exchange->timer.start();
    exchange->method = methodName(request.method());
    exchange->path = request.url().path();
    exchange->body = request.body();
    exchange->address = request.remoteAddress().toString();
    for (const auto &[name, value] : request.headers()) {
        if (name.compare("Authorization", Qt::CaseInsensitive) == 0)
            exchange->authorization = value;
        else if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
            exchange->declaredLength = value.trimmed().toLongLong();
    }
    exchange->socket = responder.socket();
    exchange->responder = std::make_unique<QHttpServerResponder>(std::move(responder));

    if (const char *html = page(exchange->path); html && exchange->method == "GET") {
        exchange->send(200, html, "text/html; charset=utf-8");
        log(*exchange, 200);
        return;
    }

    Answer answer;
    try {
        answer = route(exchange);
    } catch (const ServiceStore::Failure &failure) {
        qCWarning(lcService, "storage failure on %s: %s", exchange->path.toUtf8().constData(),
                  failure.what());
        answer = {500, refusalBody(QStringLiteral("storage"),
                                   QStringLiteral("The Parlo service could not read or store "
                                                  "that. Try again."))};
    } catch (const std::exception &failure) {
        qCWarning(lcService, "failure on %s: %s", exchange->path.toUtf8().constData(),
                  failure.what());
        answer = {500, refusalBody(QStringLiteral("internal"),
                                   QStringLiteral("The Parlo service failed. Try again."))};
    }
    if (answer.later)
        return;
    if (!answer.raw.isEmpty()) {
        exchange->send(answer.status, answer.raw);
        log(*exchange, answer.status);
        return;
    }
    exchange->send(answer.status, QByteArray::fromStdString(answer.body.dump()));
    log(*exchange, answer.status);
}

ParloService::Answer ParloService::route(const std::shared_ptr<Exchange> &exchange)
{
    const QString &path = exchange->path;
    const QByteArray &method = exchange->method;

    struct Route
    {
        const char *path;
        const char *method;
        bool account; // needs a session token
        qint64 limit; // largest body
    };
    static const Route routes[] = {
        {"/v1/health", "GET", false, 0},
        {"/v1/auth/providers", "GET", false, 0},
        {"/v1/auth/apple/start", "GET", false, 0},
        {"/v1/auth/google/start", "GET", false, 0},
        {"/v1/auth/finish", "POST", false, otherBodyBytes},
        {"/v1/auth/email/start", "POST", false, otherBodyBytes},
        {"/v1/auth/email/finish", "POST", false, otherBodyBytes},
        {"/v1/me", "GET", true, 0},
        {"/v1/me", "DELETE", true, 0},
        {"/v1/sessions/current", "DELETE", true, 0},
        {"/v1/email-preferences", "POST", true, otherBodyBytes},
        {"/v1/privacy", "POST", true, otherBodyBytes},
        {"/v1/active", "POST", true, otherBodyBytes},
        {"/v1/sync", "GET", true, 0},
        {"/v1/sync", "PUT", true, syncBodyBytes},
        {"/v1/samples", "POST", true, samplesBodyBytes},
        {"/v1/complete", "POST", true, completionBodyBytes},
    };
    const Route *found = nullptr;
    bool pathKnown = false;
    for (const Route &route : routes) {
        if (path == QLatin1String(route.path)) {
            pathKnown = true;
            if (method == route.method)
                found = &route;
        }
    }
    if (!pathKnown)
        return {404, refusalBody(QStringLiteral("not_found"), QStringLiteral("No such endpoint."))};
    if (!found)
        return {405, refusalBody(QStringLiteral("method_not_allowed"),
                                 QStringLiteral("This endpoint does not take %1.")
                                     .arg(QString::fromLatin1(method)))};

    const qint64 limit = std::max(found->limit, qint64(1024));
    if (exchange->declaredLength > limit || exchange->body.size() > limit)
        return {413, refusalBody(QStringLiteral("too_large"),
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
        account = m_store->accountForToken(tokenHash);
        if (!account)
            return {401, refusalBody(QStringLiteral("unauthorized"), sessionEnded)};
    }

    Json body = Json::object();
    if (found->limit > 0) {
        body = Json::parse(exchange->body.constData(),
                           exchange->body.constData() + exchange->body.size(), nullptr, false);
        if (body.is_discarded() || !body.is_object())
            return {400, refusalBody(QStringLiteral("bad_request"),
                                     QStringLiteral("The request body must be a JSON object."))};
    }

    if (path == QLatin1String("/v1/health")) {
        if (!m_model->configured())
            return {503, refusalBody(QStringLiteral("no_model"),
                                     QStringLiteral("This Parlo service has no language model set "
                                                    "up, so it can't format."))};
        return {200, Json {{"ok", true}, {"model", m_model->name().toStdString()}}};
    }
    if (path == QLatin1String("/v1/auth/providers"))
        return {200, Json {{"apple", false}, {"google", false}, {"email", true}}};
    if (path.startsWith(QLatin1String("/v1/auth/")) && (path.endsWith(QLatin1String("/start"))
                                                        || path == QLatin1String("/v1/auth/finish"))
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
            return {400, refusalBody(QStringLiteral("bad_request"),
                                     QStringLiteral("\"tips\" must be true or false."))};
        m_store->setTips(id, tips->get<bool>());
        return {200, Json::object()};
    }
    if (path == QLatin1String("/v1/privacy")) {
        bool wrongType = false;
        const auto doNotSell = optionalBool(body, "doNotSell", wrongType);
        const auto adult = optionalBool(body, "eighteenOrOlder", wrongType);
        if (wrongType)
            return {400, refusalBody(QStringLiteral("bad_request"),
                                     QStringLiteral("\"doNotSell\" and \"eighteenOrOlder\" must "
                                                    "be true or false."))};
        m_store->setPrivacy(id, doNotSell, adult);
        return {200, Json::object()};
    }
    if (path == QLatin1String("/v1/active")) {
        m_store->markActive(id, QDateTime::fromMSecsSinceEpoch(m_clock(), Qt::UTC)
                                    .date()
                                    .toString(Qt::ISODate));
        return {200, Json::object()};
    }
    if (path == QLatin1String("/v1/sync")) {
        if (method == "GET") {
            const ServiceStore::SyncState state = m_store->readSync(id);
            std::string text = "{\"version\":" + std::to_string(state.version);
            if (!state.document.isEmpty())
                text += ",\"document\":" + state.document.toStdString();
            return {200, {}, QByteArray::fromStdString(text + "}")};
        }
        const auto version = body.find("version");
        const auto document = body.find("document");
        if (version == body.end() || !version->is_number_integer() || document == body.end()
            || !document->is_object())
            return {400, refusalBody(QStringLiteral("bad_request"),
                                     QStringLiteral("A sync write needs a document and a "
                                                    "version."))};
        const ServiceStore::SyncWrite write = m_store->writeSync(
            id, version->get<qint64>(), QByteArray::fromStdString(document->dump()));
        if (write.written)
            return {200, Json {{"version", write.state.version}}};
        std::string text = "{\"version\":" + std::to_string(write.state.version);
        if (!write.state.document.isEmpty())
            text += ",\"document\":" + write.state.document.toStdString();
        return {409, {}, QByteArray::fromStdString(text + "}")};
    }
    if (path == QLatin1String("/v1/samples")) {
        const auto samples = body.find("samples");
        if (samples == body.end() || !samples->is_array())
            return {400, refusalBody(QStringLiteral("bad_request"),
                                     QStringLiteral("\"samples\" must be a list."))};
        if (samples->size() > size_t(samplesPerRequest))
            return {413, refusalBody(QStringLiteral("too_large"),
                                     QStringLiteral("At most %1 samples go in one request.")
                                         .arg(samplesPerRequest))};
        std::vector<QByteArray> kept;
        for (const Json &sample : *samples) {
            if (!sample.is_object() || !sample.contains("kind") || !sample["kind"].is_string())
                return {400, refusalBody(QStringLiteral("bad_request"),
                                         QStringLiteral("Each sample must be an object with "
                                                        "\"kind\"."))};
            QByteArray text = QByteArray::fromStdString(sample.dump());
            if (text.size() > sampleBytes)
                continue; // a sample too large to keep is dropped, the rest are kept
            kept.push_back(std::move(text));
        }
        const int stored = m_store->addSamples(id, kept, m_clock(), m_config.samplesPerAccount);
        return {200, Json {{"stored", stored}}};
    }
    if (path == QLatin1String("/v1/complete"))
        return complete(exchange, body);
    return {404, refusalBody(QStringLiteral("not_found"), QStringLiteral("No such endpoint."))};
}

ParloService::Answer ParloService::emailStart(const std::shared_ptr<Exchange> &exchange,
                                              const Json &body)
{
    const QString email = QString::fromStdString(textOf(body, "email")).trimmed();
    if (!validEmail(email))
        return {400, refusalBody(QStringLiteral("invalid_email"),
                                 QStringLiteral("Enter a valid e-mail address."))};
    const QString code = ServiceSecrets::newCode();
    const QString salt = ServiceSecrets::newSalt();
    const qint64 now = m_clock();
    const ServiceStore::CodeStart started = m_store->startCode(
        email, exchange->address, salt, ServiceSecrets::codeHash(salt, email, code), now,
        now + qint64(m_config.codeValiditySeconds) * 1000, m_config.codesPerEmailPerHour,
        m_config.codesPerAddressPerHour);
    if (started != ServiceStore::CodeStart::sent)
        return {429, refusalBody(QStringLiteral("too_many_codes"),
                                 QStringLiteral("Too many codes were asked for. Wait an hour and "
                                                "try again."))};
    if (m_config.handsBackCodes())
        return {200, Json {{"localCode", code.toStdString()}}};
    if (!m_config.mailsCodes())
        return {503, refusalBody(QStringLiteral("no_mail"),
                                 QStringLiteral("This Parlo service cannot send e-mail."))};

    // libcurl blocks: the mail goes out on a pool thread and the answer follows it.
    QPointer<ParloService> self(this);
    const ServiceConfig config = m_config;
    QThreadPool::globalInstance()->start([self, exchange, config, email, code] {
        const QString error = ServiceMailer::sendCode(config, email, code);
        if (!self)
            return;
        QMetaObject::invokeMethod(self.data(), [self, exchange, error] {
            if (!error.isEmpty()) {
                qCWarning(lcService, "a sign-in code was not mailed: %s",
                          error.toUtf8().constData());
                exchange->send(502, QByteArray::fromStdString(
                                        refusalBody(QStringLiteral("mail_failed"),
                                                    QStringLiteral("The code could not be "
                                                                   "e-mailed. Try again later."))
                                            .dump()));
                self->log(*exchange, 502);
                return;
            }
            exchange->send(200, "{}");
            self->log(*exchange, 200);
        });
    });
    return {0, {}, {}, true};
}

ParloService::Answer ParloService::emailFinish(const Json &body)
{
    const QString email = QString::fromStdString(textOf(body, "email")).trimmed();
    const QString code = QString::fromStdString(textOf(body, "code")).trimmed();
    if (!validEmail(email))
        return {400, refusalBody(QStringLiteral("invalid_email"),
                                 QStringLiteral("Enter a valid e-mail address."))};
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    if (!sixDigits.match(code).hasMatch())
        return {400, refusalBody(QStringLiteral("invalid_code"),
                                 QStringLiteral("Enter the six-digit code from the e-mail."))};
    std::optional<QString> oldTokenHash;
    if (const auto token = body.find("token"); token != body.end() && token->is_string())
        oldTokenHash = ServiceSecrets::tokenHash(QString::fromStdString(token->get<std::string>()));
    const QString token = ServiceSecrets::newToken();
    ServiceStore::SignedIn signedIn;
    switch (m_store->finishCode(email, code, m_clock(), m_config.codeTries, oldTokenHash,
                                ServiceSecrets::tokenHash(token), signedIn)) {
    case ServiceStore::CodeCheck::right: {
        Json answer = statusJson(signedIn.account);
        answer["token"] = token.toStdString();
        answer["created"] = signedIn.created;
        return {200, answer};
    }
    case ServiceStore::CodeCheck::wrong:
        return {400, refusalBody(QStringLiteral("invalid_code"),
                                 QStringLiteral("That code is not right. Check the e-mail and "
                                                "try again."))};
    case ServiceStore::CodeCheck::expired:
        return {400, refusalBody(QStringLiteral("code_expired"),
                                 QStringLiteral("That code has expired. Ask for a new one."))};
    case ServiceStore::CodeCheck::exhausted:
        return {400, refusalBody(QStringLiteral("too_many_tries"),
                                 QStringLiteral("That code was tried too often. Ask for a new "
                                                "one."))};
    case ServiceStore::CodeCheck::none:
        break;
    }
    return {400, refusalBody(QStringLiteral("no_code"),
                             QStringLiteral("No code is waiting for this address. Ask for a new "
                                            "one."))};
}

ParloService::Answer ParloService::complete(const std::shared_ptr<Exchange> &exchange,
                                            const Json &body)
{
    const auto request = body.find("request");
    if (request == body.end() || !request->is_object())
        return {400, refusalBody(QStringLiteral("bad_request"),
                                 QStringLiteral("A completion needs \"request\"."))};
    QPointer<ParloService> self(this);
    m_model->complete(*request, [self, exchange](ServiceModel::Outcome outcome) {
        exchange->send(outcome.status, QByteArray::fromStdString(outcome.body.dump()));
        if (self)
            self->log(*exchange, outcome.status);
    });
    return {0, {}, {}, true};
}
