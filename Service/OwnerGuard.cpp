#include "OwnerGuard.h"

#include "ServiceSecrets.h"
#include "Shared/OwnerProof.h"
#include "Shared/ServicePaths.h"

#include <QDateTime>
#include <QHash>
#include <algorithm>
#include <mutex>

namespace {

using Json = nlohmann::json;

OwnerGuard::Verdict refuse(int status, const char *code, const char *message)
{
    return {false, false, status, Json {{"error", code}, {"message", message}}};
}

// Kinds of body a web page may send to any site without asking first.
bool crossSiteType(const QByteArray &contentType)
{
    const QByteArray type = contentType.split(';').first().trimmed().toLower();
    return type == "text/plain" || type == "application/x-www-form-urlencoded"
        || type == "multipart/form-data";
}

bool hexText(const QByteArray &text, int minimum, int maximum)
{
    if (text.size() < minimum || text.size() > maximum)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

} // namespace

// Proofs taken within the window: each is let in once.
struct OwnerGuard::Seen
{
    std::mutex mutex;
    QHash<QByteArray, qint64> until; // the proof's nonce, and when it expires
    qint64 pruned = 0;

    // True the first time `nonce` is offered; forgets nonces whose window has passed.
    bool takeOnce(const QByteArray &nonce, qint64 expires, qint64 now)
    {
        const std::lock_guard lock(mutex);
        if (now != pruned) {
            pruned = now;
            until.removeIf([now](const auto &entry) { return entry.value() < now; });
        }
        if (std::size_t(until.size()) >= rememberedProofs || until.contains(nonce))
            return false;
        until.insert(nonce, expires);
        return true;
    }
};

OwnerGuard::OwnerGuard(QByteArray secret, quint16 port, Clock clock)
    : m_secret(std::move(secret)), m_port(port),
      m_address(OwnerProof::networkAddress("127.0.0.1", port)), m_clock(std::move(clock)),
      m_seen(std::make_shared<Seen>())
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentSecsSinceEpoch(); };
}

OwnerGuard::OwnerGuard(QByteArray secret, const QString &socketPath, Clock clock)
    : m_secret(std::move(secret)), m_onSocket(true),
      m_address(OwnerProof::socketAddress(socketPath)), m_clock(std::move(clock)),
      m_seen(std::make_shared<Seen>())
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentSecsSinceEpoch(); };
}

bool OwnerGuard::ownHost(const QByteArray &host) const
{
    // A name of this computer, with this service's port or none: a page reaches the service
    // through a name of its own (rebinding), never through these.
    const QByteArray port = ':' + QByteArray::number(m_port);
    for (const char *name : {"127.0.0.1", "localhost", "[::1]"})
        if (host.compare(QByteArray(name) + port, Qt::CaseInsensitive) == 0
            || host.compare(QByteArray(name), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

bool OwnerGuard::provenOwner(const QByteArray &proof) const
{
    const QList<QByteArray> parts = proof.trimmed().split('.');
    if (parts.size() != 3 || !hexText(parts[1], 16, 64) || !hexText(parts[2], 64, 64))
        return false;
    // Seconds since 1970 as plain digits, few enough that no sum or difference below overflows.
    const QByteArray &stamp = parts[0];
    if (stamp.isEmpty() || stamp.size() > 12
        || !std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const qint64 seconds = stamp.toLongLong();
    const qint64 now = m_clock();
    if (seconds > now + proofWindowSeconds || seconds < now - proofWindowSeconds)
        return false;
    if (!OwnerProof::same(OwnerProof::requestProof(m_secret, seconds, parts[1]), proof.trimmed()))
        return false;
    // A proof seen once is spent: a copy of a request, sent again, is refused.
    return m_seen->takeOnce(parts[1], seconds + proofWindowSeconds, now);
}

OwnerGuard::Verdict OwnerGuard::check(const Request &request) const
{
    // A request from elsewhere, or one a page sent through a name that resolves here.
    // On a socket no page and no other computer can reach the service: no name to check.
    if (!m_onSocket && (!request.peer.isLoopback() || !ownHost(request.host)))
        return refuse(421, "foreign_host", "This Parlo service answers only its own address.");
    if (!request.origin.isEmpty() || crossSiteType(request.contentType))
        return refuse(403, "browser_request",
                      "This Parlo service belongs to one user's Parlo and takes no requests "
                      "from web pages.");
    if (request.path == QLatin1String(ServicePaths::owner) && request.method == "GET") {
        if (!hexText(request.challenge, 16, 64))
            return refuse(400, "bad_request", "Send a challenge of 16 to 64 hex digits.");
        return {
            false, false, 200,
            Json {
                {"proof",
                 OwnerProof::serviceProof(m_secret, request.challenge, m_address).toStdString()}}};
    }
    // The service's own pages hold nothing of anyone's: a browser may show them.
    if (request.method == "GET"
        && (request.path == QLatin1String("/privacy") || request.path == QLatin1String("/terms")))
        return {true, false, 200, {}};
    if (!provenOwner(request.ownerProof))
        return refuse(403, "not_owner",
                      "This Parlo service belongs to another user of this computer.");
    return {true, true, 200, {}};
}

QByteArray OwnerGuard::loadOrCreateSecret(const QString &folder, QString &error)
{
    const QString path = OwnerProof::secretPath(folder);
    auto text = ServiceSecrets::loadOrCreatePrivateFile(path, QStringLiteral("the owner secret"));
    if (const auto *problem = std::get_if<QString>(&text)) {
        error = *problem;
        return {};
    }
    QByteArray secret = std::get<QByteArray>(std::move(text));
    if (!OwnerProof::isSecret(secret)) {
        error = QStringLiteral("%1 does not hold an owner secret").arg(path);
        return {};
    }
    return secret;
}
