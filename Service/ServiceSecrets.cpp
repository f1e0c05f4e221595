/*
 * Makes, stores and compares the service's secrets. Tokens, codes, salts and new key files all
 * draw on randomBytes, which throws rather than return fewer bytes than asked. The hashing
 * functions keep no state and give hex text. The two loaders answer with a variant: bytes for the
 * content, empty when the file is absent and may not be created, or a QString with the error.
 */
#include "ServiceSecrets.h"

#include "PrivateFolder.h"
#include "Shared/SafeFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ServiceSecrets {

QByteArray randomBytes(int count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    int filled = 0;
    while (filled < count) {
        // getrandom may deliver less than asked or be interrupted by a signal, so the loop
        // continues from what is already filled.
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
    // 32 bytes make 43 characters of unpadded URL-safe base64, so a token is 47 characters with
    // its prefix.
    return QStringLiteral("pst_")
        + QString::fromLatin1(randomBytes(32).toBase64(QByteArray::Base64UrlEncoding
                                                       | QByteArray::OmitTrailingEquals));
}

QString newCode()
{
    // Rejection sampling: only values below the largest multiple of 10^6 are used.
    constexpr quint32 range = 1000000;
    // This comes to 4294000000. The 967296 values from there up would make the codes 000000 to
    // 967295 slightly likelier, so they are drawn again. A value of 5000042 gives "000042", zeros
    // kept.
    constexpr quint32 limit = quint32(0xFFFFFFFFu / range * range);
    for (;;) {
        const QByteArray bytes = randomBytes(4);
        quint32 value = 0;
        std::memcpy(&value, bytes.constData(), 4);
        if (value < limit)
            return QStringLiteral("%1").arg(value % range, 6, 10, QLatin1Char('0'));
    }
}

// Unsalted, so the same token gives the same 64 hex digits each time and can be matched by its
// hash alone.
QString tokenHash(const QString &token)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString newSalt()
{
    return QString::fromLatin1(randomBytes(16).toHex());
}

// HMAC over "salt:email:code". A code has only a million possible values, so a plain hash could be
// reversed by trying them all; the key prevents that. The email is used as given, so making and
// checking a hash need the same spelling.
QString codeHash(const QByteArray &key, const QString &salt, const QString &email,
                 const QString &code)
{
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(
            (salt + QLatin1Char(':') + email + QLatin1Char(':') + code).toUtf8(), key,
            QCryptographicHash::Sha256)
            .toHex());
}

QString keyFingerprint(const QByteArray &key)
{
    // Identifies a key without revealing it. Changing the fixed text would change the fingerprint
    // of every key.
    return QString::fromLatin1(QMessageAuthenticationCode::hash("parlo-service code key check", key,
                                                                QCryptographicHash::Sha256)
                                   .toHex());
}

std::variant<QByteArray, QString> loadOrCreatePrivateFile(const QString &path, const QString &what,
                                                          bool create)
{
    const SafeFile::Rules rules {4096, false, SafeFile::Holder::userAlone};
    SafeFile::Read existing = SafeFile::read(path, what, rules);
    if (existing.ok())
        return existing.data.trimmed();
    const QByteArray name = QFile::encodeName(path);
    // Only a missing file leads on to creation; one that exists but can't be read is reported and
    // left as it is.
    if (!existing.missing) {
        // Another user's file is told as theirs, not as a permission this user lacks.
        const QString theirs = PrivateFolder::anotherUsersFile(path, what);
        return theirs.isEmpty() ? existing.error : theirs;
    }
    if (!create)
        return QByteArray();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return QStringLiteral("cannot make the folder of %1 %2").arg(what, path);
        // Only a folder made here is narrowed to its owner; one that already existed keeps its
        // permissions.
        QFile::setPermissions(
            folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // Written aside and linked into place: a service starting beside this one reads either no
    // file or the whole secret, never half of one.
    const QByteArray aside = name + ".new-" + randomBytes(6).toHex();
    // O_EXCL refuses a name that already exists, links included, and the mode leaves the file to
    // its owner from the start.
    const int fd = ::open(aside.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("cannot make %1 %2: %3")
            .arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
    const QByteArray text = randomBytes(32).toHex() + '\n';
    // The secret must be on disk before the link gives it its final name, or a crash could leave
    // that name on an incomplete file.
    const bool written
        = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    // Saved here because close and unlink may change errno.
    const int writeError = errno;
    ::close(fd);
    // link does not replace an existing file. EEXIST means another process placed its secret
    // first, which counts as success.
    const bool linked
        = written && (::link(aside.constData(), name.constData()) == 0 || errno == EEXIST);
    const int linkError = written ? errno : writeError;
    ::unlink(aside.constData());
    if (!linked)
        return QStringLiteral("cannot make %1 %2: %3")
            .arg(what, path, QString::fromLocal8Bit(std::strerror(linkError)));
    // Read back from the final path instead of returning the text generated above, so that two
    // services starting together end up with the same secret.
    const SafeFile::Read made = SafeFile::read(path, what, rules);
    if (!made.ok())
        return made.error;
    return made.data.trimmed();
}

std::variant<QByteArray, QString> loadCodeKey(const QString &path, bool create)
{
    struct stat status
    { };
    // lstat does not follow links, so a dangling link counts as present. Errors other than a
    // missing file go on to the loader, which does the reporting.
    if (!create && ::lstat(QFile::encodeName(path).constData(), &status) != 0 && errno == ENOENT)
        return QByteArray();
    auto text = loadOrCreatePrivateFile(path, QStringLiteral("the code key"), create);
    if (const auto *error = std::get_if<QString>(&text))
        return *error;
    // fromHex skips characters that are not hex digits; the 64 digits of a created file decode to
    // exactly the 32 bytes required below.
    const QByteArray key = QByteArray::fromHex(std::get<QByteArray>(text));
    if (key.size() < 32)
        return QStringLiteral("the code key %1 holds fewer than 32 bytes of hex").arg(path);
    return key;
}

bool sameSecret(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    if (x.size() != y.size())
        return false;
    // Differences are gathered over all bytes with no early exit, so the time taken does not show
    // where the first mismatch lies; only unequal lengths return early.
    unsigned char difference = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        difference |= static_cast<unsigned char>(x[i] ^ y[i]);
    return difference == 0;
}

} // namespace ServiceSecrets
