/*
 * Listens on loopback and writes answers straight to the socket, so that a test can script slow,
 * endless or broken answers as well as plain ones. The static builders fill an Answer, enqueue
 * stores it, and handle logs each request, picks one answer and plays it out by its kind. Answers
 * that go on after handle returns are kept in m_hanging and m_streams until the server is
 * destroyed. The fields have no lock, and drips and floods advance only while the event loop runs.
 */
#include "FakeHttpServer.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>
#include <stdexcept>

namespace {

// Methods not listed are logged as "OTHER", so a test cannot tell PATCH from OPTIONS.
QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return QStringLiteral("GET");
    case QHttpServerRequest::Method::Head:
        return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Post:
        return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put:
        return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete:
        return QStringLiteral("DELETE");
    default:
        return QStringLiteral("OTHER");
    }
}

QByteArray head(int status, const QByteArray &contentType, qint64 length,
                const FakeHttpServer::Headers &headers);

// A status not listed still gets a well-formed status line: 418 goes out as "418 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// Returns everything up to and including the blank line that ends the headers. The length is the
// caller's claim, because drips and floods send the head before their body. Extra headers follow
// the two fixed ones and do not replace them.
QByteArray head(int status, const QByteArray &contentType, qint64 length,
                const FakeHttpServer::Headers &headers)
{
    QByteArray text
        = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    text += "Content-Type: " + contentType + "\r\n";
    text += "Content-Length: " + QByteArray::number(length) + "\r\n";
    for (const auto &[name, value] : headers)
        text += name + ": " + value + "\r\n";
    return text + "\r\n";
}

} // namespace

// The first match wins when a header is repeated. A header sent with an empty value also gives an
// empty result; hasHeader tells that from an absent one.
QByteArray FakeHttpServer::Received::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool FakeHttpServer::Received::hasHeader(const QByteArray &name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

Json FakeHttpServer::Received::json() const
{
    return JsonCoding::decode(body);
}

FakeHttpServer::Answer FakeHttpServer::respond(int status, QByteArray body, QByteArray contentType)
{
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.contentType = std::move(contentType);
    return answer;
}

FakeHttpServer::Answer FakeHttpServer::json(int status, const Json &body)
{
    return respond(status, JsonCoding::encode(body));
}

FakeHttpServer::Answer FakeHttpServer::redirect(int status, const QUrl &location)
{
    Answer answer = respond(status, {}, "text/plain");
    answer.headers.append({"Location", location.toEncoded()});
    return answer;
}

FakeHttpServer::Answer FakeHttpServer::dropConnection()
{
    Answer answer;
    answer.kind = Answer::Kind::dropConnection;
    return answer;
}

FakeHttpServer::Answer FakeHttpServer::hang()
{
    Answer answer;
    answer.kind = Answer::Kind::hang;
    return answer;
}

FakeHttpServer::Answer FakeHttpServer::closeConnection()
{
    Answer answer;
    answer.kind = Answer::Kind::closeConnection;
    return answer;
}

FakeHttpServer::Answer FakeHttpServer::drip(QByteArray body, int intervalMs)
{
    Answer answer = respond(200, std::move(body));
    answer.kind = Answer::Kind::drip;
    answer.intervalMs = intervalMs;
    return answer;
}

// The body stays empty: only the byte count travels in the answer, and handle makes the bytes as
// it sends them, so a huge flood costs little memory.
FakeHttpServer::Answer FakeHttpServer::flood(qint64 bytes, bool announceLength)
{
    Answer answer = respond(200, {}, "application/octet-stream");
    answer.kind = Answer::Kind::flood;
    answer.floodBytes = bytes;
    answer.announceLength = announceLength;
    return answer;
}

FakeHttpServer::Answer FakeHttpServer::chunkedFlood(qint64 bytes)
{
    Answer answer = flood(bytes, false);
    answer.chunked = true;
    return answer;
}

FakeHttpServer::FakeHttpServer()
    : m_fallback(json(500, Json {{"error", "no_script"}, {"message", "no scripted answer"}}))
{
    listen();
}

FakeHttpServer::FakeHttpServer(const QSslCertificate &certificate, const QSslKey &key)
    : m_tls(true),
      m_fallback(json(500, Json {{"error", "no_script"}, {"message", "no scripted answer"}}))
{
    // Must come before listen: the server settles on TLS or plain connections when it starts to
    // listen.
    m_server.sslSetup(certificate, key);
    listen();
}

void FakeHttpServer::listen()
{
    // No routes are registered, so every request ends up in the missing handler, whatever its
    // path.
    m_server.setMissingHandler(
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            handle(request, std::move(responder));
        });
    // No port is given, so the system picks a free one and several servers can run side by side. A
    // result of 0 means that listening failed.
    m_port = m_server.listen(QHostAddress::LocalHost);
    if (m_port == 0)
        throw std::runtime_error("the fake server cannot listen on 127.0.0.1");
}

FakeHttpServer::~FakeHttpServer() = default;

QUrl FakeHttpServer::url() const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                    .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
                    .arg(m_port));
}

void FakeHttpServer::enqueue(Answer answer)
{
    m_script.push_back(std::move(answer));
}

void FakeHttpServer::enqueue(int times, const Answer &answer)
{
    for (int i = 0; i < times; ++i)
        m_script.push_back(answer);
}

void FakeHttpServer::enqueue(const QString &path, Answer answer)
{
    m_pathScripts[path].push_back(std::move(answer));
}

// Compares the decoded path without its query, and returns copies, which stay valid while the log
// grows.
std::vector<FakeHttpServer::Received> FakeHttpServer::received(const QString &path) const
{
    std::vector<Received> result;
    for (const Received &request : m_received) {
        if (request.path == path)
            result.push_back(request);
    }
    return result;
}

void FakeHttpServer::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    // Logged before onArrival runs, so the callback already finds the request in received().
    m_received.push_back(Received {methodName(request.method()), request.url().path(),
                                   request.headers(), request.body(),
                                   request.url().query(QUrl::FullyEncoded)});
    // A copy: a handler that runs the event loop lets later requests grow the log meanwhile.
    const Received got = m_received.back();
    if (onArrival)
        onArrival(got);
    // Chosen after onArrival, which may therefore still enqueue the answer to this very request.
    // Scripted answers are used up; the fallback is copied and stays. A path whose own queue has
    // run dry falls through to the general one: with one answer for "/a" and one general answer, a
    // second request for "/a" gets the general one.
    Answer answer = m_fallback;
    if (auto path = m_pathScripts.find(got.path); path != m_pathScripts.end() && !path->empty()) {
        answer = std::move(path->front());
        path->pop_front();
    } else if (!m_script.empty()) {
        answer = std::move(m_script.front());
        m_script.pop_front();
    } else if (m_handler) {
        answer = m_handler(got);
    }

    QTcpSocket *socket = responder.socket();
    // Counted once per connection, however many requests it carries.
    if (!socket->property("parloDeliveryCounted").toBool()) {
        socket->setProperty("parloDeliveryCounted", true);
        // The lambda shares ownership of the counter instead of capturing `this`: m_delivered is
        // destroyed before m_server, and a socket may still signal in between.
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket,
                         [delivered = m_delivered](qint64 bytes) { *delivered += bytes; });
    }
    switch (answer.kind) {
    case Answer::Kind::dropConnection:
        // Half an answer, then the connection closes. (Closing before any byte would make the
        // client's network stack resend the request on its own.)
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      "Content-Length: 1000\r\n\r\n{\"cut");
        // Closes only once the pending bytes are written, so the client gets 5 body bytes where
        // 1000 were announced. An abort here could discard them.
        socket->disconnectFromHost();
        return;
    case Answer::Kind::closeConnection:
        socket->abort();
        return;
    case Answer::Kind::hang:
        // Moved to the heap because the responder would otherwise end with this call. Entries are
        // not removed, so hanging() also counts drips and floods, finished ones included.
        m_hanging.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        return;
    case Answer::Kind::drip: {
        m_hanging.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        socket->write(head(200, answer.contentType, answer.body.size(), answer.headers));
        auto *timer = new QTimer;
        // m_streams is declared after m_server and so destroyed first: the timer is gone, and its
        // lambda with it, before the server goes down.
        m_streams.emplace_back(timer);
        QObject::connect(timer, &QTimer::timeout, timer,
                         [this, timer, target = QPointer<QTcpSocket>(socket), body = answer.body,
                          sent = qsizetype(0)]() mutable {
                             // The pointer turns null when the socket is deleted, which ends the
                             // ticking as the end of the body does. The connection is not closed
                             // here.
                             if (!target || sent >= body.size()) {
                                 timer->stop();
                                 return;
                             }
                             // One byte per tick: "abc" at 100 ms goes out at about 100, 200 and
                             // 300 ms, and the fourth tick stops the timer.
                             target->write(body.mid(sent++, 1));
                             ++m_bodyBytesSent;
                         });
        timer->start(answer.intervalMs);
        return;
    }
    case Answer::Kind::flood: {
        m_hanging.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        if (answer.chunked) {
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + answer.contentType
                          + "\r\nTransfer-Encoding: chunked\r\n\r\n");
        } else if (answer.announceLength) {
            socket->write(head(200, answer.contentType, answer.floodBytes, answer.headers));
        } else {
            // With neither a length nor chunks, only the closing of the connection marks the end
            // of the body.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: " + answer.contentType
                          + "\r\nConnection: close\r\n\r\n");
        }
        auto *context = new QObject;
        m_streams.emplace_back(context);
        // Tops up the socket's buffer. `sent` is a shared pointer because connect stores a copy of
        // this lambda: the direct call below and the later signals must advance the same count.
        const auto more = [this, target = QPointer<QTcpSocket>(socket), total = answer.floodBytes,
                           chunked = answer.chunked, sent = std::make_shared<qint64>(0)] {
            // Writing pauses once 256 KiB are pending and resumes with a later bytesWritten. A
            // flood of 100 KiB goes out as 64 and 36 KiB; when chunked, their size lines are the
            // hexadecimal 10000 and 9000.
            constexpr qint64 chunk = 64 * 1024;
            // Only a little ahead of what the client takes in.
            while (target && target->state() == QAbstractSocket::ConnectedState && *sent < total
                   && target->bytesToWrite() < 4 * chunk) {
                const qint64 size = std::min(chunk, total - *sent);
                if (chunked)
                    target->write(QByteArray::number(size, 16) + "\r\n" + QByteArray(size, 'x')
                                  + "\r\n");
                else
                    target->write(QByteArray(size, 'x'));
                *sent += size;
                m_bodyBytesSent += size;
                // A chunked body ends with a chunk of size zero and leaves the connection open;
                // the other floods close it after their pending bytes are written.
                if (*sent == total) {
                    if (chunked)
                        target->write("0\r\n\r\n");
                    else
                        target->disconnectFromHost();
                }
            }
        };
        // The context ties the connection to m_streams, so no signal reaches the lambda once the
        // streams are destroyed. The direct call makes the first fill; each bytesWritten after it
        // brings the next.
        QObject::connect(socket, &QTcpSocket::bytesWritten, context, more);
        more();
        return;
    }
    case Answer::Kind::respond:
        // Written by hand so that any status, header and body bytes go out as scripted.
        socket->write(head(answer.status, answer.contentType, answer.body.size(), answer.headers)
                      + answer.body);
        // The socket stays open: Content-Length tells the client where the answer ends.
        return;
    }
}
