#include "BuiltInService.h"

#include "Support/Json.h"
#include "Support/ServiceAddress.h"
#include "Tessel.h"

#include <QMessageAuthenticationCode>
#include <cerrno>
#include <mutex>
#include <sys/random.h>

namespace BuiltInService {

namespace {

std::mutex guard;
std::optional<Endpoint> published;
QString publishedProblem;

QByteArray hmac(const QByteArray &secret, const QByteArray &text)
{
    return QMessageAuthenticationCode::hash(text, secret, QCryptographicHash::Sha256).toHex();
}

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
    if (!socketPath.isEmpty())
        return "unix:" + socketPath.toUtf8();
    return baseURL.host().toUtf8() + ':' + QByteArray::number(baseURL.port(80));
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
    if (const auto endpoint = endpointFor(url))
        return QStringLiteral("built-in ")
            + QString::fromLatin1(
                   QCryptographicHash::hash(endpoint->secret, QCryptographicHash::Sha256)
                       .toHex()
                       .left(16));
    return url
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment
                  | QUrl::RemoveUserInfo)
        .toString();
}

QByteArray newNonce()
{
    QByteArray bytes(16, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, size_t(bytes.size() - filled), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {}; // no weaker source stands in
        filled += got;
    }
    return bytes.toHex();
}

QByteArray requestProof(const QByteArray &secret, qint64 seconds, const QByteArray &nonce)
{
    const QByteArray stamp = QByteArray::number(seconds) + '.' + nonce;
    return stamp + '.' + hmac(secret, QByteArrayLiteral("parlo-owner-request\n") + stamp);
}

QByteArray serviceProof(const QByteArray &secret, const QByteArray &nonce,
                        const QByteArray &address)
{
    return hmac(secret, QByteArrayLiteral("parlo-owner-service\n") + address + '\n' + nonce);
}

bool sameProof(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool answerProves(const QByteArray &body, const QByteArray &secret, const QByteArray &nonce,
                  const QByteArray &address)
{
    const auto json = JsonCoding::tryDecode(body);
    if (!json || !json->is_object())
        return false;
    const auto proof = json->find("proof");
    return proof != json->end() && proof->is_string()
        && sameProof(QByteArray::fromStdString(proof->get<std::string>()),
                     serviceProof(secret, nonce, address));
}

} // namespace BuiltInService
