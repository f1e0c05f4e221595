#pragma once

// JSON from outside (request bodies, the language model's answers, a schema inside a request)
// read with a bound on nesting, so nothing that walks a document recursively (the writer, the
// sync document splice) ever meets a deep one.

#include <QtGlobal>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ServiceJson {

using Json = nlohmann::json;

// The deepest nesting of objects and arrays taken; a sync document needs about ten levels.
constexpr int maxDepth = 64;

struct Parsed
{
    Json value; // discarded when not read
    bool tooDeep = false; // refused for its nesting, not for its syntax
    bool endedEarly = false; // the text ended inside a value, as a document cut short does

    bool ok() const { return !value.is_discarded(); }
};

// Parses `text`; the value is discarded when it is not JSON or nests deeper than `depth`.
Parsed parse(std::string_view text, int depth = maxDepth);

// The memory parse() takes for `text` at most (its values, keys and strings as the library
// keeps them), counted without building anything, so that it can be held before parsing.
qint64 parseCost(std::string_view text);

// A member of `object` read leniently: its text, or empty when it is absent or not a string.
std::string text(const Json &object, const char *key);
// A member of `object` when it is a whole number.
std::optional<std::int64_t> count(const Json &object, const char *key);

} // namespace ServiceJson
