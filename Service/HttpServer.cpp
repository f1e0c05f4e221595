#include "HttpServer.h"

#include "ServiceLogging.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <microhttpd.h>
#include <mutex>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <variant>

namespace {

using SteadyClock = std::chrono::steady_clock;

// One open connection: when its current request began and whether it is still arriving.
struct Connection
{
    int fd = -1;
    SteadyClock::time_point since = SteadyClock::now();
    bool receiving = true;
    bool cut = false;
};

// A Content-Length value: digits only, no sign, no list.
bool isLength(const QByteArray &text)
{
    return !text.isEmpty() && text.size() <= 18
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QByteArray refusal(const char *code, const char *message)
{
    return QByteArray::fromStdString(nlohmann::json {{"error", code}, {"message", message}}.dump());
}

// Bytes of request bodies and answers held at once, against ServiceLimits::heldBytes.
using HeldBytes = std::shared_ptr<std::atomic<qint64>>;

bool reserve(const HeldBytes &held, qint64 bytes, qint64 limit)
{
    if (bytes == 0 || (*held += bytes) <= limit)
        return true;
    *held -= bytes;
    return false;
}

// An answer's body, kept (and counted as held) until libmicrohttpd has written it.
struct AnswerBody
{
    std::vector<QByteArray> parts;
    HeldBytes held;
    qint64 size = 0;
    ~AnswerBody()
    {
        if (held)
            *held -= size;
    }
};

qint64 sizeOf(const std::vector<QByteArray> &parts)
{
    qint64 size = 0;
    for (const QByteArray &part : parts)
        size += part.size();
    return size;
}

MHD_Response *makeResponse(std::vector<QByteArray> parts, const QByteArray &contentType,
                           HeldBytes held = nullptr)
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
    const char *data = owned->parts.empty() ? "" : owned->parts.front().constData();
    MHD_Response *response = MHD_create_response_from_buffer_with_free_callback_cls(
        size_t(size), const_cast<char *>(data),
        [](void *body) { delete static_cast<AnswerBody *>(body); }, owned);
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

void logMessage(void *, const char *format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    qCDebug(lcServiceHttp, "%s", QByteArray(text).trimmed().constData());
}

} // namespace

// libmicrohttpd answers a request it cannot read at all (a head past its memory, a malformed
// line, a chunk line without an end) with an HTML page of its own, and this version has no
// option to replace it. Its own calls to MHD_queue_response go through the dynamic linker, so
// this definition in the program sees them: an answer that is not the service's (each of those
// carries X-Content-Type-Options) is replaced by the service's JSON refusal, and the connection
// closes after it.
extern "C" MHD_Result MHD_queue_response(MHD_Connection *connection, unsigned int status,
                                         MHD_Response *response)
{
    using Queue = MHD_Result (*)(MHD_Connection *, unsigned int, MHD_Response *);
    static const auto library = reinterpret_cast<Queue>(dlsym(RTLD_NEXT, "MHD_queue_response"));
    if (!library)
        return MHD_NO;
    if (!response || MHD_get_response_header(response, "X-Content-Type-Options"))
        return library(connection, status, response);
    // A Content-Length that is no number: this version then writes the head of any answer
    // twice, so the connection is closed without one.
    if (status == MHD_HTTP_BAD_REQUEST) {
        const char *length
            = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        if (length && !isLength(QByteArray(length).trimmed()))
            return MHD_NO;
    }
    const char *code = "bad_request";
    const char *message = "The request could not be read.";
    switch (status) {
    case MHD_HTTP_CONTENT_TOO_LARGE:
    case MHD_HTTP_URI_TOO_LONG:
    case MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE:
        code = "too_large";
        message = "The request head is larger than this service reads.";
        break;
    case MHD_HTTP_HTTP_VERSION_NOT_SUPPORTED:
        code = "http_version";
        message = "This service takes HTTP/1.0 and HTTP/1.1.";
        break;
    default:
        // Its 500 comes from a line it had no room to read, such as a chunk extension
        // without end: the client's fault.
        if (status >= 500)
            status = MHD_HTTP_BAD_REQUEST;
    }
    MHD_Response *own = makeResponse(refusal(code, message), "application/json");
    if (!own)
        return library(connection, status, response);
    MHD_add_response_header(own, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = library(connection, status, own);
    MHD_destroy_response(own);
    return queued;
}

struct HttpServer::Shared : std::enable_shared_from_this<HttpServer::Shared>
{
    BodyCap bodyCap;
    QPointer<QObject> context;
    Handler handler;
    ServiceLimits limits;

    MHD_Daemon *daemon = nullptr;
    int listenFd = -1;
    bool quiesced = false; // then the listening socket is ours to close, after the daemon
    QByteArray certificate;
    QByteArray key;
    std::atomic<int> inFlight {0};
    HeldBytes held = std::make_shared<std::atomic<qint64>>(0);

    // Guards everything below, the exchanges' connection pointers and the connections' times.
    std::mutex mutex;
    bool running = false;
    std::unordered_set<Exchange *> suspended;
    std::unordered_set<Connection *> connections;

    std::condition_variable wake;
    bool sweeping = false;
    std::thread sweeper;

    // The Unix socket: its path and inode (removed only while it is still ours), the thread that
    // accepts on it and the event that stops that thread.
    QByteArray socketPath;
    ino_t socketInode = 0;
    int stopAccepting = -1;
    std::thread acceptor;
    std::atomic<qint64> foreignPeers {0};

    void accept();
    void closeSocket();

    void handOver(MHD_Connection *connection, const std::shared_ptr<Exchange> &exchange);
    void sweep();
};

class HttpServer::Exchange
{
public:
    explicit Exchange(std::shared_ptr<Shared> shared) : shared(std::move(shared)) { }

    std::shared_ptr<Shared> shared;
    ServiceRequest request;
    qint64 cap = 0;
    qint64 reserved = 0; // of the held bytes, for the body
    qint64 received = 0; // body bytes that arrived
    bool dropping = false; // the body is over its cap: counted, not kept
    bool handedOver = false;
    bool answered = false;
    bool closeWhenResumed = false;
    MHD_Connection *connection = nullptr; // set while suspended
};

namespace {

Connection *connectionOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info
        = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection *>(info->socket_context) : nullptr;
}

MHD_Result queueRefusal(MHD_Connection *connection, unsigned status, const char *code,
                        const char *message, bool close = false)
{
    MHD_Response *response = makeResponse(refusal(code, message), "application/json");
    if (!response)
        return MHD_NO;
    if (close)
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    if (status == MHD_HTTP_SERVICE_UNAVAILABLE)
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "5");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

QString peerOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info
        = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return {};
    // Every peer of the Unix socket is its owner, on this computer.
    if (info->client_addr->sa_family == AF_UNIX)
        return QStringLiteral("local");
    return QHostAddress(info->client_addr).toString();
}

bool isToken(const QByteArray &name)
{
    static constexpr std::string_view others = "!#$%&'*+-.^_`|~";
    return !name.isEmpty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || others.find(c) != others.npos;
    });
}

// Why the request's framing is one that a proxy in front could read otherwise than this server
// (RFC 9112): the body's end must follow from the head in one way only. Null when it does.
const char *framingFault(MHD_Connection *connection, const char *version)
{
    struct Seen
    {
        const char *fault = nullptr;
        int lengths = 0;
        QByteArray length;
        bool encoded = false;
        QList<QByteArray> codings;
    } seen;
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void *cls, MHD_ValueKind, const char *key, const char *value) {
            Seen &seen = *static_cast<Seen *>(cls);
            const QByteArray name = QByteArray(key ? key : "").toLower();
            const QByteArray text = QByteArray(value ? value : "").trimmed();
            if (!isToken(name)) {
                // Such as whitespace before the colon.
                seen.fault = "A header name is malformed.";
            } else if (name == "content-length") {
                if (!isLength(text))
                    seen.fault = "The Content-Length is not a length.";
                else if (seen.lengths++ > 0 && text != seen.length)
                    seen.fault = "The request has two different Content-Length values.";
                seen.length = text;
            } else if (name == "transfer-encoding") {
                seen.encoded = true;
                for (const QByteArray &coding : text.split(','))
                    if (const QByteArray trimmed = coding.trimmed().toLower(); !trimmed.isEmpty())
                        seen.codings.push_back(trimmed);
            }
            return seen.fault ? MHD_NO : MHD_YES;
        },
        &seen);
    if (seen.fault || !seen.encoded)
        return seen.fault;
    if (seen.lengths > 0)
        return "The request has both a Content-Length and a Transfer-Encoding.";
    if (version && std::strcmp(version, MHD_HTTP_VERSION_1_1) != 0)
        return "Only an HTTP/1.1 request may have a Transfer-Encoding.";
    if (seen.codings != QList<QByteArray> {"chunked"})
        return "The only transfer coding taken is a single chunked.";
    return nullptr;
}

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    static_cast<ServiceRequest::Fields *>(cls)->emplace_back(QByteArray(key).toLower(),
                                                             QByteArray(value ? value : ""));
    return MHD_YES;
}

void onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                  MHD_ConnectionNotificationCode code)
{
    auto *shared = static_cast<HttpServer::Shared *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *open = new Connection;
        const MHD_ConnectionInfo *info
            = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        open->fd = info ? info->connect_fd : -1;
        *socketContext = open;
        const std::lock_guard lock(shared->mutex);
        shared->connections.insert(open);
        return;
    }
    auto *open = static_cast<Connection *>(*socketContext);
    if (!open)
        return;
    {
        // Taken before the socket closes, so the sweeper never touches a reused descriptor.
        const std::lock_guard lock(shared->mutex);
        shared->connections.erase(open);
    }
    delete open;
    *socketContext = nullptr;
}

void onCompleted(void *cls, MHD_Connection *connection, void **requestContext,
                 MHD_RequestTerminationCode)
{
    auto *shared = static_cast<HttpServer::Shared *>(cls);
    auto *slot = static_cast<std::shared_ptr<HttpServer::Exchange> *>(*requestContext);
    if (!slot)
        return;
    *requestContext = nullptr;
    {
        const std::lock_guard lock(shared->mutex);
        (*slot)->connection = nullptr;
        shared->suspended.erase(slot->get());
        // The next request on this connection starts now.
        if (Connection *open = connectionOf(connection)) {
            open->since = SteadyClock::now();
            open->receiving = true;
        }
    }
    *shared->held -= (*slot)->reserved;
    delete slot;
    --shared->inFlight;
}

MHD_Result onRequest(void *cls, MHD_Connection *connection, const char *url, const char *method,
                     const char *version, const char *upload, size_t *uploadSize,
                     void **requestContext)
{
    auto *shared = static_cast<HttpServer::Shared *>(cls);
    auto *slot = static_cast<std::shared_ptr<HttpServer::Exchange> *>(*requestContext);
    if (!slot) {
        // The head has arrived.
        auto exchange = std::make_shared<HttpServer::Exchange>(shared->shared_from_this());
        slot = new std::shared_ptr<HttpServer::Exchange>(exchange);
        *requestContext = slot;
        ++shared->inFlight;
        ServiceRequest &request = exchange->request;
        const int headers
            = MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr);
        if (headers > shared->limits.headers)
            return queueRefusal(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                                "too_many_headers", "The request has too many headers.");
        // Refused before any route, and the connection closed: what follows cannot be told
        // from this request's body.
        if (const char *fault = framingFault(connection, version))
            return queueRefusal(connection, MHD_HTTP_BAD_REQUEST, "bad_request", fault, true);
        request.method = QByteArray(method);
        request.path = QString::fromUtf8(url);
        request.peerAddress = peerOf(connection);
        MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &request.headers);
        if (const QByteArray length = request.header("content-length"); !length.isEmpty()) {
            bool ok = false;
            request.declaredLength = length.trimmed().toLongLong(&ok);
            if (!ok || request.declaredLength < 0)
                return queueRefusal(connection, MHD_HTTP_BAD_REQUEST, "bad_request",
                                    "The Content-Length is not a length.");
        }
        exchange->cap = std::max(shared->bodyCap(request.method, request.path),
                                 ServiceLimits::minimumBodyBytes);
        // Room for the body among the bytes held in all, or a refusal to come back later.
        const bool chunked = !request.header("transfer-encoding").isEmpty();
        const qint64 room = request.declaredLength >= 0
            ? std::min(request.declaredLength, exchange->cap)
            : (chunked ? exchange->cap : 0);
        if (!reserve(shared->held, room, shared->limits.heldBytes))
            return queueRefusal(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "busy",
                                "The Parlo service is busy. Try again in a moment.");
        exchange->reserved = room;
        // A declared body far over the cap is refused before a byte of it is read; one a little
        // over is read and dropped, so that the client, still sending, sees the refusal.
        if (request.declaredLength > 2 * exchange->cap)
            shared->handOver(connection, exchange);
        else if (request.declaredLength > exchange->cap)
            exchange->dropping = true;
        return MHD_YES;
    }
    const std::shared_ptr<HttpServer::Exchange> &exchange = *slot;
    if (exchange->handedOver)
        // Resumed without an answer queued: nothing sensible is left to say.
        return exchange->closeWhenResumed ? MHD_NO : MHD_YES;
    if (upload) {
        // A piece of the body (possibly empty); the last call comes without one.
        QByteArray &body = exchange->request.body;
        exchange->received += qint64(*uploadSize);
        if (!exchange->dropping) {
            body.append(upload, qint64(*uploadSize));
            if (body.size() > exchange->cap) {
                // A chunked body outgrew its cap: from here it is counted, not kept.
                exchange->dropping = true;
                body = QByteArray();
            }
        }
        *uploadSize = 0;
        if (exchange->dropping && exchange->received > 2 * exchange->cap) {
            // Reading stops. No answer can be queued in the middle of a body: the connection
            // just closes.
            qCDebug(lcServiceHttp, "closed a connection whose %s %s body went past %lld bytes",
                    method, url, static_cast<long long>(2 * exchange->cap));
            return MHD_NO;
        }
        return MHD_YES;
    }
    if (exchange->dropping)
        exchange->request.declaredLength
            = std::max(exchange->request.declaredLength, exchange->received);
    shared->handOver(connection, exchange);
    return MHD_YES;
}

} // namespace

void HttpServer::Shared::handOver(MHD_Connection *connection,
                                  const std::shared_ptr<Exchange> &exchange)
{
    exchange->handedOver = true;
    {
        const std::lock_guard lock(mutex);
        if (Connection *open = connectionOf(connection))
            open->receiving = false;
        exchange->connection = connection;
        suspended.insert(exchange.get());
        MHD_suspend_connection(connection);
    }
    QMetaObject::invokeMethod(
        context.data(), [handler = handler, exchange] { handler(exchange); }, Qt::QueuedConnection);
}

void HttpServer::Shared::sweep()
{
    std::unique_lock lock(mutex);
    while (sweeping) {
        wake.wait_for(lock, std::chrono::seconds(1));
        const auto now = SteadyClock::now();
        int cut = 0;
        for (Connection *open : connections) {
            if (open->receiving && !open->cut && open->fd >= 0
                && now - open->since > std::chrono::seconds(limits.requestSeconds)) {
                // The loop that owns it sees the end of the stream and closes it.
                ::shutdown(open->fd, SHUT_RDWR);
                open->cut = true;
                ++cut;
            }
        }
        if (cut > 0)
            qCDebug(lcServiceHttp, "closed %d connections whose request took over %d s", cut,
                    limits.requestSeconds);
    }
}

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

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The socket's folder, made 0700 when missing; refused when it is not this user's alone.
QString prepareSocketFolder(const QString &socketPath)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(socketPath).absolutePath());
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("cannot make the socket folder %1: %2")
            .arg(QString::fromLocal8Bit(folder), errnoText(errno));
    struct stat status
    { };
    if (::lstat(folder.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return QStringLiteral("the socket folder %1 is not a folder")
            .arg(QString::fromLocal8Bit(folder));
    if (status.st_uid != ::geteuid())
        return QStringLiteral("the socket folder %1 belongs to another user")
            .arg(QString::fromLocal8Bit(folder));
    if ((status.st_mode & 077) != 0 && ::chmod(folder.constData(), 0700) != 0)
        return QStringLiteral("the socket folder %1 is open to others and cannot be closed: %2")
            .arg(QString::fromLocal8Bit(folder), errnoText(errno));
    return {};
}

// A listening Unix socket at `path`, or the sentence why there is none. A socket left by a
// service that ended without removing it is replaced; one that answers is another service's.
std::variant<int, QString> listenOnSocket(const QByteArray &path, ino_t &inode)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (size_t(path.size()) >= sizeof address.sun_path)
        return QStringLiteral("the socket path %1 is longer than %2 bytes")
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

} // namespace

HttpServer::HttpServer(BodyCap bodyCap, QObject *context, Handler handler)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->bodyCap = std::move(bodyCap);
    m_shared->context = context;
    m_shared->handler = std::move(handler);
}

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
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_storage address {};
    socklen_t length = 0;
    if (ipv6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(settings.port);
        const Q_IPV6ADDR bytes = settings.address.toIPv6Address();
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
    m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 *>(&address)->sin6_port
                        : reinterpret_cast<sockaddr_in *>(&address)->sin_port);
    shared.listenFd = fd;

    return {};
}

QString HttpServer::start(const Settings &settings)
{
    Shared &shared = *m_shared;
    if (shared.daemon)
        return QStringLiteral("already listening");
    shared.limits = settings.limits;
    const bool tls = !settings.tlsCertificate.isEmpty();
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

    // Connections stay below the open-files limit, leaving room for the service's own files.
    const qint64 openFiles = openFilesLimit();
    const qint64 connections = std::clamp<qint64>(
        std::min<qint64>(settings.limits.connections, openFiles - ServiceLimits::reservedFiles), 1,
        settings.limits.connections);
    if (connections < settings.limits.connections)
        qCDebug(lcServiceHttp, "at most %lld connections: the open-files limit is %lld",
                static_cast<long long>(connections), static_cast<long long>(openFiles));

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
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&logMessage), nullptr},
        {MHD_OPTION_THREAD_POOL_SIZE, std::max(1, settings.limits.threads), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, intptr_t(connections), nullptr},
        // Every peer of a socket is this user.
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, onSocket ? 0 : settings.limits.connectionsPerAddress,
         nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, settings.limits.idleSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, settings.limits.headBytes, nullptr},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&onCompleted), &shared},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&onConnection), &shared},
    };
    if (!onSocket)
        options.push_back({MHD_OPTION_LISTEN_SOCKET, fd, nullptr});
    if (tls) {
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, shared.certificate.data()});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, shared.key.data()});
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                           const_cast<char *>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});

    shared.running = true;
    shared.daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &onRequest, &shared,
                                     MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (!shared.daemon) {
        shared.running = false;
        if (onSocket) {
            shared.closeSocket();
        } else {
            ::close(fd);
            shared.listenFd = -1;
        }
        m_port = 0;
        return tls ? QStringLiteral("cannot serve https: the TLS certificate or key is not usable")
                   : QStringLiteral("cannot start the HTTP server");
    }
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

void HttpServer::stopAccepting()
{
    Shared &shared = *m_shared;
    if (!shared.socketPath.isEmpty()) {
        shared.closeSocket();
        return;
    }
    if (!shared.daemon || shared.quiesced)
        return;
    shared.quiesced = true;
    // The loops may still name the socket for a moment: it is shut, so that nobody else is let
    // in, and closed only once they have stopped.
    if (MHD_quiesce_daemon(shared.daemon) != MHD_INVALID_SOCKET)
        ::shutdown(shared.listenFd, SHUT_RDWR);
}

void HttpServer::stop()
{
    Shared &shared = *m_shared;
    if (!shared.daemon)
        return;
    {
        const std::lock_guard lock(shared.mutex);
        shared.running = false;
        for (Exchange *exchange : shared.suspended) {
            if (MHD_Response *response = makeResponse(
                    refusal("stopping", "The Parlo service is stopping. Try again shortly."),
                    "application/json")) {
                if (MHD_queue_response(exchange->connection, MHD_HTTP_SERVICE_UNAVAILABLE, response)
                    != MHD_YES)
                    exchange->closeWhenResumed = true;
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

void HttpServer::answer(const std::shared_ptr<Exchange> &exchange, int status,
                        std::vector<QByteArray> parts, const QByteArray &contentType,
                        const ServiceRequest::Fields &headers)
{
    Shared &shared = *exchange->shared;
    const std::lock_guard lock(shared.mutex);
    if (!shared.running || exchange->answered || !exchange->connection)
        return;
    exchange->answered = true;
    // A large answer beyond the bytes held in all is not kept: the client comes back later.
    MHD_Response *response = nullptr;
    const qint64 size = sizeOf(parts);
    if (size > 64 * 1024 && !reserve(shared.held, size, shared.limits.heldBytes)) {
        qCDebug(lcServiceHttp, "an answer of %lld bytes waits for room: refused",
                static_cast<long long>(size));
        status = MHD_HTTP_SERVICE_UNAVAILABLE;
        response
            = makeResponse(refusal("busy", "The Parlo service is busy. Try again in a moment."),
                           "application/json");
        if (response)
            MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, "5");
    } else {
        const bool counted = size > 64 * 1024;
        response = makeResponse(std::move(parts), contentType, counted ? shared.held : nullptr);
        for (const auto &[name, value] : headers)
            if (response)
                MHD_add_response_header(response, name.constData(), value.constData());
    }
    if (!response
        || MHD_queue_response(exchange->connection, unsigned(status), response) != MHD_YES) {
        qCWarning(lcServiceHttp, "an answer could not be queued; the connection is closed");
        exchange->closeWhenResumed = true;
    }
    if (response)
        MHD_destroy_response(response);
    shared.suspended.erase(exchange.get());
    MHD_resume_connection(exchange->connection);
    exchange->connection = nullptr;
}
