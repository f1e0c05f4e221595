#include "HttpLibraryShim.h"

#include "HttpServerParts.h"
#include "RequestFraming.h"

#include <QByteArray>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <microhttpd.h>
#include <mutex>
#include <poll.h>
#include <shared_mutex>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <unordered_map>

namespace {

struct Attached
{
    RequestFraming *framing = nullptr;
    bool tls = false;
};

std::shared_mutex registryMutex;
std::unordered_map<int, Attached> registry;
std::atomic<int> attachedCount {0};
// Set while a framing reads, so that the read it makes goes to the socket itself.
thread_local bool reading = false;

RequestFraming *framingOf(int fd, bool tls)
{
    if (attachedCount.load(std::memory_order_relaxed) == 0 || reading)
        return nullptr;
    const std::shared_lock lock(registryMutex);
    const auto found = registry.find(fd);
    return found != registry.end() && found->second.tls == tls ? found->second.framing : nullptr;
}

template<typename Function> Function next(const char *name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// What GnuTLS returns for a read that would block.
constexpr ssize_t gnutlsAgain = -28;

} // namespace

extern "C" ssize_t recv(int fd, void *buffer, size_t size, int flags)
{
    using Recv = ssize_t (*)(int, void *, size_t, int);
    static const auto library = next<Recv>("recv");
    RequestFraming *framing = flags == 0 ? framingOf(fd, false) : nullptr;
    if (!framing)
        return library(fd, buffer, size, flags);
    reading = true;
    errno = EAGAIN;
    const ssize_t got = framing->receive(
        static_cast<char *>(buffer), size,
        [fd](char *into, size_t room) { return library(fd, into, room, 0); }, -1);
    reading = false;
    return got;
}

extern "C" ssize_t gnutls_record_recv(void *session, void *data, size_t size)
{
    using Receive = ssize_t (*)(void *, void *, size_t);
    using TransportOf = int (*)(void *);
    static const auto library = next<Receive>("gnutls_record_recv");
    static const auto transportOf = next<TransportOf>("gnutls_transport_get_int");
    RequestFraming *framing = transportOf ? framingOf(transportOf(session), true) : nullptr;
    if (!framing)
        return library(session, data, size);
    reading = true;
    const ssize_t got = framing->receive(
        static_cast<char *>(data), size,
        [session](char *into, size_t room) { return library(session, into, room); }, gnutlsAgain);
    reading = false;
    return got;
}

// libmicrohttpd answers a request it cannot read at all (such as a chunk line cut by the
// framing) with an HTML page of its own, and this version has no option to replace it: an
// answer that is not the service's (each of those carries X-Content-Type-Options) is replaced
// by the service's JSON refusal, and the connection closes after it.
extern "C" MHD_Result MHD_queue_response(MHD_Connection *connection, unsigned int status,
                                         MHD_Response *response)
{
    using Queue = MHD_Result (*)(MHD_Connection *, unsigned int, MHD_Response *);
    static const auto library = next<Queue>("MHD_queue_response");
    if (!library)
        return MHD_NO;
    if (!response || MHD_get_response_header(response, "X-Content-Type-Options"))
        return library(connection, status, response);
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
        // Its 500 comes from a line it had no room to read: the client's fault.
        if (status >= 500)
            status = MHD_HTTP_BAD_REQUEST;
    }
    MHD_Response *own
        = HttpParts::makeResponse(HttpParts::refusal(code, message), "application/json");
    if (!own)
        return library(connection, status, response);
    MHD_add_response_header(own, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued = library(connection, status, own);
    MHD_destroy_response(own);
    return queued;
}

namespace HttpLibraryShim {

void attach(int fd, RequestFraming *framing, bool tls)
{
    const std::unique_lock lock(registryMutex);
    if (registry.insert_or_assign(fd, Attached {framing, tls}).second)
        ++attachedCount;
}

void detach(int fd)
{
    const std::unique_lock lock(registryMutex);
    if (registry.erase(fd) > 0)
        --attachedCount;
}

namespace {

// The whole answer of `daemon` to `request` on a connection of its own, read until it closes.
QByteArray exchange(MHD_Daemon *daemon, const QByteArray &request)
{
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return {};
    sockaddr_un peer {};
    peer.sun_family = AF_UNIX;
    if (MHD_add_connection(daemon, pair[0], reinterpret_cast<sockaddr *>(&peer),
                           sizeof(sa_family_t))
        != MHD_YES) {
        ::close(pair[1]);
        return {};
    }
    QByteArray answer;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if (::send(pair[1], request.constData(), size_t(request.size()), MSG_NOSIGNAL)
        == ssize_t(request.size())) {
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd wait {pair[1], POLLIN, 0};
            if (::poll(&wait, 1, 200) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = ::recv(pair[1], buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            answer.append(buffer, got);
        }
    }
    ::close(pair[1]);
    return answer;
}

// One answer, the service's JSON refusal with `status` and `code`, and the connection closed.
bool refusedOnce(const QByteArray &answer, const char *status, const char *code)
{
    return answer.startsWith(QByteArray("HTTP/1.1 ") + status + ' ') && answer.count("HTTP/1.") == 1
        && answer.contains(QByteArray("\"error\":\"") + code + '"');
}

} // namespace

QString verify(MHD_Daemon *plainDaemon, int headBytes)
{
    // The build refused any version not proven; a library changed since runs only when it is
    // one of those too, and passes the same proof below.
    const char *running = MHD_get_version();
    if (!running || !QByteArray(provenVersions).split(',').contains(QByteArray(running)))
        return QStringLiteral("this parlo-service was built with libmicrohttpd %1 and now finds "
                              "%2, which its framing check has not been proven with (proven: %3); "
                              "install one of those or rebuild it where %2 has been proven")
            .arg(QLatin1String(builtVersion), QLatin1String(running ? running : "none"),
                 QLatin1String(provenVersions));
    const QByteArray start = "HTTP/1.1\r\nHost: localhost\r\n";
    // Held back by the framing check, which reads the socket in the library's place.
    const QByteArray folded = exchange(plainDaemon, "GET / " + start + "X-Check: a\r\n b\r\n\r\n");
    const QByteArray chunked = exchange(
        plainDaemon, "POST / " + start + "Transfer-Encoding: chunked\r\n\r\n1\r\na\r\n-1\r\n");
    // A head the framing takes and the library's memory does not: its own refusal.
    const QByteArray large = exchange(
        plainDaemon, "GET / " + start + "X-Check: " + QByteArray(headBytes, 'a') + "\r\n\r\n");
    // Over TLS the library reads through GnuTLS: its calls must find this program's definition.
    const void *decrypting = dlsym(RTLD_DEFAULT, "gnutls_record_recv");
    const bool tlsGuarded
        = !decrypting || decrypting == reinterpret_cast<const void *>(&gnutls_record_recv);
    if (!tlsGuarded || !refusedOnce(folded, "400", "bad_request")
        || !refusedOnce(chunked, "400", "bad_request") || !refusedOnce(large, "431", "too_large"))
        return QStringLiteral("libmicrohttpd here does not let the service check request framing "
                              "(it is linked so that its own calls bypass the service); the "
                              "service will not run without that check");
    return {};
}

} // namespace HttpLibraryShim
