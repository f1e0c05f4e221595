#include "LLMResponse.h"

namespace {

template<typename T> void putIfPresent(Json &j, const char *key, const std::optional<T> &value)
{
    if (value)
        j[key] = *value;
}

} // namespace

void to_json(Json &j, const LLMResponse &response)
{
    j = Json {{"text", response.text},
              {"latencySeconds", response.latencySeconds},
              {"fromCache", response.fromCache}};
    putIfPresent(j, "finishReason", response.finishReason);
    putIfPresent(j, "promptTokens", response.promptTokens);
    putIfPresent(j, "outputTokens", response.outputTokens);
    putIfPresent(j, "thoughtTokens", response.thoughtTokens);
    putIfPresent(j, "cachedTokens", response.cachedTokens);
    putIfPresent(j, "attemptSeconds", response.attemptSeconds);
    putIfPresent(j, "modelVersion", response.modelVersion);
}

void from_json(const Json &j, LLMResponse &response)
{
    using namespace JsonCoding;
    requireObject(j, "LLMResponse");
    LLMResponse decoded;
    decoded.text = required<QString>(j, "text");
    decoded.finishReason = optional<QString>(j, "finishReason");
    decoded.promptTokens = optional<qint64>(j, "promptTokens");
    decoded.outputTokens = optional<qint64>(j, "outputTokens");
    decoded.thoughtTokens = optional<qint64>(j, "thoughtTokens");
    decoded.cachedTokens = optional<qint64>(j, "cachedTokens");
    decoded.latencySeconds = required<double>(j, "latencySeconds");
    decoded.attemptSeconds = optional<double>(j, "attemptSeconds");
    decoded.modelVersion = optional<QString>(j, "modelVersion");
    decoded.fromCache = required<bool>(j, "fromCache");
    response = std::move(decoded);
}
