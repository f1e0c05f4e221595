/*
 * Makes the keyed hashes by which two local processes show that they hold the same secret, and
 * reads that secret from disk. Both proofs go through one HMAC-SHA256 helper, each with its own
 * prefix line before the text, so a proof of one kind cannot pass as the other. The functions
 * share no state, and a failure comes back as empty bytes or an error sentence.
 */
#include "Shared/OwnerProof.h"

#include "Shared/SafeFile.h"

#include <QMessageAuthenticationCode>
#include <algorithm>
#include <cerrno>
#include <sys/random.h>

namespace OwnerProof {

namespace {

QByteArray hmac(const QByteArray &secret, const QByteArray &text)
{
    return QMessageAuthenticationCode::hash(text, secret, QCryptographicHash::Sha256).toHex();
}

} // namespace

QByteArray newNonce()
{
    QByteArray bytes(16, Qt::Uninitialized);
    qsizetype filled = 0;
    // The source may be interrupted by a signal or give fewer bytes than asked; the next round
    // goes on at `filled`.
    while (filled < bytes.size()) {
        const ssize_t got = ::getrandom(bytes.data() + filled, size_t(bytes.size() - filled), 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Bytes filled only in part are dropped, as the rest is uninitialized memory.
        if (got <= 0)
            return {};
        filled += got;
    }
    return bytes.toHex();
}

QByteArray requestProof(const QByteArray &secret, qint64 seconds, const QByteArray &nonce)
{
    // The stamp is both sent and hashed: 100 and "ab" give "100.ab.", then the hash.
    const QByteArray stamp = QByteArray::number(seconds) + '.' + nonce;
    return stamp + '.' + hmac(secret, QByteArrayLiteral("parlo-owner-request\n") + stamp);
}

QByteArray serviceProof(const QByteArray &secret, const QByteArray &nonce,
                        const QByteArray &address)
{
    return hmac(secret, QByteArrayLiteral("parlo-owner-service\n") + address + '\n' + nonce);
}

QByteArray socketAddress(const QString &path)
{
    return "unix:" + path.toUtf8();
}

QByteArray networkAddress(const QByteArray &host, quint16 port)
{
    return host + ':' + QByteArray::number(port);
}

bool same(const QByteArray &a, const QByteArray &b)
{
    // A differing length is told at once; only the position of a difference is hidden.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool isSecret(const QByteArray &text)
{
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

QString secretPath(const QString &folder)
{
    return folder + QLatin1Char('/') + QLatin1String(secretFileName);
}

Secret readSecret(const QString &folder)
{
    const QString path = secretPath(folder);
    const SafeFile::Read read
        = SafeFile::read(path, QStringLiteral("the owner secret"),
                         {secretFileBytes, false, SafeFile::Holder::userAlone});
    if (!read.ok())
        return {{}, read.error, read.missing};
    // A newline at the end is allowed: 65 bytes become the 64 digits.
    const QByteArray text = read.data.trimmed();
    if (!isSecret(text))
        return {{}, QStringLiteral("%1 does not hold an owner secret").arg(path), false};
    return {text, {}, false};
}

} // namespace OwnerProof
