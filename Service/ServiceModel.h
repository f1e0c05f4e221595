#pragma once

// The language model behind v1/complete: the client's completion request (its JSON form, with
// "model", "systemPrompt", "userText", "temperature", "maxOutputTokens" and the optional
// "thinkingLevel" and "responseSchemaJSON") goes to Gemini or to an OpenAI-compatible
// chat-completions server, bounded in time and answer size, and comes back as the answer the
// client reads ({"text", "finishReason", "promptTokens", "outputTokens", ...}). The answer is
// read as it arrives and given up at its size bound, whether or not its length was announced;
// beyond a number of requests waiting on the model at once, more are refused with a retry hint.

#include "ServiceConfig.h"

#include <QObject>
#include <QString>
#include <functional>
#include <nlohmann/json.hpp>

class QNetworkAccessManager;
class QNetworkReply;

class ServiceModel : public QObject
{
public:
    using Json = nlohmann::json;
    struct Outcome
    {
        int status = 200; // 200, or the status of the refusal
        Json body; // the answer, or {"error", "message"}
        int retryAfter = 0; // seconds of a Retry-After header (0: none)
    };

    ServiceModel(const ServiceConfig &config, QObject *parent = nullptr);

    bool configured() const { return m_kind != Kind::none; }
    // Completion requests waiting on the model now.
    QString name() const; // "gemini", "openai" or "none"
    // The key the application handed over; used when the configuration names no model (a model
    // server or a key file named there wins). Empty: none.
    void setGeminiKey(const QString &key);
    // Forwards one request; `done` runs once on this thread (also when no model is configured).
    void complete(const Json &request, std::function<void(Outcome)> done);

    static Outcome refusal(int status, const QString &code, const QString &message);

private:
    enum class Kind { none, gemini, openAI };
    // Sends the request with the answer read as it arrives, a little at a time.
    QNetworkReply *post(const QByteArray &url, const QList<QPair<QByteArray, QByteArray>> &headers,
                        const Json &body);
    void forward(const QByteArray &url, const QList<QPair<QByteArray, QByteArray>> &headers,
                 const Json &body, std::function<Outcome(const Json &)> read,
                 std::function<void(Outcome)> done);

    ServiceConfig m_config;
    Kind m_kind = Kind::none;
    QString m_key;
    QNetworkAccessManager *m_network = nullptr;
    int m_held = 0;
};
