/*
 * Works out a socket path from a data folder and the environment, and checks what stands at such a
 * path. The path depends on nothing else, so two processes with the same folder and environment
 * meet without exchanging it. The check looks at the folder first, then at the socket.
 */
#include "Shared/ServiceSocket.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace ServiceSocket {

QString path(const QString &dataFolder)
{
    const QString folder = QDir::cleanPath(QDir(dataFolder).absolutePath());
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative value is ignored, as it would depend on the working directory.
    if (runtime.isEmpty() || !QDir::isAbsolutePath(runtime))
        return folder + QStringLiteral("/service.sock");
    // One socket per data folder, in a folder of this user's alone.
    const QByteArray tag
        = QCryptographicHash::hash(QFile::encodeName(folder), QCryptographicHash::Sha256).toHex();
    // Sixteen hex digits keep the name short, as a Unix socket address holds about 108 bytes.
    return runtime + QStringLiteral("/parlo/service-") + QString::fromLatin1(tag.left(16))
        + QStringLiteral(".sock");
}

QString problem(const QString &path)
{
    struct stat status
    { };
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // lstat does not follow a link, so a linked folder is refused here.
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

} // namespace ServiceSocket
