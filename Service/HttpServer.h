#pragma once

// The service's HTTP layer on libmicrohttpd: an epoll loop on each of a few threads reads
// requests and writes answers without blocking; every bound of ServiceLimits is applied before
// or while reading: a body over its cap is never kept, and one far over it (from its
// Content-Length, or as it arrives) is not read at all. Each complete request is handed to the
// thread of `context` and answered from any thread with answer(); the connection waits
// suspended meanwhile, holding no thread. A service of one user listens on a Unix socket
// instead, and its own accepting thread lets in that user's processes alone.

#include "ServiceLimits.h"
#include "ServiceRequest.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class HttpServer
{
public:
    struct Settings
    {
        QHostAddress address;
        quint16 port = 0; // 0: any free port
        // A Unix socket instead of the address: its folder must be this user's alone (made 0700
        // when missing, otherwise left as it is), and only connections of this user's processes
        // (SO_PEERCRED) are handed to the HTTP layer; others are closed as they are accepted,
        // taking no slot. At the connection limit the oldest connection that waits for a
        // request is closed to make room for a new one; one with a request under way never is.
        QString socketPath;
        // A service of one user on an address: a connection that has not proven its owner
        // yields its slot to a new one when they run short, in place of a cap per address.
        bool ownerOnly = false;
        ServiceLimits limits;
        QByteArray tlsCertificate; // PEM chain; empty: plain http
        QByteArray tlsKey; // PEM
    };

    // One request waiting for its answer.
    class Exchange;
    // The cap on a request's body from its method and path. Called on the HTTP threads, so it
    // may read only what does not change once the server started.
    using BodyCap = std::function<qint64(const QByteArray &method, const QString &path)>;
    // Runs on the thread of the context object for each complete request, and for one whose
    // body is over its cap (without the body).
    using Handler = std::function<void(const std::shared_ptr<Exchange> &)>;
    // What the door says of a request as soon as its head has arrived, before its body is read
    // (and before `100 Continue`): pass it on, or answer it now. Called on the HTTP threads.
    struct Verdict
    {
        bool pass = true;
        bool proven = false; // the owner proved itself: its connection is never made room from
        int status = 200;
        QByteArray body; // JSON
        // Where room for its body comes from: the bytes held in all; the same once the account
        // check (below) passed, nothing held before, within that account's share; or the small
        // share of anonymous bodies, of which one address takes a small part (BodyShares).
        enum class Budget { all, afterAccount, anonymous } budget = Budget::all;
        qint64 account = 0; // proven by the account check
    };
    using Door = std::function<Verdict(const ServiceRequest &)>;
    // Proves the account of a request whose body waits for it (Budget::afterAccount), from its
    // head alone, and calls `done` once with the verdict, from any thread. Called on the thread
    // of the context object; the connection waits suspended until `done`.
    using AccountCheck
        = std::function<void(const ServiceRequest &, std::function<void(const Verdict &)> done)>;

    HttpServer(BodyCap bodyCap, QObject *context, Handler handler);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    // Set before start().
    void setDoor(Door door);
    void setAccountCheck(AccountCheck check);
    // Listens; an error text on failure.
    QString start(const Settings &settings);
    quint16 port() const { return m_port; }
    // Requests read but not yet answered and sent.
    int inFlight() const;
    // Connections of other users' processes closed at the door (socket only).
    qint64 foreignPeersRefused() const;
    // Closes the listening socket (and removes its path); connections already open are still
    // served.
    void stopAccepting();
    // Stops: requests still waiting are answered 503 where the connection allows, then every
    // connection is closed. Later answers are dropped.
    void stop();

    static ServiceRequest &request(const std::shared_ptr<Exchange> &exchange);
    // Answers a request once, from any thread; later calls, and calls after stop(), do nothing.
    static void answer(const std::shared_ptr<Exchange> &exchange, int status, QByteArray body,
                       const QByteArray &contentType, const ServiceRequest::Fields &headers = {});
    // The same with a body in parts (such as a stored document between a head and a tail),
    // joined once.
    static void answer(const std::shared_ptr<Exchange> &exchange, int status,
                       std::vector<QByteArray> parts, const QByteArray &contentType,
                       const ServiceRequest::Fields &headers = {});

    // Holds `bytes` more for a request until its answer is sent (memory its handling takes,
    // such as a parsed body); false when they do not fit or the request is gone. Any thread.
    static bool holdMore(const std::shared_ptr<Exchange> &exchange, qint64 bytes);

    // Raises this process's open-files limit to its hard limit; the limit now in force.
    static qint64 raiseOpenFilesLimit();

    struct Shared;

private:
    QString listenOnAddress(const Settings &settings);

    std::shared_ptr<Shared> m_shared;
    quint16 m_port = 0;
};
