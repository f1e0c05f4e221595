/*
 * Hashes the three fields that equality compares and converts them to JSON.
 */
#include "Snippet.h"

#include "Support/JsonFields.h"

size_t qHash(const Snippet &snippet, size_t seed) noexcept
{
    return qHashMulti(seed, snippet.id, snippet.cue, snippet.text);
}

TESSEL_JSON_FIELDS(Snippet, id, cue, text)
