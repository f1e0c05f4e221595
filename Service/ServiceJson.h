#pragma once

// JSON from outside (request bodies, the language model's answers, a schema inside a request)
// read with a bound on nesting, so nothing that walks a document recursively (the writer, the
// sync document splice) ever meets a deep one.

#include <nlohmann/json.hpp>
#include <string_view>

namespace ServiceJson {

using Json = nlohmann::json;

// The deepest nesting of objects and arrays taken; a sync document needs about ten levels.
constexpr int maxDepth = 64;

struct Parsed
{
    Json value; // discarded when not read
    bool tooDeep = false; // refused for its nesting, not for its syntax

    bool ok() const { return !value.is_discarded(); }
};

// Parses `text`; the value is discarded when it is not JSON or nests deeper than `depth`.
Parsed parse(std::string_view text, int depth = maxDepth);

} // namespace ServiceJson
