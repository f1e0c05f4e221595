/*
 * Hashes a status through its raw text and defines a format result's JSON conversions from one
 * field list.
 */
#include "FormatResult.h"

#include "Support/JsonFields.h"

size_t qHash(FormatResult::Status status, size_t seed) noexcept
{
    return qHash(rawValue(status), seed);
}

TESSEL_JSON_FIELDS(FormatResult, text, spans, hasMath, segments, status, problem, llmCalls,
                   latencySeconds, attemptSeconds, anyFromCache, resolvedMode)
