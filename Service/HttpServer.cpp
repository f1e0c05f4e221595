/*
 * Runs a libmicrohttpd daemon on a TCP address or a Unix socket and carries requests between its
 * polling threads and the application's thread. A complete request is suspended by handOver() and
 * queued to the handler; answer() later queues a response and resumes the connection, from
 * whichever thread calls it. Both work under Shared::mutex, as does stop(), which answers what
 * still waits with a 503. Answers over 64 KiB count against one total of held bytes until the
 * library lets go of them. start() opens the socket, tries the library on a probe daemon, then
 * starts the real one and a sweeper thread that cuts slow requests.
 */
#include "HttpServer.h"

#include "HttpCallbacks.h"
#include "HttpLibraryShim.h"
#include "HttpServerParts.h"
#include "ServiceLogging.h"

#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <malloc.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using HttpParts::Connection;
using HttpParts::connectionOf;
using HttpParts::listenOnSocket;
using HttpParts::logMessage;
using HttpParts::makeResponse;
using HttpParts::onCompleted;
using HttpParts::onConnection;
using HttpParts::onRequest;
using HttpParts::prepareSocketFolder;
using HttpParts::refusal;
using HttpParts::reserve;
using HttpParts::sizeOf;
using HttpParts::SteadyClock;

namespace HttpParts {

QByteArray refusal(const char *code, const char *message)
{
    return QByteArray::fromStdString(nlohmann::json {{"error", code}, {"message", message}}.dump());
}

// Adds first and tests the sum, taking the bytes back when it passes the limit: with 90 held and a
// limit of 100, 20 more make 110, so 90 stay and the result is false. A sum equal to the limit
// fits. Zero bytes succeed without touching `held`. After true, somebody must subtract the same
// amount later.
bool reserve(const HeldBytes &held, qint64 bytes, qint64 limit)
{
    if (bytes == 0 || (*held += bytes) <= limit)
        return true;
    *held -= bytes;
    return false;
}

QByteArray busy()
{
    return refusal("busy", "The Parlo service is busy. Try again in a moment.");
}

qint64 sizeOf(const std::vector<QByteArray> &parts)
{
    qint64 size = 0;
    for (const QByteArray &part : parts)
        size += part.size();
    return size;
}

namespace {

// An answer's body, kept (and counted as held) until libmicrohttpd has written it.
struct AnswerBody
{
    std::vector<QByteArray> parts;
    // Null for a body that was not reserved. Otherwise the caller has already added exactly
    // `size`, since the destructor only subtracts.
    HeldBytes held;
    qint64 size = 0;
    ~AnswerBody()
    {
        if (held)
            *held -= size;
    }
};

} // namespace

// The caller owns one reference to the result and drops it with MHD_destroy_response once the
// response is queued. A non-null `held` hands over a reservation of sizeOf(parts) bytes: it is
// given back when the body is freed, and also when this returns null.
MHD_Response *makeResponse(std::vector<QByteArray> parts, const QByteArray &contentType,
                           HeldBytes held)
{
    const qint64 size = sizeOf(parts);
    if (parts.size() > 1) {
        // Joined once here, so every answer takes the one path of a buffer sent with its head.
        QByteArray joined;
        joined.reserve(size);
        for (const QByteArray &part : parts)
            joined += part;
        parts = {std::move(joined)};
    }
    auto *owned = new AnswerBody {std::move(parts), std::move(held), size};
    // Taken after the parts moved into `owned`, so the pointer stays good until the free callback
    // deletes them. With no parts the size is 0 and an empty literal stands in.
    const char *data = owned->parts.empty() ? "" : owned->parts.front().constData();
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        size_t(size), const_cast<char *>(data),
        [](void *body) { delete static_cast<AnswerBody *>(body); }, owned);
    // Without a response nothing will call the free callback, so the body and its reservation are
    // released here.
    if (!response) {
        delete owned;
        return nullptr;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, contentType.constData());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    return response;
}

MHD_Response *makeResponse(QByteArray body, const QByteArray &contentType)
{
    return makeResponse(std::vector<QByteArray> {std::move(body)}, contentType);
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace HttpParts

// Suspends the connection and queues the handler on the context's thread. False means the
// connection was already cut: it is then not suspended and no handler call is queued.
bool HttpServer::Shared::handOver(MHD_Connection *connection,
                                  const std::shared_ptr<Exchange> &exchange)
{
    exchange->handedOver = true;
    {
        const std::lock_guard lock(mutex);
        Connection *open = connectionOf(connection);
        if (open && open->cut)
            return false;
        // sweep() times only connections that are receiving, so the wait for an answer does not
        // count against requestSeconds.
        if (open)
            open->receiving = false;
        exchange->connection = connection;
        // The set holds a bare pointer and owns nothing; the queued call below keeps the exchange
        // alive through its shared_ptr.
        suspended.insert(exchange.get());
        // Suspended under the lock that answer() and stop() also take, so neither can resume the
        // connection before it is suspended.
        MHD_suspend_connection(connection);
    }
    // Posted after the lock is released. The queued connection keeps the handler out of the
    // library's callback, even if both were on one thread.
    QMetaObject::invokeMethod(
        context.data(), [handler = handler, exchange] { handler(exchange); }, Qt::QueuedConnection);
    return true;
}

// Cuts at most one connection, the one opened longest ago among those not proven and not yet cut.
// With a limit of 10, 7 connections leave room (9 < 10) and 8 start the search. If none qualifies,
// nothing is cut. It takes no lock itself, while sweep() walks the same connections under the
// mutex.
void HttpServer::Shared::makeRoom()
{
    // One slot is kept free, so that the library never turns a new connection away itself.
    if (qint64(connections.size()) + 2 < connectionLimit)
        return;
    Connection *oldest = nullptr;
    for (Connection *open : connections)
        if (!open->proven && !open->cut && open->fd >= 0
            && (!oldest || open->opened < oldest->opened))
            oldest = open;
    if (oldest)
        cut(*oldest);
}

// Shuts the socket both ways but does not close it, so the descriptor number cannot be reused
// while the library still works with it. The `cut` flag keeps makeRoom() and sweep() from picking
// the connection again, so `cutting` counts it once.
void HttpServer::Shared::cut(Connection &open)
{
    ::shutdown(open.fd, SHUT_RDWR);
    open.cut = true;
    ++cutting;
}

// Body of the sweeper thread. The mutex is held except during the wait and the trim, so changes to
// the connections fall between passes. stop() clears `sweeping` under the same mutex and wakes the
// wait; one last pass may run before the loop ends.
void HttpServer::Shared::sweep()
{
    std::unique_lock lock(mutex);
    auto trimmed = SteadyClock::now();
    while (sweeping) {
        wake.wait_for(lock, std::chrono::seconds(1));
        const auto now = SteadyClock::now();
        if (now - trimmed > std::chrono::minutes(1)) {
            // Freed memory goes back to the system here, once, rather than on every free.
            trimmed = now;
            // Trimming can take a while, so the mutex is released for it and requests and answers
            // can go on.
            lock.unlock();
            malloc_trim(0);
            lock.lock();
        }
        noteProgress(now);
        int late = 0;
        for (Connection *open : connections) {
            // With requestSeconds at 30, a request begun 30 s ago stays and one begun 31 s ago is
            // cut. The check runs about once a second, so a cut may come that much late.
            if (open->receiving && !open->cut && open->fd >= 0
                && now - open->since > std::chrono::seconds(limits.requestSeconds)) {
                cut(*open);
                ++late;
            }
        }
        if (late > 0)
            qCDebug(lcServiceHttp, "closed %d connections whose request took over %d s", late,
                    limits.requestSeconds);
    }
}

HttpServer::HttpServer(BodyCap bodyCap, QObject *context, Handler handler)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->bodyCap = std::move(bodyCap);
    m_shared->context = context;
    m_shared->handler = std::move(handler);
}

// stop() returns at once when no daemon runs, so this also suits a server that was not started or
// is already stopped.
HttpServer::~HttpServer()
{
    stop();
}

namespace {

// The open-files limit in effect (an unlimited one counts as 2^20), 1024 when it cannot be read.
qint64 openFilesLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    return limit.rlim_cur == RLIM_INFINITY ? qint64(1) << 20 : qint64(limit.rlim_cur);
}

} // namespace

// Lifts the soft limit to the hard one, which needs no privilege. A failure is only logged, and
// the limit is read again for the result. start() sizes its connection bound from the limit at
// that moment, so a raise has to come first to count.
qint64 HttpServer::raiseOpenFilesLimit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
            qCWarning(lcServiceHttp, "cannot raise the open-files limit: %s", std::strerror(errno));
    }
    return openFilesLimit();
}

// Binds and listens, then stores the descriptor in `listenFd` and the real port in `m_port`. Both
// are set on success alone; on failure the socket is closed and the text says why.
QString HttpServer::listenOnAddress(const Settings &settings)
{
    Shared &shared = *m_shared;
    // Our own listening socket, so that a failure says why.
    const bool ipv6 = settings.address.protocol() == QAbstractSocket::IPv6Protocol;
    const int fd
        = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return QStringLiteral("cannot make a socket: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    // SO_REUSEADDR lets a restarted service bind its port while connections of the previous run
    // linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address {};
    socklen_t length = 0;
    // IPV6_V6ONLY keeps an IPv6 socket from taking IPv4 connections too, so listening on :: leaves
    // the IPv4 port free.
    if (ipv6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(settings.port);
        const Q_IPV6ADDR bytes = settings.address.toIPv6Address();
        // These 16 bytes are already in network order and are copied as they are; the IPv4 address
        // below is a host-order number and needs htonl.
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        in6->sin6_scope_id = settings.address.scopeId().toUInt();
        length = sizeof *in6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(settings.port);
        in4->sin_addr.s_addr = htonl(settings.address.toIPv4Address());
        length = sizeof *in4;
    }
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(fd, 1024) != 0) {
        // Saved first, because close() may overwrite errno before the message is made.
        const int error = errno;
        ::close(fd);
        if (error == EADDRINUSE)
            return QStringLiteral("port %1 on %2 is already in use by another program")
                .arg(settings.port)
                .arg(settings.address.toString());
        return QStringLiteral("cannot listen on %1 port %2: %3")
            .arg(settings.address.toString())
            .arg(settings.port)
            .arg(QString::fromLocal8Bit(std::strerror(error)));
    }
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    // Read back from the kernel, which picks the port when the setting is 0.
    m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                        : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    shared.listenFd = fd;

    return {};
}

// Assigned without the mutex, so it has to happen before start() brings up the HTTP threads that
// call the door.
void HttpServer::setDoor(Door door)
{
    m_shared->door = std::move(door);
}

void HttpServer::setAccountCheck(AccountCheck check)
{
    m_shared->accountCheck = std::move(check);
}

namespace {

// The shim's check (HttpLibraryShim::verify) on a daemon of the same options, without TLS and
// without a listening socket, whose requests no handler sees.
QString verifyShim(const ServiceLimits &limits, const std::vector<MHD_OptionItem> &options)
{
    // Its library memory is smaller than the head its framing takes.
    constexpr int probeMemory = 4096;
    constexpr int probeHead = 8192;
    // A Shared of its own keeps the probe's connections and counters out of the real server's
    // state. The daemon gets its bare address, so it must outlive MHD_stop_daemon below.
    auto probe = std::make_shared<HttpServer::Shared>();
    probe->limits = limits;
    probe->limits.headBytes = 2 * probeHead;
    probe->limits.headers = probeHead;
    probe->bodyCap = [](const QByteArray &, const QString &) { return qint64(0); };
    probe->running = true;
    std::vector<MHD_OptionItem> twin;
    // The MHD_OPTION_END that closes `options` is not among those skipped, so it is copied last
    // and ends this list as well.
    for (MHD_OptionItem item : options) {
        if (item.option == MHD_OPTION_LISTEN_SOCKET || item.option == MHD_OPTION_HTTPS_MEM_CERT
            || item.option == MHD_OPTION_HTTPS_MEM_KEY || item.option == MHD_OPTION_HTTPS_PRIORITIES
            || item.option == MHD_OPTION_THREAD_POOL_SIZE)
            continue;
        // Unchanged, these two callbacks would still be handed the real server's Shared.
        if (item.option == MHD_OPTION_NOTIFY_COMPLETED
            || item.option == MHD_OPTION_NOTIFY_CONNECTION)
            item.ptr_value = probe.get();
        if (item.option == MHD_OPTION_CONNECTION_MEMORY_LIMIT)
            item.value = probeMemory;
        twin.push_back(item);
    }
    MHD_Daemon *daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL
                                              | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ITC
                                              | MHD_USE_ERROR_LOG | MHD_USE_NO_LISTEN_SOCKET,
                                          0, nullptr, nullptr, &onRequest, probe.get(),
                                          MHD_OPTION_ARRAY, twin.data(), MHD_OPTION_END);
    if (!daemon)
        return QStringLiteral("cannot start the HTTP server");
    const QString problem = HttpLibraryShim::verify(daemon, probeHead);
    MHD_stop_daemon(daemon);
    return problem;
}

// Connections stay below the open-files limit, leaving room for the service's own files.
qint64 connectionBound(const ServiceLimits &limits)
{
    const qint64 openFiles = openFilesLimit();
    // If reservedFiles were 100, a limit of 1024 open files would turn a setting of 2000
    // connections into 924. A limit below the reserve gives a negative number, which is raised to
    // 1. std::clamp needs its bounds in order, so limits.connections must be at least 1.
    const qint64 connections = std::clamp<qint64>(
        std::min<qint64>(limits.connections, openFiles - ServiceLimits::reservedFiles), 1,
        limits.connections);
    if (connections < limits.connections)
        qCDebug(lcServiceHttp, "at most %lld connections: the open-files limit is %lld",
                static_cast<long long>(connections), static_cast<long long>(openFiles));
    return connections;
}

// The library's options for the daemon of `settings`; the TLS certificate and key are read
// from `shared`, which keeps them for the daemon's life.
std::vector<MHD_OptionItem> daemonOptions(const HttpServer::Settings &settings,
                                          HttpServer::Shared &shared, qint64 connections,
                                          bool onSocket, bool tls)
{
    // The logger stands first because the library reads options in order, so its messages about
    // later ones already reach logMessage. For the two callbacks the function travels in the value
    // and its argument in the pointer.
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&logMessage), nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, std::max(1, settings.limits.threads), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(connections), nullptr},
        // Every peer of a socket is this user; on an address a service of one user makes room
        // from connections that have not proven their owner instead.
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT,
         onSocket || settings.ownerOnly ? 0 : settings.limits.connectionsPerAddress, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, settings.limits.idleSeconds, nullptr},
        // The head the framing check takes, and room for the library's own records of it.
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings.limits.headBytes + 16 * 1024, nullptr},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&onCompleted), &shared},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&onConnection), &shared},
    };
    // On a Unix socket the library gets no listening descriptor; the service's own acceptor thread
    // does the accepting.
    if (!onSocket)
        options.push_back({MHD_OPTION_LISTEN_SOCKET, shared.listenFd, nullptr});
    if (tls) {
        // Pointers into the byte arrays of `shared`, so start() fills those before it builds the
        // options and leaves them alone while the daemon runs.
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, shared.certificate.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, shared.key.data()});
        // Removes every protocol version and adds back TLS 1.3 and 1.2, so a client limited to
        // older ones fails the handshake.
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                           const_cast<char *>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    return options;
}

} // namespace

// Returns an empty string on success. Later steps rely on earlier ones: the options name the
// listening socket and the certificate, the probe copies the options, and the threads need a
// running daemon. Failures after the socket is open go through stopListening, so no port or socket
// path stays taken.
QString HttpServer::start(const Settings &settings)
{
    Shared &shared = *m_shared;
    if (shared.daemon)
        return QStringLiteral("already listening");
    shared.limits = settings.limits;
    shared.shares = BodyShares(settings.limits);
    const bool tls = !settings.tlsCertificate.isEmpty();
    // Tested before any socket is opened, so this return has nothing to undo.
    if (tls && !MHD_is_feature_supported(MHD_FEATURE_TLS))
        return QStringLiteral("this libmicrohttpd has no TLS: it cannot serve --tls-cert");

    const bool onSocket = !settings.socketPath.isEmpty();
    const bool ipv6 = !onSocket && settings.address.protocol() == QAbstractSocket::IPv6Protocol;
    if (onSocket) {
        if (const QString problem = prepareSocketFolder(settings.socketPath); !problem.isEmpty())
            return problem;
        const QByteArray path = QFile::encodeName(settings.socketPath);
        auto listening = listenOnSocket(path, shared.socketInode);
        if (const QString *problem = std::get_if<QString>(&listening))
            return *problem;
        shared.listenFd = std::get<int>(listening);
        shared.socketPath = path;
        shared.stopAccepting = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_port = 0;
    } else if (const QString problem = listenOnAddress(settings); !problem.isEmpty()) {
        return problem;
    }
    const int fd = shared.listenFd;

    const qint64 connections = connectionBound(settings.limits);
    // On the socket the service keeps to `connections` itself (admit); the library, which
    // splits its own limit among its loops and counts a connection a little longer than the
    // service does, never reaches the limit it is given.
    const int threads = std::max(1, settings.limits.threads);
    // Sized so that a single loop could hold all connections: with 4 threads and 100 connections
    // the total is 4 * (104 + cutsClosing), and each loop's quarter is 104 + cutsClosing.
    const qint64 libraryConnections
        = onSocket ? threads * (connections + HttpParts::cutsClosing + threads) : connections;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME
        | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    if (tls)
        flags |= MHD_USE_TLS;
    if (ipv6)
        flags |= MHD_USE_IPv6;
    if (onSocket)
        flags |= MHD_USE_NO_LISTEN_SOCKET;
    shared.certificate = settings.tlsCertificate;
    shared.key = settings.tlsKey;
    const std::vector<MHD_OptionItem> options
        = daemonOptions(settings, shared, libraryConnections, onSocket, tls);

    // Undoes the listening step in either mode; used while no daemon has taken over the
    // descriptor.
    const auto stopListening = [&] {
        if (onSocket) {
            shared.closeSocket();
        } else {
            ::close(fd);
            shared.listenFd = -1;
        }
        m_port = 0;
    };
    // The framing check and the library's refusals rest on how the library is linked: proven
    // on a twin without TLS or a socket of its own before anyone connects.
    if (const QString problem = verifyShim(settings.limits, options); !problem.isEmpty()) {
        stopListening();
        return problem;
    }

    // Dropped on a Unix socket, where the accepting thread has already limited peers to this user.
    // These fields are set before MHD_start_daemon because callbacks may read them as soon as its
    // threads run.
    shared.ownerOnly = settings.ownerOnly && !onSocket;
    shared.onSocket = onSocket;
    shared.connectionLimit = connections;
    shared.running = true;
    shared.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, &shared,
                                     MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!shared.daemon) {
        shared.running = false;
        stopListening();
        return tls ? QStringLiteral("cannot serve https: the TLS certificate or key is not usable")
                   : QStringLiteral("cannot start the HTTP server");
    }
    // Set before the thread starts; otherwise sweep() could find it false and end at once.
    shared.sweeping = true;
    shared.sweeper = std::thread([&shared] { shared.sweep(); });
    if (onSocket)
        shared.acceptor = std::thread([&shared] { shared.accept(); });
    return {};
}

int HttpServer::inFlight() const
{
    return m_shared->inFlight.load();
}

qint64 HttpServer::foreignPeersRefused() const
{
    return m_shared->foreignPeers.load();
}

// Ends listening but leaves the daemon and its open connections running. On an address a second
// call does nothing, as `quiesced` is already set.
void HttpServer::stopAccepting()
{
    Shared &shared = *m_shared;
    if (!shared.socketPath.isEmpty()) {
        shared.closeSocket();
        return;
    }
    if (!shared.daemon || shared.quiesced)
        return;
    // Also tells stop() that the descriptor is the service's to close, since a quiesced daemon
    // gives it up.
    shared.quiesced = true;
    // The loops may still name the socket for a moment: it is shut, so that nobody else is let
    // in, and closed only once they have stopped.
    if (MHD_quiesce_daemon(shared.daemon) != MHD_INVALID_SOCKET)
        ::shutdown(shared.listenFd, SHUT_RDWR);
}

// Clears `running` first, so an answer() that gets the mutex afterwards is dropped. Waiting
// connections are then resumed, the sweeper joined, the Unix socket closed and the daemon stopped.
// Without a daemon it returns at once, so calling it twice does no harm.
void HttpServer::stop()
{
    Shared &shared = *m_shared;
    if (!shared.daemon)
        return;
    {
        const std::lock_guard lock(shared.mutex);
        shared.running = false;
        // Each waiting connection is resumed even when no 503 could be made or queued, because the
        // library must not be stopped while connections are suspended.
        for (Exchange *exchange : shared.suspended) {
            if (MHD_Response *response = makeResponse(
                    refusal("stopping", "The Parlo service is stopping. Try again shortly."),
                    "application/json")) {
                if (MHD_queue_response(exchange->connection, MHD_HTTP_SERVICE_UNAVAILABLE, response)
                    != MHD_YES)
                    exchange->closeWhenResumed = true;
                // Drops this function's reference; a queued response keeps the library's own until
                // it is sent.
                MHD_destroy_response(response);
            }
            exchange->answered = true;
            MHD_resume_connection(exchange->connection);
            exchange->connection = nullptr;
        }
        shared.suspended.clear();
        shared.sweeping = false;
    }
    shared.wake.notify_all();
    // Joined outside the mutex: sweep() needs that mutex to see the flag and return, so joining
    // under it would deadlock.
    if (shared.sweeper.joinable())
        shared.sweeper.join();
    shared.closeSocket();
    MHD_stop_daemon(shared.daemon);
    shared.daemon = nullptr;
    // Closed by the daemon, unless it was quiesced (or is a socket, closed above).
    if (shared.quiesced && shared.listenFd >= 0)
        ::close(shared.listenFd);
    shared.listenFd = -1;
}

ServiceRequest &HttpServer::request(const std::shared_ptr<Exchange> &exchange)
{
    return exchange->request;
}

void HttpServer::answer(const std::shared_ptr<Exchange> &exchange, int status, QByteArray body,
                        const QByteArray &contentType, const ServiceRequest::Fields &headers)
{
    answer(exchange, status, std::vector<QByteArray> {std::move(body)}, contentType, headers);
}

// Queues the response and resumes the connection, all under the mutex, so that two answers, or an
// answer and stop(), cannot both act on one exchange.
void HttpServer::answer(const std::shared_ptr<Exchange> &exchange, int status,
                        std::vector<QByteArray> parts, const QByteArray &contentType,
                        const ServiceRequest::Fields &headers)
{
    Shared &shared = *exchange->shared;
    const std::lock_guard lock(shared.mutex);
    // The connection pointer is null before handOver() has suspended the request and again once it
    // is resumed, so there is nothing to answer then.
    if (!shared.running || exchange->answered || !exchange->connection)
        return;
    exchange->answered = true;
    // A large answer beyond the bytes held in all is not kept: the client comes back later.
    MHD_Response *response = nullptr;
    const qint64 size = sizeOf(parts);
    // Exactly 65536 bytes go out uncounted; 65537 must be reserved first. When they do not fit,
    // the parts are dropped, and the client gets a 503 asking it to retry after 5 seconds, without
    // the caller's headers.
    if (size > 64 * 1024 && !reserve(shared.held, size, shared.limits.heldBytes)) {
        qCDebug(lcServiceHttp, "an answer of %lld bytes waits for room: refused",
                static_cast<long long>(size));
        status = MHD_HTTP_SERVICE_UNAVAILABLE;
        response = makeResponse(HttpParts::busy(), "application/json");
        if (response)
            MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "5");
    } else {
        // A large answer reaches this branch only after reserve() succeeded, so passing `held`
        // makes the response body responsible for giving those bytes back.
        const bool counted = size > 64 * 1024;
        response = makeResponse(std::move(parts), contentType, counted ? shared.held : nullptr);
        for (const auto &[name, value] : headers)
            if (response)
                MHD_add_response_header(response, name.constData(), value.constData());
    }
    // Queued while the connection is still suspended, because after the resume its loop may carry
    // on at once.
    if (!response
        || MHD_queue_response(exchange->connection, unsigned(status), response) != MHD_YES) {
        qCWarning(lcServiceHttp, "an answer could not be queued; the connection is closed");
        exchange->closeWhenResumed = true;
    }
    // If queueing failed, this drops the last reference and frees the body. Its destructor takes
    // no lock, so it may run with the mutex held.
    if (response)
        MHD_destroy_response(response);
    // Leaves the set before the resume, so stop() cannot resume it a second time. The resume also
    // follows a failure, or the connection would stay suspended. The pointer is cleared because
    // the library may end the connection from here on.
    shared.suspended.erase(exchange.get());
    MHD_resume_connection(exchange->connection);
    exchange->connection = nullptr;
}
