#include "Shared/SafeFile.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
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
    if (error == ELOOP)
        return QStringLiteral("is a symbolic link (or a loop of them); name the file itself");
    if (error == EACCES)
        return QStringLiteral("cannot be read (permission denied)");
    return QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString tooLarge(qint64 maximumBytes)
{
    return QStringLiteral("is larger than %1 bytes").arg(maximumBytes);
}

// Why the opened file is refused by `rules`; empty when it may be read.
QString refusal(const struct stat &status, const Rules &rules)
{
    if (S_ISDIR(status.st_mode))
        return QStringLiteral("is a folder, not a regular file");
    if (!S_ISREG(status.st_mode))
        return QStringLiteral("is not a regular file (a pipe, socket or device)");
    if (rules.holder != Holder::anyone && status.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user");
    if (rules.holder == Holder::userWritesAlone && (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("must be writable by no one else (chmod go-w)");
    if (rules.holder == Holder::userAlone && (status.st_mode & 077) != 0)
        return QStringLiteral("must be readable by no one else (chmod 600)");
    if (status.st_size > rules.maximumBytes)
        return tooLarge(rules.maximumBytes);
    return {};
}

// The whole file, read to its end but never more than one byte past `maximumBytes` (a file that
// grew since it was measured); the errno of a failed read otherwise.
int readBounded(int fd, qint64 size, qint64 maximumBytes, QByteArray &data)
{
    const qint64 ceiling
        = maximumBytes < std::numeric_limits<qint64>::max() - 1 ? maximumBytes + 1 : maximumBytes;
    // Room for the measured size and one byte more, which shows the end or a grown file.
    data.resize(qsizetype(std::min(size + 1, ceiling)));
    qint64 filled = 0;
    while (true) {
        if (filled == data.size()) {
            if (filled >= ceiling)
                break;
            data.resize(qsizetype(std::min(ceiling, std::max<qint64>(filled * 2, 64 * 1024))));
        }
        const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        filled += got;
    }
    data.truncate(qsizetype(filled));
    return 0;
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
        result.missing = error == ENOENT;
        result.error = result.missing ? sentence(what, path, QStringLiteral("does not exist"))
                                      : sentence(what, path, systemReason(error));
        return result;
    }
    const auto refuse = [&](const QString &why) {
        ::close(fd);
        result.error = sentence(what, path, why);
        return result;
    };
    struct stat status
    { };
    if (::fstat(fd, &status) != 0)
        return refuse(systemReason(errno));
    if (const QString why = refusal(status, rules); !why.isEmpty())
        return refuse(why);
    // A regular file: back to blocking reads, so that a read takes what is there.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QByteArray data;
    if (const int error = readBounded(fd, qint64(status.st_size), rules.maximumBytes, data))
        return refuse(systemReason(error));
    ::close(fd);
    if (data.size() > rules.maximumBytes) {
        result.error = sentence(what, path, tooLarge(rules.maximumBytes));
        return result;
    }
    result.data = std::move(data);
    return result;
}

} // namespace SafeFile
