#pragma once

#include "Support/Json.h"

#include <QString>
#include <optional>

// One model answer; its JSON form is also the completion cache's file format.
struct LLMResponse
{
    QString text {};
    std::optional<QString> finishReason {};
    std::optional<qint64> promptTokens {};
    std::optional<qint64> outputTokens {};
    std::optional<qint64> thoughtTokens {};
    std::optional<qint64> cachedTokens {};
    double latencySeconds = 0; // the whole call, waits and retries included
    std::optional<double> attemptSeconds {}; // the one attempt that produced the answer
    std::optional<QString> modelVersion {};
    bool fromCache = false;

    bool operator==(const LLMResponse &) const = default;
};

void to_json(Json &j, const LLMResponse &response);
void from_json(const Json &j, LLMResponse &response);
