#pragma once

// A stand-in for the Gemini API on 127.0.0.1, with builders for its answers. Clients reach it
// through LoopbackNetworkAccessManager.

#include "Support/FakeHttpServer.h"

#include <QStringList>
#include <optional>

class FakeGeminiServer : public FakeHttpServer
{
public:
    // A 200 answer with one candidate whose parts are `texts` (after `thoughts`, marked as such).
    static Answer candidates(const QStringList &texts, std::optional<QString> finishReason = {},
                             const QStringList &thoughts = {});
    // An error answer {"error": {"code": …, "message": …, "details": …}}.
    static Answer error(int status, const QString &message, const Json &details = Json::array());

    FakeGeminiServer() { setFallback(error(500, QStringLiteral("no scripted answer"))); }
};
