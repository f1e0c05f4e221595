/*
 * Builds JSON answers in the shape of the Gemini API's. The builders only return an Answer; it is
 * sent once a test has enqueued it, set it as the fallback or returned it from a handler.
 */
#include "FakeGeminiServer.h"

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
    // Without a reason the key is left out, not sent as null.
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
