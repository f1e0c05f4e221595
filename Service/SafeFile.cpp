/*
 * Reads a whole file into memory after checking what was opened, and turns each failure into a
 * sentence for the user. The checks in read() run on the open descriptor, not the path, so the
 * file that is checked is the file that is read, even if the path is replaced meanwhile.
 */
#include "SafeFile.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFile {

namespace {

QString sentence(const QString &what, const QString &path, const QString &why)
{
    return QStringLiteral("%1 %2 %3").arg(what, path, why);
}

QString systemReason(int error)
{
    // ELOOP also comes back when O_NOFOLLOW meets a link, which is why the sentence speaks of a
    // link first.
    if (error == ELOOP)
        return QStringLiteral("is a symbolic link (or a loop of them); name the file itself");
    if (error == EACCES)
        return QStringLiteral("cannot be read (permission denied)");
    return QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

Read read(const QString &path, const QString &what, const Rules &rules)
{
    Read result;
    const QByteArray name = QFile::encodeName(path);
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    if (!rules.followLinks)
        flags |= O_NOFOLLOW;
    const int fd = ::open(name.constData(), flags);
    if (fd < 0) {
        const int error = errno;
        // `error` is filled for a missing file too, so ok() is false and a caller that can do
        // without the file must look at `missing`.
        result.missing = error == ENOENT;
        result.error = result.missing ? sentence(what, path, QStringLiteral("does not exist"))
                                      : sentence(what, path, systemReason(error));
        return result;
    }
    struct stat status
    { };
    // Closes the descriptor on the failing paths below. Callers build `why` from errno before this
    // runs, so close() cannot change it.
    const auto refuse = [&](const QString &why) {
        ::close(fd);
        result.error = sentence(what, path, why);
        return result;
    };
    if (::fstat(fd, &status) != 0)
        return refuse(systemReason(errno));
    if (S_ISDIR(status.st_mode))
        return refuse(QStringLiteral("is a folder, not a file"));
    if (!S_ISREG(status.st_mode))
        return refuse(QStringLiteral("is not a regular file (a pipe, socket or device)"));
    if (status.st_uid != ::geteuid())
        return refuse(QStringLiteral("belongs to another user"));
    if (rules.privateToOwner && (status.st_mode & 077) != 0)
        return refuse(QStringLiteral("must be readable by no one else (chmod 600)"));
    if (status.st_size > rules.maximumBytes)
        return refuse(QStringLiteral("is larger than %1 bytes").arg(rules.maximumBytes));
    // The size may change meanwhile: never more than the bound is read.
    QByteArray data(rules.maximumBytes + 1, Qt::Uninitialized);
    // The buffer has one byte more than the bound. With a bound of 4096, a file that grew after
    // fstat() fills 4097 bytes and is refused below instead of being cut short unnoticed.
    qint64 filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return refuse(systemReason(errno));
        if (got == 0)
            break;
        filled += got;
    }
    ::close(fd);
    // The descriptor is already closed here, so `refuse`, which would close it again, must not be
    // used.
    if (filled > rules.maximumBytes) {
        result.error = sentence(what, path,
                                QStringLiteral("is larger than %1 bytes").arg(rules.maximumBytes));
        return result;
    }
    data.truncate(filled);
    result.data = std::move(data);
    return result;
}

} // namespace SafeFile
