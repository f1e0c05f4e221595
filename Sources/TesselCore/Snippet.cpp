#include "Snippet.h"

size_t qHash(const Snippet &snippet, size_t seed) noexcept
{
    return qHashMulti(seed, snippet.id, snippet.cue, snippet.text);
}

void to_json(Json &j, const Snippet &snippet)
{
    j = Json {{"id", snippet.id}, {"cue", snippet.cue}, {"text", snippet.text}};
}

void from_json(const Json &j, Snippet &snippet)
{
    JsonCoding::requireObject(j, "Snippet");
    snippet.id = JsonCoding::required<QUuid>(j, "id");
    snippet.cue = JsonCoding::required<QString>(j, "cue");
    snippet.text = JsonCoding::required<QString>(j, "text");
}
