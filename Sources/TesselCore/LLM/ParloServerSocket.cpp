/*
 * Carries one HTTP request over a Unix domain socket with libcurl and presents it as a
 * QNetworkReply. The start function builds the reply and hands a shared Transfer to a detached
 * thread, where curl's callbacks fill in head and body under its mutex. They queue calls onto the
 * reply's thread, first for the head, then for body chunks, last for the end, and those calls set
 * the reply's state and emit its signals. Whichever side lasts longer keeps the Transfer alive. An
 * abort or a deleted reply reaches the worker only as a flag that it reads in its next callback.
 */
#include "ParloServerSocket.h"

#include <QFile>
#include <QMetaObject>
#include <QNetworkRequest>
#include <atomic>
#include <curl/curl.h>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The state shared by the reply's thread and the worker. Once the worker runs, the plain members
// are touched only with the mutex held; the atomics can be read without it.
struct ParloServerSocket::Transfer
{
    std::mutex mutex;
    ParloServerSocket *reply = nullptr; // cleared when the reply goes
    QByteArray pending; // body bytes not yet read
    int status = 0;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    bool headPosted = false;
    bool ended = false;
    CURLcode result = CURLE_OK;
    std::atomic<bool> aborted {false};
    std::atomic<bool> foreignPeer {false}; // the socket's listener is another user's program
    // Starts at 4194305 bytes, one more than ParloServer::maximumAnswerBytes, so an answer of
    // exactly that maximum still fits.
    std::atomic<qint64> bodyLimit {4 * 1024 * 1024 + 1};
    // Counts the body bytes accepted over the whole transfer. Reading from pending does not lower
    // it, so the limit applies to the full body and not to what is waiting.
    qint64 received = 0;

    // Runs `what` on the reply's thread, unless the reply is gone; Qt drops what was posted to
    // an object that is deleted before it runs.
    void post(void (ParloServerSocket::*what)())
    {
        // Called with `mutex` held.
        if (reply)
            QMetaObject::invokeMethod(
                reply, [target = reply, what] { (target->*what)(); }, Qt::QueuedConnection);
    }
};

namespace {

// Curl calls this once for each header line, including the status line and the empty line that
// closes a head.
size_t onHeader(char *data, size_t size, size_t count, void *context)
{
    auto *transfer = static_cast<ParloServerSocket::Transfer *>(context);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    const std::lock_guard lock(transfer->mutex);
    if (line.startsWith("HTTP/")) {
        // A new head (after a 100 Continue, say) starts over.
        transfer->headers.clear();
        // "HTTP/1.1 200 OK" splits into three parts and gives 200; a line without a second part
        // gives 0.
        transfer->status = line.split(' ').value(1).toInt();
    } else if (line.isEmpty()) {
        // An interim head such as 100 is not announced, and headPosted keeps the announcement to
        // one per transfer.
        if (transfer->status >= 200 && !transfer->headPosted) {
            transfer->headPosted = true;
            transfer->post(&ParloServerSocket::headArrived);
        }
    } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
        transfer->headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return size * count;
}

// Returning fewer bytes than were offered makes curl end the transfer with an error. With a limit
// of 100, 90 received and a chunk of 16, the first 10 bytes are kept and 0 is returned.
size_t onBody(char *data, size_t size, size_t count, void *context)
{
    auto *transfer = static_cast<ParloServerSocket::Transfer *>(context);
    if (transfer->aborted)
        return 0;
    const std::lock_guard lock(transfer->mutex);
    // Never more than the reader's bound: past it the reader stops the transfer anyway.
    const qint64 room = transfer->bodyLimit - transfer->received;
    const qint64 taken = std::min<qint64>(room, qint64(size * count));
    transfer->pending.append(data, taken);
    transfer->received += taken;
    transfer->post(&ParloServerSocket::bodyArrived);
    return taken == qint64(size * count) ? size * count : 0;
}

// Curl calls this even while no data moves, so an abort also ends a transfer that is waiting for
// an answer. A non-zero result stops it.
int onProgress(void *context, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<ParloServerSocket::Transfer *>(context)->aborted ? 1 : 0;
}

// The groups here match those in errorText; a code moved in one must move in the other, or the
// error and its text disagree.
QNetworkReply::NetworkError errorOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return QNetworkReply::ConnectionRefusedError;
    case CURLE_OPERATION_TIMEDOUT:
        return QNetworkReply::TimeoutError;
    case CURLE_ABORTED_BY_CALLBACK:
        return QNetworkReply::OperationCanceledError;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return QNetworkReply::RemoteHostClosedError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

QString errorText(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("The service's socket refused the connection.");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("The service did not answer in time.");
    case CURLE_ABORTED_BY_CALLBACK:
        return QStringLiteral("Operation canceled");
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("The service closed the connection before it answered.");
    default:
        return QString::fromUtf8(curl_easy_strerror(code));
    }
}

// Before a byte of the request (its token, its proof) goes out on a connection, the kernel's
// word on who listens must be this user: on every connection, not only when the owner is
// proven.
struct PeerCheck
{
    ParloServerSocket::Transfer *transfer = nullptr;
    curl_socket_t socket = CURL_SOCKET_BAD; // the connection's, as libcurl made it
};

// Runs when the socket has been created but not yet connected, too early to ask for the peer, so
// only the descriptor is kept for checkPeer.
int noteSocket(void *context, curl_socket_t fd, curlsocktype)
{
    static_cast<PeerCheck *>(context)->socket = fd;
    return CURL_SOCKOPT_OK;
}

// Curl calls this after connecting and before sending the request. A missing socket or a failed
// query counts as a foreign peer, as does a different user id.
int checkPeer(void *context, char *, char *, int, int)
{
    const auto *check = static_cast<PeerCheck *>(context);
    ucred peer {};
    socklen_t size = sizeof peer;
    if (check->socket == CURL_SOCKET_BAD
        || ::getsockopt(check->socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0
        || peer.uid != ::geteuid()) {
        // The abort alone would look like a cancellation to the reply; this flag lets ended tell
        // them apart.
        check->transfer->foreignPeer = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// One transfer on its own thread.
void perform(std::shared_ptr<ParloServerSocket::Transfer> transfer, QByteArray socketPath,
             QByteArray url, QByteArray method, std::optional<QByteArray> body,
             std::vector<QByteArray> headerLines, long idleSeconds)
{
    CURL *curl = curl_easy_init();
    // Stays the result when no curl handle could be made, so the reply still gets its ending.
    CURLcode result = CURLE_FAILED_INIT;
    curl_slist *headers = nullptr;
    PeerCheck peerCheck {transfer.get()};
    if (curl) {
        for (const QByteArray &line : headerLines)
            headers = curl_slist_append(headers, line.constData());
        curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, socketPath.constData());
        curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, &noteSocket);
        curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &peerCheck);
        curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &checkPeer);
        curl_easy_setopt(curl, CURLOPT_PREREQDATA, &peerCheck);
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
        // Keeps proxy settings from the environment out of a request meant for the local socket.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        // Keeps curl from using signals for its time-outs, which would be unsuitable in a process
        // with several threads.
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // Sets the method's text explicitly, since giving curl a body would otherwise make the
        // request a POST.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.constData());
        if (method == "HEAD")
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        if (body) {
            // The size must be set before the copy: curl then copies exactly that many bytes
            // instead of stopping at the first zero byte.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body->constData());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, transfer.get());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, transfer.get());
        // Without this curl would never call onProgress.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, transfer.get());
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 5000L);
        // The idle bound of the request, as the network access manager applies it.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
        result = curl_easy_perform(curl);
        // Curl does not copy the header list, so it can be freed only after the transfer has run.
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    const std::lock_guard lock(transfer->mutex);
    transfer->ended = true;
    // An abort can surface as a write error from onBody, so the flag overrides curl's own code.
    transfer->result = transfer->aborted ? CURLE_ABORTED_BY_CALLBACK : result;
    transfer->post(&ParloServerSocket::ended);
}

} // namespace

ParloServerSocket::ParloServerSocket(const QNetworkRequest &request, const QByteArray &method)
    : m_transfer(std::make_shared<Transfer>())
{
    setRequest(request);
    setUrl(request.url());
    setOperation(method == "GET"          ? QNetworkAccessManager::GetOperation
                     : method == "PUT"    ? QNetworkAccessManager::PutOperation
                     : method == "POST"   ? QNetworkAccessManager::PostOperation
                     : method == "DELETE" ? QNetworkAccessManager::DeleteOperation
                                          : QNetworkAccessManager::CustomOperation);
    // Unbuffered, so that reads go straight to readData and unread bytes wait in one place, the
    // Transfer.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    m_transfer->reply = this;
}

ParloServerSocket *ParloServerSocket::start(const QString &socketPath,
                                            const QNetworkRequest &request,
                                            const QByteArray &method,
                                            const std::optional<QByteArray> &body)
{
    // A function-local static runs curl's global set-up once, even if several threads arrive here
    // together.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    auto *reply = new ParloServerSocket(request, method);
    std::vector<QByteArray> headers;
    for (const QByteArray &name : request.rawHeaderList())
        headers.push_back(name + ": " + request.rawHeader(name));
    if (const QVariant type = request.header(QNetworkRequest::ContentTypeHeader); type.isValid())
        headers.push_back("Content-Type: " + type.toByteArray());
    headers.push_back("Expect:"); // the body goes at once
    // A request without its own time-out gets 60 seconds. The bound is passed on in whole seconds:
    // 1500 ms becomes 1, and 500 ms is raised from 0 to 1, because 0 would switch curl's check
    // off.
    const int idleMs = request.transferTimeout() > 0 ? request.transferTimeout() : 60000;
    if (!initialised) {
        reply->m_transfer->ended = true;
        reply->m_transfer->result = CURLE_FAILED_INIT;
        // Queued, not called directly, so the caller has the reply in hand and can connect to its
        // signals before it finishes.
        QMetaObject::invokeMethod(
            reply, [reply] { reply->ended(); }, Qt::QueuedConnection);
        return reply;
    }
    std::thread(&perform, reply->m_transfer, QFile::encodeName(socketPath),
                request.url().toEncoded(), method, body, std::move(headers),
                long(std::max(1, idleMs / 1000)))
        .detach();
    return reply;
}

// Clearing the pointer under the mutex means the worker can post nothing more to this object. The
// destructor does not wait for the worker, which ends by itself.
ParloServerSocket::~ParloServerSocket()
{
    m_transfer->aborted = true;
    const std::lock_guard lock(m_transfer->mutex);
    m_transfer->reply = nullptr;
}

// Finishes the reply at once, without waiting for the worker. Calls the worker queued earlier or
// queues later find the reply finished and return, so finished is not emitted again.
void ParloServerSocket::abort()
{
    m_transfer->aborted = true;
    if (isFinished())
        return;
    setError(OperationCanceledError, QStringLiteral("Operation canceled"));
    setFinished(true);
    emit errorOccurred(OperationCanceledError);
    emit finished();
}

// Takes the mutex, which is not recursive, so it must not be called while that mutex is held.
qint64 ParloServerSocket::bytesAvailable() const
{
    const std::lock_guard lock(m_transfer->mutex);
    return QNetworkReply::bytesAvailable() + m_transfer->pending.size();
}

void ParloServerSocket::setReadBufferSize(qint64 size)
{
    QNetworkReply::setReadBufferSize(size);
    // Here the size caps the whole body. Zero, Qt's value for unlimited, leaves the earlier limit
    // in place.
    if (size > 0)
        m_transfer->bodyLimit = size;
}

qint64 ParloServerSocket::readData(char *data, qint64 maxSize)
{
    const std::lock_guard lock(m_transfer->mutex);
    const qint64 count = std::min<qint64>(maxSize, m_transfer->pending.size());
    // Reports the end only when the worker is done and pending is empty; until then 0 means that
    // more may come.
    if (count == 0)
        return m_transfer->ended ? -1 : 0;
    std::memcpy(data, m_transfer->pending.constData(), size_t(count));
    m_transfer->pending.remove(0, count);
    return count;
}

void ParloServerSocket::headArrived()
{
    if (isFinished())
        return;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    int status = 0;
    {
        // Copied so that the mutex is free again before the signal below, whose receivers may read
        // from the reply.
        const std::lock_guard lock(m_transfer->mutex);
        headers = m_transfer->headers;
        status = m_transfer->status;
    }
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status);
    for (const auto &[name, value] : headers) {
        setRawHeader(name, value);
        if (name.compare("content-length", Qt::CaseInsensitive) == 0)
            setHeader(QNetworkRequest::ContentLengthHeader, value.toLongLong());
    }
    emit metaDataChanged();
}

void ParloServerSocket::bodyArrived()
{
    // One call is queued per chunk, but a receiver may take several chunks at the first signal;
    // the later calls then find nothing and stay silent.
    if (!isFinished() && bytesAvailable() > 0)
        emit readyRead();
}

void ParloServerSocket::ended()
{
    if (isFinished())
        return;
    CURLcode result = CURLE_OK;
    {
        const std::lock_guard lock(m_transfer->mutex);
        result = m_transfer->result;
    }
    // Tested before the result, which for a foreign peer would otherwise read as a cancellation.
    if (m_transfer->foreignPeer) {
        setError(QNetworkReply::ConnectionRefusedError,
                 QStringLiteral("The service's socket is held by another user's program; "
                                "nothing was sent to it."));
        setFinished(true);
        emit errorOccurred(error());
    } else if (result != CURLE_OK) {
        setError(errorOf(result), errorText(result));
        setFinished(true);
        emit errorOccurred(error());
    } else {
        // A complete exchange lands here whatever its HTTP status, so a 404 or 500 shows only in
        // the status attribute. Bytes still unread are announced before finished.
        setFinished(true);
        if (bytesAvailable() > 0)
            emit readyRead();
    }
    emit finished();
}
