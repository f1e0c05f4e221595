/*
 * Compares and hashes completion requests, so that they can be keys of a hash container, and gives
 * them their JSON form. Equality and hash have to change together: requests that compare equal
 * must hash alike, so both cover the same fields and both treat composed and decomposed accents as
 * the same text.
 */
#include "LLMRequest.h"

#include "Support/JsonFields.h"
#include "Support/Text.h"

#include <QHashFunctions>

namespace {

bool sameText(const std::optional<QString> &a, const std::optional<QString> &b)
{
    // An absent text differs from an empty one.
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
    // The 1 or 0 mixed in first tells an empty text from an absent one.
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
    // -0.0 and 0.0 compare equal, so both are hashed as 0.0.
    h = qHash(request.temperature == 0 ? 0.0 : request.temperature, h);
    h = qHash(request.maxOutputTokens, h);
    // Each result seeds the next hash, so it also matters which field holds a text.
    for (const auto *text : {&request.thinkingLevel, &request.responseSchemaJSON, &request.purpose,
                             &request.dictation, &request.kind})
        h = hashText(*text, h);
    return h;
}

// `dictation` and `kind` stay out of the form the service and the cache see.
TESSEL_JSON_FIELDS(LLMRequest, model, systemPrompt, userText, temperature, maxOutputTokens,
                   thinkingLevel, responseSchemaJSON, purpose)
