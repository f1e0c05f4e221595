#pragma once

// The Parlo service: the HTTP API the client speaks (sign-in, account, sync, samples, completion
// and health) on its HTTP layer (HttpServer), over the store. Requests are checked on the thread
// that owns the service and their database work runs on the store's own threads (StoreWorkers),
// one account's requests in the order they came; sending a code by mail and formatting wait
// off those threads or on the network without holding them.

#include "HttpServer.h"
#include "OwnerGuard.h"
#include "ServiceConfig.h"
#include "ServiceRequest.h"
#include "ServiceStore.h"
#include "StoreWorkers.h"

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

class ServiceModel;

class ParloService : public QObject
{
public:
    using Json = nlohmann::json;
    // Milliseconds since 1970; injected so that tests run codes on a virtual clock.
    using Clock = std::function<qint64()>;

    static constexpr int samplesPerRequest = 20;
    static constexpr qint64 sampleBytes = 64 * 1024;

    explicit ParloService(ServiceConfig config, Clock clock = {}, QObject *parent = nullptr);
    ~ParloService() override;

    // Opens the store and listens; an error text on failure.
    QString start();
    // Whether what stopped start() is the configuration's: a code key that is not the one the
    // database's codes are hashed under, or a named one that is missing where they are.
    bool configurationProblem() const { return m_configurationProblem; }
    // Stops accepting, lets requests in flight finish (within the drain time), closes every
    // connection and then the database. Runs the event loop meanwhile.
    void stop();
    // The port listened on (the one chosen when the configuration says 0).
    quint16 port() const { return m_port; }
    const ServiceConfig &config() const { return m_config; }
    ServiceStore &store() { return *m_store; }
    // http(s)://address:port
    QString baseURL() const;
    // The owner's secret of a service that belongs to one user (empty otherwise).
    QByteArray ownerSecret() const { return m_ownerSecret; }
    // The Gemini key the application hands over (empty: none); takes effect with the next
    // formatting request.
    void setGeminiKey(const QString &key);

private:
    // The code key, read (or made, for a database whose codes no key hashes yet) and checked
    // against the one the database's codes are hashed under; an error text otherwise.
    QString loadCodeKey();
    // Ends the threads that work for requests: the mail threads first (their results go to the
    // store's threads), then the store's threads, then the parsing threads.
    void stopWork();

    struct Answer
    {
        int status = 200;
        Json body;
        std::vector<QByteArray> raw {}; // a body already written as JSON text, in parts (a sync
                                        // document between a head and a tail)
        bool later = false; // answered later, by the mailer or the language model
        int retryAfter = 0; // seconds of a Retry-After header (0: none)
    };
    class Exchange;

    // The one check every request passes as soon as its head arrives, before its body is read
    // and before any page or account logic: its method, path, headers and peer address. A
    // service that belongs to one user admits its owner only (OwnerGuard); another is refused
    // nothing here. Called on the HTTP layer's threads.
    HttpServer::Verdict admit(const ServiceRequest &request) const;
    // The account of a request whose body waits for it, proven from its head (public mode) on
    // the store's threads; `done` is called there.
    void proveAccount(const ServiceRequest &request,
                      std::function<void(const HttpServer::Verdict &)> done);
    // The body cap of a method and path (called on the HTTP layer's threads).
    qint64 bodyCap(const QByteArray &method, const QString &path) const;
    void handle(const std::shared_ptr<HttpServer::Exchange> &transport);
    // Refuses what no endpoint takes (method, size, session format, body) and passes the rest
    // to the store's threads.
    void dispatch(const std::shared_ptr<Exchange> &exchange);
    // Parses a large body on the parsing threads, then dispatches the request again.
    void parseAside(const std::shared_ptr<Exchange> &exchange);
    // What dispatch() answers at once; none when the request went on.
    std::optional<Answer> check(const std::shared_ptr<Exchange> &exchange);
    // On the store's threads, in its session's order: finds the account of a request's session,
    // then serves the request after the account's earlier ones.
    void serveAccount(ServiceStore &store, const std::shared_ptr<Exchange> &exchange);
    // The endpoints that need no session.
    Answer route(ServiceStore &store, const std::shared_ptr<Exchange> &exchange);
    // The endpoints of a signed-in account, after its earlier requests.
    Answer accountRoute(ServiceStore &store, const std::shared_ptr<Exchange> &exchange,
                        qint64 account);
    // Runs `work`, a store's failure turned into its answer.
    Answer guarded(ServiceStore &store, const Exchange &exchange,
                   const std::function<Answer()> &work) const;
    // Sends and logs an answer, unless it comes later. Any thread.
    void finish(const std::shared_ptr<Exchange> &exchange, Answer answer) const;
    Answer sync(ServiceStore &store, qint64 account, const QByteArray &method, Json &body);
    Answer emailStart(ServiceStore &store, const std::shared_ptr<Exchange> &exchange,
                      const Json &body);
    // The mail server took the code of `request` (no `error`) or refused it: the code is stored
    // or the request no longer counts.
    Answer codeMailed(ServiceStore &store, const QString &error, qint64 request, const QString &key,
                      const QString &salt, const QString &hash, qint64 expires);
    Answer emailFinish(ServiceStore &store, const Json &body);
    Answer health(ServiceStore &store, const Exchange &exchange);
    Answer active(ServiceStore &store, qint64 account, const Json &body);
    Answer samples(ServiceStore &store, qint64 account, const Json &body);
    Answer complete(const std::shared_ptr<Exchange> &exchange, const Json &body);
    void log(const Exchange &exchange, int status) const;

    ServiceConfig m_config;
    Clock m_clock;
    // Opens the database and brings it up to date at start; the store that tests look into.
    std::unique_ptr<ServiceStore> m_store;
    // Where requests' database work runs, each thread on its own connection.
    StoreWorkers m_workers;
    static constexpr int storeThreads = 4;
    ServiceModel *m_model = nullptr;
    QByteArray m_codeKey; // the key of the stored codes, from its file
    HttpServer m_http;
    quint16 m_port = 0;
    QByteArray m_ownerSecret;
    QString m_filesProblem; // why a file the configuration names cannot be read
    bool m_configurationProblem = false;
    // Made once the address is known; until then the door turns requests away.
    std::unique_ptr<OwnerGuard> m_guard;
    std::atomic<const OwnerGuard *> m_door {nullptr};
    // Parses bodies over `inlineParseBytes`, so that one never holds the service's thread.
    QThreadPool m_parsers;
    // Sends sign-in codes (libcurl blocks); waited for, their mails given up once
    // `m_mailStop` is set, before the store's threads end.
    QThreadPool m_mailers;
    std::atomic<bool> m_mailStop {false};
    static constexpr qint64 inlineParseBytes = 64 * 1024;
};
