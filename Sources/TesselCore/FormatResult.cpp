#include "FormatResult.h"

size_t qHash(FormatResult::Status status, size_t seed) noexcept
{
    return qHash(rawValue(status), seed);
}

void to_json(Json &j, const FormatResult &result)
{
    j = Json {{"text", result.text},
              {"spans", result.spans},
              {"hasMath", result.hasMath},
              {"segments", result.segments},
              {"status", result.status},
              {"llmCalls", result.llmCalls},
              {"latencySeconds", result.latencySeconds},
              {"anyFromCache", result.anyFromCache},
              {"resolvedMode", result.resolvedMode}};
    if (result.problem)
        j["problem"] = *result.problem;
    if (result.attemptSeconds)
        j["attemptSeconds"] = *result.attemptSeconds;
}

void from_json(const Json &j, FormatResult &result)
{
    using namespace JsonCoding;
    requireObject(j, "FormatResult");
    FormatResult decoded;
    decoded.text = required<QString>(j, "text");
    decoded.spans = required<QStringList>(j, "spans");
    decoded.hasMath = required<bool>(j, "hasMath");
    decoded.segments = required<Segments>(j, "segments");
    decoded.status = required<FormatResult::Status>(j, "status");
    decoded.problem = optional<QString>(j, "problem");
    decoded.llmCalls = required<qint64>(j, "llmCalls");
    decoded.latencySeconds = required<double>(j, "latencySeconds");
    decoded.attemptSeconds = optional<double>(j, "attemptSeconds");
    decoded.anyFromCache = required<bool>(j, "anyFromCache");
    decoded.resolvedMode = required<DictationMode>(j, "resolvedMode");
    result = std::move(decoded);
}
