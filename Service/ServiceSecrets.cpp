#include "ServiceSecrets.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/random.h>

namespace ServiceSecrets {

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    int filled = 0;
    while (filled < count) {
        const ssize_t got = getrandom(bytes.data() + filled, size_t(count - filled), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::runtime_error("the system's secure random source failed");
        }
        filled += int(got);
    }
    return bytes;
}

QString newToken()
{
    return QStringLiteral("pst_")
        + QString::fromLatin1(randomBytes(32).toBase64(QByteArray::Base64UrlEncoding
                                                       | QByteArray::OmitTrailingEquals));
}

QString newCode()
{
    // Rejection sampling: only values below the largest multiple of 10^6 are used.
    constexpr quint32 range = 1000000;
    constexpr quint32 limit = quint32(0xFFFFFFFFu / range * range);
    for (;;) {
        const QByteArray bytes = randomBytes(4);
        quint32 value = 0;
        std::memcpy(&value, bytes.constData(), 4);
        if (value < limit)
            return QStringLiteral("%1").arg(value % range, 6, 10, QLatin1Char('0'));
    }
}

QString tokenHash(const QString &token)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString newSalt()
{
    return QString::fromLatin1(randomBytes(16).toHex());
}

QString codeHash(const QString &salt, const QString &email, const QString &code)
{
    return QString::fromLatin1(QMessageAuthenticationCode::hash(
                                   (email.toLower() + QLatin1Char(':') + code).toUtf8(),
                                   QByteArray::fromHex(salt.toLatin1()), QCryptographicHash::Sha256)
                                   .toHex());
}

bool sameSecret(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    if (x.size() != y.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

} // namespace ServiceSecrets
