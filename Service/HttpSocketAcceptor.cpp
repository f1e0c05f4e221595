#include "HttpServerParts.h"

#include "PrivateFolder.h"
#include "ServiceLogging.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cerrno>
#include <cstring>
#include <microhttpd.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// The Unix socket of a service of one user: its folder, its name, and the thread that accepts on
// it and lets in that user's processes alone.

namespace HttpParts {

QString prepareSocketFolder(const QString &socketPath)
{
    return PrivateFolder::prepare(QFileInfo(socketPath).absolutePath(),
                                  QStringLiteral("the socket folder"));
}

// A listening Unix socket at `path`, or the sentence why there is none. A socket left by a
// service that ended without removing it is replaced; one that answers is another service's.
std::variant<int, QString> listenOnSocket(const QByteArray &path, ino_t &inode)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return QStringLiteral("the socket path %1 is longer than the %2 bytes a socket's name "
                              "may have; set XDG_RUNTIME_DIR to a shorter folder of your own, or "
                              "--socket to a shorter path")
            .arg(QString::fromLocal8Bit(path))
            .arg(sizeof address.sun_path - 1);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const auto *named = reinterpret_cast<const sockaddr *>(&address);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QStringLiteral("cannot make a socket: %1").arg(errnoText(errno));
    for (int attempt = 0;; ++attempt) {
        if (::bind(fd, named, sizeof address) == 0)
            break;
        const int error = errno;
        struct stat status
        { };
        if (error != EADDRINUSE || attempt > 0 || ::lstat(path.constData(), &status) != 0
            || !S_ISSOCK(status.st_mode)) {
            ::close(fd);
            if (error == EADDRINUSE)
                return QStringLiteral("something that is not a socket is at %1")
                    .arg(QString::fromLocal8Bit(path));
            if (error == EACCES || error == EROFS)
                return QStringLiteral("cannot make the socket %1: its folder cannot be written")
                    .arg(QString::fromLocal8Bit(path));
            if (error == ENOSPC || error == EDQUOT)
                return QStringLiteral("cannot make the socket %1: the disk is full")
                    .arg(QString::fromLocal8Bit(path));
            return QStringLiteral("cannot make the socket %1: %2")
                .arg(QString::fromLocal8Bit(path), errnoText(error));
        }
        const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool answered = probe >= 0 && ::connect(probe, named, sizeof address) == 0;
        if (probe >= 0)
            ::close(probe);
        if (answered) {
            ::close(fd);
            return QStringLiteral("the socket %1 is already in use by another service")
                .arg(QString::fromLocal8Bit(path));
        }
        ::unlink(path.constData()); // left by a service that ended
    }
    struct stat status
    { };
    if (::chmod(path.constData(), 0600) != 0 || ::lstat(path.constData(), &status) != 0
        || ::listen(fd, 1024) != 0) {
        const int error = errno;
        ::unlink(path.constData());
        ::close(fd);
        return QStringLiteral("cannot listen on the socket %1: %2")
            .arg(QString::fromLocal8Bit(path), errnoText(error));
    }
    inode = status.st_ino;
    return fd;
}

} // namespace HttpParts

void HttpServer::Shared::accept()
{
    const uid_t owner = ::geteuid();
    for (;;) {
        pollfd waits[2] = {{listenFd, POLLIN, 0}, {stopAccepting, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            qCWarning(lcServiceHttp, "the socket cannot be watched: %s", std::strerror(errno));
            return;
        }
        if (waits[1].revents != 0)
            return;
        for (;;) {
            sockaddr_un peer {};
            socklen_t length = sizeof peer;
            const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr *>(&peer), &length,
                                     SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE)
                    // No descriptor left: the backlog waits until a connection closes.
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                break;
            }
            // The kernel's word on who connected: a process of another user is closed before it
            // takes any slot of the HTTP layer.
            ucred credentials {};
            socklen_t size = sizeof credentials;
            if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
                || credentials.uid != owner) {
                ::close(fd);
                ++foreignPeers;
                continue;
            }
            if (length < sizeof(sa_family_t)) {
                peer.sun_family = AF_UNIX;
                length = sizeof(sa_family_t);
            }
            // Closed by the library when it cannot take it (its connection limit).
            MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr *>(&peer), length);
        }
    }
}

void HttpServer::Shared::closeSocket()
{
    if (acceptor.joinable()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stopAccepting, &one, sizeof one);
        acceptor.join();
    }
    if (stopAccepting >= 0)
        ::close(stopAccepting);
    stopAccepting = -1;
    if (socketPath.isEmpty())
        return;
    // The path goes with the service, unless another service has put its own there since.
    struct stat status
    { };
    if (::lstat(socketPath.constData(), &status) == 0 && status.st_ino == socketInode)
        ::unlink(socketPath.constData());
    socketPath.clear();
    if (listenFd >= 0)
        ::close(listenFd);
    listenFd = -1;
}
