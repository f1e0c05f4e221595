#include "Model/ServiceFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ServiceFiles {

Read readPrivate(const QString &path, const QString &what, qint64 maximumBytes)
{
    Read result;
    const auto refuse = [&](const QString &why) {
        result.error = QStringLiteral("%1 %2 %3").arg(what, path, why);
        return result;
    };
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        result.missing = error == ENOENT;
        if (error == ELOOP)
            return refuse(QStringLiteral("is a symbolic link (or a loop of them)"));
        return refuse(result.missing ? QStringLiteral("does not exist")
                                     : QStringLiteral("cannot be read: %1")
                                           .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    struct stat status
    { };
    const bool described = ::fstat(fd, &status) == 0;
    QString problem;
    if (!described)
        problem = QStringLiteral("cannot be read");
    else if (S_ISDIR(status.st_mode))
        problem = QStringLiteral("is a folder, not a file");
    else if (!S_ISREG(status.st_mode))
        problem = QStringLiteral("is not a regular file (a pipe, socket or device)");
    else if (status.st_uid != ::geteuid())
        problem = QStringLiteral("belongs to another user");
    else if ((status.st_mode & 077) != 0)
        problem = QStringLiteral("must be readable by no one else (chmod 600)");
    else if (status.st_size > maximumBytes)
        problem = QStringLiteral("is larger than %1 bytes").arg(maximumBytes);
    if (!problem.isEmpty()) {
        ::close(fd);
        return refuse(problem);
    }
    QByteArray data(maximumBytes + 1, Qt::Uninitialized);
    qint64 filled = 0;
    while (filled < data.size()) {
        const ssize_t got = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += got;
    }
    ::close(fd);
    if (filled > maximumBytes)
        return refuse(QStringLiteral("is larger than %1 bytes").arg(maximumBytes));
    data.truncate(filled);
    result.data = std::move(data);
    return result;
}

QString socketPath(const QString &dataFolder)
{
    const QString folder = QDir::cleanPath(QDir(dataFolder).absolutePath());
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        return folder + QStringLiteral("/service.sock");
    const QByteArray tag
        = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex();
    return runtime + QStringLiteral("/parlo/service-") + QString::fromLatin1(tag.left(16))
        + QStringLiteral(".sock");
}

QString socketProblem(const QString &path)
{
    struct stat status
    { };
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return QStringLiteral("the service's socket folder %1 is missing")
            .arg(QString::fromLocal8Bit(folder));
    if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return QStringLiteral("the service's socket folder %1 is not yours alone")
            .arg(QString::fromLocal8Bit(folder));
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("no service listens at %1").arg(path);
    if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid())
        return QStringLiteral("%1 is not this user's socket").arg(path);
    return {};
}

} // namespace ServiceFiles
