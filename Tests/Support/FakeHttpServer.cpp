#include "FakeHttpServer.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpSocket>
#include <stdexcept>

namespace {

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

} // namespace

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

FakeHttpServer::FakeHttpServer()
    : m_fallback(json(500, Json {{"error", "no_script"}, {"message", "no scripted answer"}}))
{
    m_server.setMissingHandler(
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            handle(request, std::move(responder));
        });
    m_port = m_server.listen(QHostAddress::LocalHost);
    if (m_port == 0)
        throw std::runtime_error("the fake server cannot listen on 127.0.0.1");
}

FakeHttpServer::~FakeHttpServer() = default;

QUrl FakeHttpServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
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
    m_received.push_back(Received {methodName(request.method()), request.url().path(),
                                   request.headers(), request.body()});
    const Received &got = m_received.back();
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
    switch (answer.kind) {
    case Answer::Kind::dropConnection:
        // Half an answer, then the connection closes. (Closing before any byte would make the
        // client's network stack resend the request on its own.)
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                      "Content-Length: 1000\r\n\r\n{\"cut");
        socket->disconnectFromHost();
        return;
    case Answer::Kind::hang:
        m_hanging.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        return;
    case Answer::Kind::respond: {
        // Written by hand so that any status, header and body bytes go out as scripted.
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' '
            + reasonPhrase(answer.status) + "\r\n";
        head += "Content-Type: " + answer.contentType + "\r\n";
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        for (const auto &[name, value] : answer.headers)
            head += name + ": " + value + "\r\n";
        head += "\r\n";
        socket->write(head + answer.body);
        return;
    }
    }
}
