#pragma once

// The Parlo service: the HTTP API the client speaks (sign-in, account, sync, samples, completion
// and health) on Qt HttpServer, over the store. Requests
// are handled on the thread that owns the service; sending a code by mail and formatting wait
// off that thread or on the network without holding it.

#include "ServiceConfig.h"

#include <QHttpServer>
#include <QObject>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

class ServiceModel;
class ServiceStore;
class QHttpServerRequest;
class QHttpServerResponder;

class ParloService : public QObject
{
public:
    using Json = nlohmann::json;
    // Milliseconds since 1970; injected so that tests run codes on a virtual clock.
    using Clock = std::function<qint64()>;

    // The largest request bodies: a sync document, a completion, samples, anything else.
    static constexpr qint64 syncBodyBytes = 8 * 1024 * 1024;
    static constexpr qint64 completionBodyBytes = 4 * 1024 * 1024;
    static constexpr qint64 samplesBodyBytes = 2 * 1024 * 1024;
    static constexpr qint64 otherBodyBytes = 64 * 1024;
    static constexpr int samplesPerRequest = 20;
    static constexpr qint64 sampleBytes = 64 * 1024;

    explicit ParloService(ServiceConfig config, Clock clock = {}, QObject *parent = nullptr);
    ~ParloService() override;

    // Opens the store and listens; an error text on failure.
    QString start();
    quint16 port() const { return m_port; }
    const ServiceConfig &config() const { return m_config; }
    ServiceStore &store() { return *m_store; }
    // http(s)://address:port
    QString baseURL() const;

private:
    struct Answer
    {
        int status = 200;
        Json body;
        QByteArray raw; // a body already written as JSON text (a sync document spliced in)
        bool later = false; // answered later, by the mailer or the language model
    };
    class Exchange;

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    Answer route(const std::shared_ptr<Exchange> &exchange);
    Answer emailStart(const std::shared_ptr<Exchange> &exchange, const Json &body);
    Answer emailFinish(const Json &body);
    Answer complete(const std::shared_ptr<Exchange> &exchange, const Json &body);
    void log(const Exchange &exchange, int status) const;

    ServiceConfig m_config;
    Clock m_clock;
    std::unique_ptr<ServiceStore> m_store;
    ServiceModel *m_model = nullptr;
    QHttpServer m_server;
    quint16 m_port = 0;
};
