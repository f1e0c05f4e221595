#pragma once

// A stand-in for the Gemini API on 127.0.0.1: it answers each request with the next scripted
// answer and logs what it received. Clients reach it through LoopbackNetworkAccessManager.

#include "Support/Json.h"

#include <QByteArray>
#include <QHttpServer>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <vector>

class QHttpServerResponder;

class FakeGeminiServer
{
public:
    struct Answer
    {
        enum class Kind { respond, dropConnection, hang };
        Kind kind = Kind::respond;
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
    };

    struct Received
    {
        QString method;
        QString path; // decoded path, e.g. "/v1beta/models/gemini-x:generateContent"
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
        Json json() const;
    };

    // Scripted answers.
    static Answer respond(int status, QByteArray body, QByteArray contentType = "application/json");
    static Answer json(int status, const Json &body);
    // A 200 answer with one candidate whose parts are `texts` (the thoughts marked as such).
    static Answer candidates(const QStringList &texts, std::optional<QString> finishReason = {},
                             const QStringList &thoughts = {});
    // An error answer {"error": {"message": …, "details": …}}.
    static Answer error(int status, const QString &message, const Json &details = Json::array());
    static Answer dropConnection(); // the connection closes in the middle of the answer
    static Answer hang(); // never answers (until the server goes away)

    FakeGeminiServer();
    ~FakeGeminiServer();

    QUrl url() const; // http://127.0.0.1:port
    void enqueue(Answer answer);
    void enqueue(int times, const Answer &answer);
    // Answer given when nothing is scripted.
    void setFallback(Answer answer) { m_fallback = std::move(answer); }
    // Answers computed from each request, used when nothing is scripted.
    void setHandler(std::function<Answer(const Received &)> handler)
    {
        m_handler = std::move(handler);
    }

    const std::vector<Received> &received() const { return m_received; }
    int hanging() const { return int(m_hanging.size()); }

private:
    void handle(const class QHttpServerRequest &request, QHttpServerResponder &&responder);

    QHttpServer m_server;
    quint16 m_port = 0;
    std::deque<Answer> m_script;
    Answer m_fallback;
    std::function<Answer(const Received &)> m_handler;
    std::vector<Received> m_received;
    std::list<std::unique_ptr<QHttpServerResponder>> m_hanging;
};
