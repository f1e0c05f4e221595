#include "FakeGeminiServer.h"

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

} // namespace

QByteArray FakeGeminiServer::Received::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

Json FakeGeminiServer::Received::json() const
{
    return JsonCoding::decode(body);
}

FakeGeminiServer::Answer FakeGeminiServer::respond(int status, QByteArray body,
                                                   QByteArray contentType)
{
    return Answer {Answer::Kind::respond, status, std::move(body), std::move(contentType)};
}

FakeGeminiServer::Answer FakeGeminiServer::json(int status, const Json &body)
{
    return respond(status, JsonCoding::encode(body));
}

FakeGeminiServer::Answer FakeGeminiServer::candidates(const QStringList &texts,
                                                      std::optional<QString> finishReason,
                                                      const QStringList &thoughts)
{
    Json parts = Json::array();
    for (const QString &thought : thoughts)
        parts.push_back(Json {{"text", thought}, {"thought", true}});
    for (const QString &text : texts)
        parts.push_back(Json {{"text", text}});
    Json candidate {{"content", Json {{"role", "model"}, {"parts", parts}}}};
    if (finishReason)
        candidate["finishReason"] = *finishReason;
    return json(200, Json {{"candidates", Json::array({candidate})}});
}

FakeGeminiServer::Answer FakeGeminiServer::error(int status, const QString &message,
                                                 const Json &details)
{
    return json(
        status,
        Json {{"error", Json {{"code", status}, {"message", message}, {"details", details}}}});
}

FakeGeminiServer::Answer FakeGeminiServer::dropConnection()
{
    Answer answer;
    answer.kind = Answer::Kind::dropConnection;
    return answer;
}

FakeGeminiServer::Answer FakeGeminiServer::hang()
{
    Answer answer;
    answer.kind = Answer::Kind::hang;
    return answer;
}

FakeGeminiServer::FakeGeminiServer() : m_fallback(error(500, QStringLiteral("no scripted answer")))
{
    m_server.setMissingHandler(
        [this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            handle(request, std::move(responder));
        });
    m_port = m_server.listen(QHostAddress::LocalHost);
    if (m_port == 0)
        throw std::runtime_error("the fake Gemini server cannot listen on 127.0.0.1");
}

FakeGeminiServer::~FakeGeminiServer() = default;

QUrl FakeGeminiServer::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

void FakeGeminiServer::enqueue(Answer answer)
{
    m_script.push_back(std::move(answer));
}

void FakeGeminiServer::enqueue(int times, const Answer &answer)
{
    for (int i = 0; i < times; ++i)
        m_script.push_back(answer);
}

void FakeGeminiServer::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    m_received.push_back(Received {methodName(request.method()), request.url().path(),
                                   request.headers(), request.body()});
    Answer answer = m_fallback;
    if (!m_script.empty()) {
        answer = std::move(m_script.front());
        m_script.pop_front();
    } else if (m_handler) {
        answer = m_handler(m_received.back());
    }
    switch (answer.kind) {
    case Answer::Kind::dropConnection: {
        // Half an answer, then the connection closes. (Closing before any byte would make
        // the network stack resend the request on its own.)
        const QByteArray partial = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                   "Content-Length: 1000\r\n\r\n{\"candid";
        responder.socket()->write(partial);
        responder.socket()->disconnectFromHost();
        return;
    }
    case Answer::Kind::hang:
        m_hanging.push_back(std::make_unique<QHttpServerResponder>(std::move(responder)));
        return;
    case Answer::Kind::respond:
        responder.write(answer.body, {{"Content-Type", answer.contentType}},
                        static_cast<QHttpServerResponder::StatusCode>(answer.status));
        return;
    }
}
