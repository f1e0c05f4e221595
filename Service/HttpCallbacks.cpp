#include "HttpCallbacks.h"

#include "HttpLibraryShim.h"
#include "HttpServerParts.h"
#include "ServiceLogging.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <sys/socket.h>

// What libmicrohttpd calls: a connection opening and closing, a request arriving (its head, each
// piece of its body, its end) and completing, and its log lines.

using HttpParts::Connection;
using HttpParts::connectionOf;
using HttpParts::makeResponse;
using HttpParts::queueAnswer;
using HttpParts::refusal;
using HttpParts::reserve;
using HttpParts::SteadyClock;

void HttpParts::logMessage(void *, const char *format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    qCDebug(lcServiceHttp, "%s", ServiceLogging::escaped(QByteArray(text).trimmed()).constData());
}

Connection *HttpParts::connectionOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info
        = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Connection *>(info->socket_context) : nullptr;
}

MHD_Result HttpParts::queueAnswer(MHD_Connection *connection, unsigned status, QByteArray body,
                                  bool close)
{
    MHD_Response *response = makeResponse(std::move(body), "application/json");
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

namespace {

MHD_Result queueRefusal(MHD_Connection *connection, unsigned status, const char *code,
                        const char *message, bool close = false)
{
    return queueAnswer(connection, status, refusal(code, message), close);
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

bool onTls(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info
        = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_DAEMON);
    if (!info || !info->daemon)
        return false;
    const MHD_DaemonInfo *flags = MHD_get_daemon_info(info->daemon, MHD_DAEMON_INFO_FLAGS);
    return flags && (flags->flags & MHD_USE_TLS) != 0;
}

MHD_Result collectHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    static_cast<ServiceRequest::Fields *>(cls)->emplace_back(QByteArray(key).toLower(),
                                                             QByteArray(value ? value : ""));
    return MHD_YES;
}

// The path of a request target: an absolute-form target (a proxy's, which a server must
// take) stands for its path on this service.
QString originPath(const char *url)
{
    const QByteArray target(url);
    const QByteArray lower = target.left(8).toLower();
    if (!lower.startsWith("http://") && !lower.startsWith("https://"))
        return QString::fromUtf8(target);
    const qsizetype authority = target.indexOf("://") + 3;
    const qsizetype path = target.indexOf('/', authority);
    return path < 0 ? QStringLiteral("/") : QString::fromUtf8(target.mid(path));
}

} // namespace

void HttpParts::onConnection(void *cls, MHD_Connection *connection, void **socketContext,
                             MHD_ConnectionNotificationCode code)
{
    auto *shared = static_cast<HttpServer::Shared *>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *open = new Connection(shared->limits.headBytes);
        const MHD_ConnectionInfo *info
            = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        open->fd = info ? info->connect_fd : -1;
        *socketContext = open;
        // Every byte the library reads of it passes the framing check first.
        if (open->fd >= 0)
            HttpLibraryShim::attach(open->fd, &open->framing, onTls(connection));
        {
            const std::lock_guard lock(shared->mutex);
            if (shared->ownerOnly)
                shared->makeRoom();
            // A connection of the socket was opened when it was accepted, which may be a
            // while before its loop took it up.
            if (const auto handed = shared->handing.find(open->fd);
                handed != shared->handing.end()) {
                open->opened = open->since = handed->second.accepted;
                open->cut = handed->second.cut;
                shared->handing.erase(handed);
            }
            shared->connections.insert(open);
        }
        if (shared->onSocket)
            shared->settled.notify_all();
        return;
    }
    auto *open = static_cast<Connection *>(*socketContext);
    if (!open)
        return;
    {
        // Taken before the socket closes, so the sweeper never touches a reused descriptor.
        const std::lock_guard lock(shared->mutex);
        shared->connections.erase(open);
        if (open->cut)
            --shared->cutting;
    }
    if (shared->onSocket)
        shared->settled.notify_all();
    if (open->fd >= 0)
        HttpLibraryShim::detach(open->fd);
    delete open;
    *socketContext = nullptr;
}

void HttpParts::onCompleted(void *cls, MHD_Connection *connection, void **requestContext,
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
        (*slot)->completed = true;
        shared->release(**slot);
        shared->suspended.erase(slot->get());
        // The next request on this connection starts now.
        if (Connection *open = connectionOf(connection)) {
            open->since = SteadyClock::now();
            open->receiving = true;
            open->restsAt = open->framing.between(open->requests) ? open->framing.taken() : -1;
        }
    }
    if (shared->onSocket)
        shared->settled.notify_all();
    delete slot;
    --shared->inFlight;
}

namespace {

// The head has arrived: the framing fault, the header count and the length are checked, the
// door asked, and room for the body reserved, before a byte of the body is read.
MHD_Result onHead(HttpServer::Shared *shared, MHD_Connection *connection, const char *url,
                  const char *method, void **requestContext)
{
    auto exchange = std::make_shared<HttpServer::Exchange>(shared->shared_from_this());
    auto *slot = new std::shared_ptr<HttpServer::Exchange>(exchange);
    *requestContext = slot;
    ++shared->inFlight;
    ServiceRequest &request = exchange->request;
    Connection *open = connectionOf(connection);
    if (open)
        exchange->index = open->requests++;
    // A head the framing check held back: its stand-in is answered with the reason, and
    // the connection closes, nothing after it read.
    if (const RequestFraming::Fault *fault = open ? open->faultOf(exchange->index) : nullptr)
        return queueRefusal(connection, unsigned(fault->status), fault->code, fault->message, true);
    const int headers = MHD_get_connection_values(connection, MHD_HEADER_KIND, nullptr, nullptr);
    if (headers > shared->limits.headers)
        return queueRefusal(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                            "too_many_headers", "The request has too many headers.", true);
    // Only `100-continue` is an expectation this service meets.
    if (const char *expect
        = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_EXPECT);
        expect && qstricmp(QByteArray(expect).trimmed().constData(), "100-continue") != 0)
        return queueRefusal(connection, MHD_HTTP_EXPECTATION_FAILED, "expectation_failed",
                            "The service meets no expectation but 100-continue.", true);
    request.method = QByteArray(method);
    request.path = originPath(url);
    request.peerAddress = peerOf(connection);
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &request.headers);
    // Digits only, at most 18 of them: the framing check took nothing else.
    if (const QByteArray length = request.header("content-length"); !length.isEmpty()) {
        bool ok = false;
        request.declaredLength = length.trimmed().toLongLong(&ok);
        if (!ok || request.declaredLength < 0)
            return queueRefusal(connection, MHD_HTTP_BAD_REQUEST, "bad_request",
                                "The Content-Length is not a length.", true);
    }
    // The door, before a byte of the body is read and before `100 Continue`.
    HttpServer::Verdict verdict;
    if (shared->door) {
        verdict = shared->door(request);
        if (!verdict.pass) {
            exchange->answered = true;
            return queueAnswer(connection, unsigned(verdict.status), verdict.body,
                               request.declaredLength > 0
                                   || !request.header("transfer-encoding").isEmpty());
        }
        if (verdict.proven && open) {
            const std::lock_guard lock(shared->mutex);
            open->proven = true;
        }
    }
    exchange->cap
        = std::max(shared->bodyCap(request.method, request.path), ServiceLimits::minimumBodyBytes);
    // Room for the body among the bytes held in all, or a refusal to come back later.
    const bool chunked = !request.header("transfer-encoding").isEmpty();
    const qint64 room = request.declaredLength >= 0
        ? std::min(request.declaredLength, exchange->cap)
        : (chunked ? exchange->cap : 0);
    const bool farOver = request.declaredLength > 2 * exchange->cap;
    if (!farOver && room > 0 && verdict.budget == HttpServer::Verdict::Budget::afterAccount) {
        // Nothing is held for a body until its account is proven from the head.
        shared->checkAccount(connection, exchange, room);
        return MHD_YES;
    }
    if (!farOver && !shared->holdBody(*exchange, room, verdict.budget))
        return queueAnswer(connection, MHD_HTTP_SERVICE_UNAVAILABLE, HttpParts::busy());
    // Grown piece by piece, a buffer would take up to twice what is held for it.
    if (!farOver && request.declaredLength > 0)
        request.body.reserve(room);
    // A declared body far over the cap is refused before a byte of it is read; one a little
    // over is read and dropped, so that the client, still sending, sees the refusal.
    if (farOver)
        return shared->handOver(connection, exchange) ? MHD_YES : MHD_NO;
    if (request.declaredLength > exchange->cap)
        exchange->dropping = true;
    return MHD_YES;
}

// A piece of the body (possibly empty): kept up to the cap, counted beyond it.
MHD_Result onBodyPiece(HttpServer::Exchange &exchange, const char *upload, size_t *uploadSize,
                       const char *method, const char *url)
{
    QByteArray &body = exchange.request.body;
    exchange.received += qint64(*uploadSize);
    if (!exchange.dropping) {
        body.append(upload, qint64(*uploadSize));
        if (body.size() > exchange.cap) {
            // A chunked body outgrew its cap: from here it is counted, not kept.
            exchange.dropping = true;
            body = QByteArray();
        }
    }
    *uploadSize = 0;
    if (exchange.dropping && exchange.received > 2 * exchange.cap) {
        // Reading stops. No answer can be queued in the middle of a body: the connection
        // just closes.
        qCDebug(lcServiceHttp, "closed a connection whose %s %s body went past %lld bytes",
                ServiceLogging::escaped(QByteArray(method)).constData(),
                ServiceLogging::escaped(QByteArray(url)).constData(),
                static_cast<long long>(2 * exchange.cap));
        return MHD_NO;
    }
    return MHD_YES;
}

} // namespace

MHD_Result HttpParts::onRequest(void *cls, MHD_Connection *connection, const char *url,
                                const char *method, const char * /*version*/, const char *upload,
                                size_t *uploadSize, void **requestContext)
{
    auto *shared = static_cast<HttpServer::Shared *>(cls);
    auto *slot = static_cast<std::shared_ptr<HttpServer::Exchange> *>(*requestContext);
    if (!slot)
        return onHead(shared, connection, url, method, requestContext);
    const std::shared_ptr<HttpServer::Exchange> &exchange = *slot;
    if (exchange->awaitingAccount) {
        // Resumed with its account proven and room held: the library asks again for the
        // head, and the body follows.
        exchange->awaitingAccount = false;
        return MHD_YES;
    }
    if (exchange->handedOver)
        // Resumed without an answer queued: nothing sensible is left to say.
        return exchange->closeWhenResumed ? MHD_NO : MHD_YES;
    // The last call comes without a piece.
    if (upload)
        return onBodyPiece(*exchange, upload, uploadSize, method, url);
    const Connection *open = connectionOf(connection);
    if (const RequestFraming::Fault *fault = open ? open->faultOf(exchange->index) : nullptr) {
        exchange->handedOver = true;
        exchange->closeWhenResumed = true;
        return queueRefusal(connection, unsigned(fault->status), fault->code, fault->message, true);
    }
    if (exchange->dropping)
        exchange->request.declaredLength
            = std::max(exchange->request.declaredLength, exchange->received);
    return shared->handOver(connection, exchange) ? MHD_YES : MHD_NO;
}
