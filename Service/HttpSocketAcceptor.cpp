#include "HttpServerParts.h"

#include "PrivateFolder.h"
#include "ServiceLogging.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <microhttpd.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <tuple>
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
            std::unique_lock lock(mutex);
            if (!admit(fd, lock)) {
                lock.unlock();
                ::close(fd);
                qCDebug(lcServiceHttp, "closed a new connection: no room among %lld",
                        static_cast<long long>(connectionLimit));
                continue;
            }
            lock.unlock();
            if (MHD_add_connection(daemon, fd, reinterpret_cast<sockaddr *>(&peer), length)
                != MHD_YES) {
                const std::lock_guard relock(mutex);
                handing.erase(fd);
            }
        }
    }
}

namespace {

// How long a new connection waits for room (a connection that comes to rest or closes) before
// it is closed: only while every connection carries a request handed to the service.
constexpr auto roomWait = std::chrono::seconds(2);

ino_t inodeOf(int fd)
{
    struct stat status
    { };
    return ::fstat(fd, &status) == 0 ? status.st_ino : 0;
}

// Whether the client's bytes wait on `fd` for the library to read them.
bool unreadBytes(int fd)
{
    int count = 0;
    return ::ioctl(fd, FIONREAD, &count) != 0 || count > 0;
}

} // namespace

bool HttpServer::Shared::admit(int fd, std::unique_lock<std::mutex> &lock)
{
    // One the library never took up left its descriptor here, to be reused now.
    if (const auto stale = handing.find(fd); stale != handing.end()) {
        if (stale->second.cut)
            --cutting;
        handing.erase(stale);
    }
    const auto deadline = HttpParts::SteadyClock::now() + roomWait;
    for (;;) {
        if (acceptorStopping)
            return false;
        // Those cut count no more: their loops close them at their next turn.
        const qint64 open = qint64(connections.size() + handing.size()) - cutting;
        if (cutting < HttpParts::cutsClosing
            && (open < connectionLimit || cutOldestResting() || cutStalest())) {
            handing.emplace(fd, Handed {HttpParts::SteadyClock::now(), inodeOf(fd)});
            return true;
        }
        if (settled.wait_until(lock, deadline) == std::cv_status::timeout)
            return false;
    }
}

bool HttpServer::Shared::cutOldestResting()
{
    // Every peer of the socket is its owner: the oldest of its connections that waits for a
    // request gives way to the new one. One with a request under way, or with its bytes
    // waiting to be read, is never cut. Those handed over that the library has not taken up yet
    // have read nothing: they rest too, while their descriptor is still theirs.
    struct Resting
    {
        HttpParts::SteadyClock::time_point opened;
        int fd;
        HttpParts::Connection *open; // none while handed over
    };
    std::vector<Resting> resting;
    for (HttpParts::Connection *open : connections)
        if (!open->cut && open->fd >= 0 && open->restsAt >= 0
            && open->framing.taken() == open->restsAt)
            resting.push_back({open->opened, open->fd, open});
    for (const auto &[fd, handed] : handing)
        if (!handed.cut && handed.inode != 0 && inodeOf(fd) == handed.inode)
            resting.push_back({handed.accepted, fd, nullptr});
    std::sort(resting.begin(), resting.end(),
              [](const Resting &a, const Resting &b) { return a.opened < b.opened; });
    for (const Resting &oldest : resting) {
        if (unreadBytes(oldest.fd))
            continue;
        if (oldest.open) {
            cut(*oldest.open);
        } else {
            // Its loop takes it up already cut, and closes it.
            ::shutdown(oldest.fd, SHUT_RDWR);
            handing[oldest.fd].cut = true;
            ++cutting;
        }
        return true;
    }
    return false;
}

void HttpServer::Shared::noteProgress(HttpParts::SteadyClock::time_point now)
{
    for (HttpParts::Connection *open : connections)
        if (const qint64 taken = open->framing.taken(); taken != open->seenTaken) {
            open->seenTaken = taken;
            open->seenAt = now;
        }
}

bool HttpServer::Shared::cutStalest()
{
    // None rests: every connection is the owner's, and one whose request has moved no byte for
    // longest (half a head, a body that never comes or trickles) gives way to the new one. A
    // request handed to the service is never among them: its answer is on its way.
    noteProgress(HttpParts::SteadyClock::now());
    HttpParts::Connection *stalest = nullptr;
    for (HttpParts::Connection *open : connections)
        if (open->receiving && !open->cut && open->fd >= 0
            && (!stalest
                || std::tie(open->seenAt, open->since) < std::tie(stalest->seenAt, stalest->since)))
            stalest = open;
    if (!stalest)
        return false;
    cut(*stalest);
    return true;
}

void HttpServer::Shared::closeSocket()
{
    {
        const std::lock_guard lock(mutex);
        acceptorStopping = true;
    }
    settled.notify_all();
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
