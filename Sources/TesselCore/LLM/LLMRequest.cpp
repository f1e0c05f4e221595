#include "LLMRequest.h"

#include "Support/Text.h"

#include <QHashFunctions>

namespace {

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || Text::canonicallyEqual(*a, *b);
}

// Hashes must agree with canonical equality, so they see the decomposed form.
size_t hashText(const QString &text, size_t seed)
{
    return qHash(text.normalized(QString::NormalizationForm_D), seed);
}

size_t hashText(const std::optional<QString> &text, size_t seed)
{
    return text ? hashText(*text, qHash(1, seed)) : qHash(0, seed);
}

} // namespace

bool LLMRequest::operator==(const LLMRequest &other) const
{
    return Text::canonicallyEqual(model, other.model)
        && Text::canonicallyEqual(systemPrompt, other.systemPrompt)
        && Text::canonicallyEqual(userText, other.userText) && temperature == other.temperature
        && maxOutputTokens == other.maxOutputTokens && sameText(thinkingLevel, other.thinkingLevel)
        && sameText(responseSchemaJSON, other.responseSchemaJSON)
        && sameText(purpose, other.purpose) && sameText(dictation, other.dictation)
        && sameText(kind, other.kind);
}

size_t qHash(const LLMRequest &request, size_t seed) noexcept
{
    size_t h = seed;
    h = hashText(request.model, h);
    h = hashText(request.systemPrompt, h);
    h = hashText(request.userText, h);
    h = qHash(request.temperature == 0 ? 0.0 : request.temperature, h);
    h = qHash(request.maxOutputTokens, h);
    for (const auto *text : {&request.thinkingLevel, &request.responseSchemaJSON, &request.purpose,
                             &request.dictation, &request.kind})
        h = hashText(*text, h);
    return h;
}

void to_json(Json &j, const LLMRequest &request)
{
    j = Json {{"model", request.model},
              {"systemPrompt", request.systemPrompt},
              {"userText", request.userText},
              {"temperature", request.temperature},
              {"maxOutputTokens", request.maxOutputTokens}};
    if (request.thinkingLevel)
        j["thinkingLevel"] = *request.thinkingLevel;
    if (request.responseSchemaJSON)
        j["responseSchemaJSON"] = *request.responseSchemaJSON;
    if (request.purpose)
        j["purpose"] = *request.purpose;
}

void from_json(const Json &j, LLMRequest &request)
{
    using namespace JsonCoding;
    requireObject(j, "LLMRequest");
    LLMRequest decoded;
    decoded.model = required<QString>(j, "model");
    decoded.systemPrompt = required<QString>(j, "systemPrompt");
    decoded.userText = required<QString>(j, "userText");
    decoded.temperature = required<double>(j, "temperature");
    decoded.maxOutputTokens = required<qint64>(j, "maxOutputTokens");
    decoded.thinkingLevel = optional<QString>(j, "thinkingLevel");
    decoded.responseSchemaJSON = optional<QString>(j, "responseSchemaJSON");
    decoded.purpose = optional<QString>(j, "purpose");
    request = std::move(decoded);
}
