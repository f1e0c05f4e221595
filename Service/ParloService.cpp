#include "ParloServiceParts.h"
#include "Shared/OwnerProof.h"

#include "ServiceLogging.h"
#include "ServiceModel.h"
#include "ServiceRoutes.h"
#include "ServiceSecrets.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSslCertificate>
#include <QSslKey>
#include <malloc.h>

// Starting and stopping the service, and the door every request passes first.

using ParloServiceParts::Json;
using ParloServiceParts::refusalBody;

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
    m_http.setAccountCheck([this](const ServiceRequest &request,
                                  std::function<void(const HttpServer::Verdict &)> done) {
        proveAccount(request, std::move(done));
    });
    m_parsers.setMaxThreadCount(2);
}

ParloService::~ParloService()
{
    m_http.stop();
    stopWork();
}

void ParloService::stopWork()
{
    m_mailStop = true;
    m_mailers.waitForDone();
    m_workers.stop();
    m_parsers.waitForDone();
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
    // Bodies arrive on the HTTP threads and are parsed on others: with an arena per thread,
    // memory one freed could not serve the other, and the peak was what each held at its most.
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
    if (const QString error = loadCodeKey(); !error.isEmpty())
        return error;
    if (const QString error = m_workers.start(m_config, storeThreads); !error.isEmpty())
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

QString ParloService::loadCodeKey()
{
    // A key file the operator named is made only for a database whose codes no key hashes yet:
    // a missing one is otherwise a wrong path, and a new key would lock out every code stored.
    const bool named = !m_config.codeKeyFile.isEmpty();
    auto key = ServiceSecrets::loadCodeKey(m_config.codeKeyPath(), !named);
    if (const QString *error = std::get_if<QString>(&key))
        return *error;
    if (const QString error = m_store->open(); !error.isEmpty())
        return error;
    if (std::get<QByteArray>(key).isEmpty()) {
        const auto hashed = m_store->hasCodeKey();
        if (const QString *error = std::get_if<QString>(&hashed))
            return *error;
        if (std::get<bool>(hashed)) {
            m_configurationProblem = true;
            return QStringLiteral("the code key file %1 is missing, and this database's sign-in "
                                  "codes are hashed under a key already: give --code-key-file "
                                  "the file the services sharing this database use")
                .arg(m_config.codeKeyFile);
        }
        key = ServiceSecrets::loadCodeKey(m_config.codeKeyPath());
        if (const QString *error = std::get_if<QString>(&key))
            return *error;
    }
    m_codeKey = std::get<QByteArray>(key);
    bool otherKey = false;
    const QString error
        = m_store->checkCodeKey(ServiceSecrets::keyFingerprint(m_codeKey), &otherKey);
    m_configurationProblem = otherKey;
    return error;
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
    qCInfo(lcService, "%s %s %d %lld ms", ServiceLogging::escaped(exchange.method).constData(),
           ServiceLogging::escaped(exchange.path).constData(), status,
           static_cast<long long>(exchange.timer.elapsed()));
}

void ParloService::proveAccount(const ServiceRequest &request,
                                std::function<void(const HttpServer::Verdict &)> done)
{
    const auto refused = [](int status, const Json &body) {
        return HttpServer::Verdict {false, false, status, QByteArray::fromStdString(body.dump())};
    };
    const QByteArray header = request.header("authorization");
    if (!header.startsWith("Bearer ") || header.size() <= 7) {
        done(refused(401, ParloServiceParts::sessionRefusal()));
        return;
    }
    const QString tokenHash = ServiceSecrets::tokenHash(QString::fromUtf8(header.mid(7)));
    // In the session's order, as its requests are served.
    m_workers.post(QLatin1String("session:") + tokenHash,
                   [this, tokenHash, refused, done = std::move(done)](ServiceStore &store) {
                       try {
                           const qint64 now = m_clock();
                           const qint64 idleMs
                               = qint64(m_config.sessionIdleDays) * 24 * 3600 * 1000;
                           const auto account = store.accountForToken(tokenHash, now, idleMs);
                           if (!account) {
                               done(refused(401,
                                            ParloServiceParts::sessionRefusal(
                                                store.endedSessionReason(tokenHash, now, idleMs))));
                               return;
                           }
                           HttpServer::Verdict proven;
                           proven.account = account->id; // its bodies take its share
                           done(proven);
                       } catch (const ServiceStore::Unavailable &) {
                           done(refused(503, ParloServiceParts::storageUnavailable()));
                       } catch (const std::exception &failure) {
                           qCWarning(lcService, "failure proving an account: %s", failure.what());
                           done(refused(500, ParloServiceParts::internalFailure()));
                       }
                   });
}

void ParloService::stop()
{
    m_http.stopAccepting();
    const QDeadlineTimer deadline(qint64(m_config.limits.drainSeconds) * 1000);
    while (m_http.inFlight() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    m_http.stop();
    stopWork();
    m_store.reset();
}

HttpServer::Verdict ParloService::admit(const ServiceRequest &request) const
{
    // A service that belongs to one user admits its owner only (and answers the challenge by
    // which the owner's application tells it from a program that took its port).
    if (!m_config.ownerOnly()) {
        // Public: a body is held only for a proven account, or from the anonymous share.
        HttpServer::Verdict verdict;
        bool pathKnown = false;
        const ServiceRoutes::Route *route
            = ServiceRoutes::find(request.path, request.method, pathKnown);
        verdict.budget = route && route->account ? HttpServer::Verdict::Budget::afterAccount
                                                 : HttpServer::Verdict::Budget::anonymous;
        return verdict;
    }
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
    facts.ownerProof = request.header(OwnerProof::requestHeader);
    facts.challenge = request.header(OwnerProof::challengeHeader).trimmed();
    const OwnerGuard::Verdict verdict = guard->check(facts);
    if (!verdict.pass && m_config.verbose)
        qCInfo(lcService, "%s %s %d at the door",
               ServiceLogging::escaped(request.method).constData(),
               ServiceLogging::escaped(request.path).constData(), verdict.status);
    return {verdict.pass, verdict.proven, verdict.status,
            verdict.pass ? QByteArray() : QByteArray::fromStdString(verdict.body.dump())};
}
