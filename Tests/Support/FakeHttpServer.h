#pragma once

// A scripted HTTP server on 127.0.0.1 standing in for an outside service: each request gets the
// next answer scripted for its path (or for any path), else the handler's or the fallback
// answer, and everything received is logged.

#include "Support/Json.h"

#include <QByteArray>
#include <QHttpServer>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrl>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <vector>

class QHttpServerRequest;
class QSslCertificate;
class QSslKey;
class QHttpServerResponder;

class FakeHttpServer
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Answer
    {
        enum class Kind { respond, dropConnection, closeConnection, hang, drip, flood };
        Kind kind = Kind::respond;
        int status = 200;
        QByteArray body;
        QByteArray contentType = "application/json";
        Headers headers; // extra headers, e.g. Location
        int intervalMs = 0; // drip: between two bytes
        qint64 floodBytes = 0; // flood: the offered body length
        bool announceLength = true; // flood: with Content-Length, else until the connection closes
        bool chunked = false; // flood: in chunks of the chunked transfer coding, no length
    };

    struct Received
    {
        QString method;
        QString path; // decoded path, e.g. "/v1/complete"
        Headers headers;
        QByteArray body;
        QString query; // the encoded query, without "?"

        QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
        bool hasHeader(const QByteArray &name) const;
        Json json() const;
    };

    static Answer respond(int status, QByteArray body, QByteArray contentType = "application/json");
    static Answer json(int status, const Json &body);
    static Answer redirect(int status, const QUrl &location);
    static Answer dropConnection(); // the connection closes in the middle of the answer
    static Answer hang(); // never answers (until the server goes away)
    // The connection closes before any byte of an answer.
    static Answer closeConnection();
    // A 200 answer whose body comes one byte every `intervalMs` (real time).
    static Answer drip(QByteArray body, int intervalMs);
    // A 200 answer of `bytes` bytes (announced in Content-Length, or not: then the body ends
    // when the connection closes), sent as fast as the client reads until it is all sent or the
    // client goes away.
    static Answer flood(qint64 bytes, bool announceLength = true);
    // The same in the chunked transfer coding: no length, the connection stays open.
    static Answer chunkedFlood(qint64 bytes);
    // What a flood may count as sent although the client stopped at its cap: the kernel's socket
    // buffers on loopback grow to tcp_rmem's largest (32 MiB on Debian), and 48 MiB was seen
    // sent on a busy machine. A flood that stopped below this stopped far short of its 1 GiB.
    static constexpr qint64 floodInFlight = 256LL * 1024 * 1024;

    FakeHttpServer();
    // Served over TLS with this certificate and key: a page of another name (mapped to
    // 127.0.0.1 by the browser) that must be reached by https.
    FakeHttpServer(const QSslCertificate &certificate, const QSslKey &key);
    virtual ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer &) = delete;
    FakeHttpServer &operator=(const FakeHttpServer &) = delete;

    QUrl url() const; // http://127.0.0.1:port (https with TLS)
    quint16 port() const { return m_port; }
    // Answers for any path, in order.
    void enqueue(Answer answer);
    void enqueue(int times, const Answer &answer);
    // Answers for one path (e.g. "/v1/complete"), in order; they go before the general ones.
    void enqueue(const QString &path, Answer answer);
    // Answers computed from a request when nothing is scripted for it.
    void setHandler(std::function<Answer(const Received &)> handler)
    {
        m_handler = std::move(handler);
    }
    // The answer when nothing else applies (by default a 500).
    void setFallback(Answer answer) { m_fallback = std::move(answer); }
    // Runs as each request arrives, before its answer is chosen (a scripted one too); the
    // client waits meanwhile, as it waits for a slow model.
    std::function<void(const Received &)> onArrival;

    const std::vector<Received> &received() const { return m_received; }
    std::vector<Received> received(const QString &path) const;
    int hanging() const { return int(m_hanging.size()); }
    qint64 bodyBytesSent() const { return m_bodyBytesSent; } // by drips and floods
    // Bytes of every answer that the clients have taken in so far: the progress of a large
    // answer, whatever its kind.
    qint64 bytesDelivered() const { return *m_delivered; }

private:
    void listen();
    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);

    QHttpServer m_server;
    quint16 m_port = 0;
    bool m_tls = false;
    std::deque<Answer> m_script;
    QMap<QString, std::deque<Answer>> m_pathScripts;
    std::function<Answer(const Received &)> m_handler;
    Answer m_fallback;
    std::vector<Received> m_received;
    std::list<std::unique_ptr<QHttpServerResponder>> m_hanging;
    std::list<std::unique_ptr<QObject>> m_streams; // timers and contexts of drips and floods
    qint64 m_bodyBytesSent = 0;
    std::shared_ptr<qint64> m_delivered = std::make_shared<qint64>(0);
};
