/*
 * Holds the process-wide endpoint of the built-in service, with the sentence on why it is absent,
 * and decides which addresses belong to it. One mutex guards both values, and they are handed out
 * as copies, so comparing and hashing happen outside the lock. endpointFor is the common test:
 * identity and isUnprovenLocalDefault build on it.
 */
#include "BuiltInService.h"

#include "Support/Json.h"
#include "Support/ServiceAddress.h"
#include "Tessel.h"

#include <QCryptographicHash>
#include <mutex>

namespace BuiltInService {

namespace {

std::mutex guard;
std::optional<Endpoint> published;
QString publishedProblem;

// A port left out counts as -1, so an address that spells out port 80 does not match one that
// omits it.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

} // namespace

void publish(std::optional<Endpoint> endpoint)
{
    const std::lock_guard lock(guard);
    published = std::move(endpoint);
}

std::optional<Endpoint> current()
{
    const std::lock_guard lock(guard);
    return published;
}

void setProblem(const QString &sentence)
{
    const std::lock_guard lock(guard);
    publishedProblem = sentence;
}

QString problem()
{
    const std::lock_guard lock(guard);
    return publishedProblem;
}

QByteArray Endpoint::address() const
{
    // The socket path takes precedence; without one the address is the host and port, with 80
    // where the URL names none.
    if (!socketPath.isEmpty())
        return OwnerProof::socketAddress(socketPath);
    return OwnerProof::networkAddress(baseURL.host().toUtf8(), quint16(baseURL.port(80)));
}

bool isDefaultLocal()
{
    const QUrl &fixed = Tessel::defaultServerURL();
    return fixed.scheme() == QLatin1String("http") && ServiceAddress::isLoopback(fixed);
}

std::optional<Endpoint> endpointFor(const QUrl &url)
{
    const std::optional<Endpoint> endpoint = current();
    if (endpoint && sameOrigin(endpoint->baseURL, url))
        return endpoint;
    return std::nullopt;
}

bool isUnprovenLocalDefault(const QUrl &url)
{
    return isDefaultLocal() && sameOrigin(url, Tessel::defaultServerURL()) && !endpointFor(url);
}

QString identity(const QUrl &url)
{
    // The first 16 hex digits of the hash tell services apart without putting the secret itself
    // into the identity.
    if (const auto endpoint = endpointFor(url))
        return QStringLiteral("built-in ")
            + QString::fromLatin1(
                   QCryptographicHash::hash(endpoint->secret, QCryptographicHash::Sha256)
                       .toHex()
                       .left(16));
    // Everything after the origin is dropped, so different paths on one server give the same
    // identity.
    return url
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                  | QUrl::RemoveUserInfo)
        .toString();
}

bool answerProves(const QByteArray &body, const QByteArray &secret, const QByteArray &nonce,
                  const QByteArray &address)
{
    const auto json = JsonCoding::tryDecode(body);
    if (!json || !json->is_object())
        return false;
    // The type is tested before get, which throws on a value that is not a string. A malformed
    // body proves nothing.
    const auto proof = json->find("proof");
    return proof != json->end() && proof->is_string()
        && OwnerProof::same(QByteArray::fromStdString(proof->get<std::string>()),
                            serviceProof(secret, nonce, address));
}

} // namespace BuiltInService
