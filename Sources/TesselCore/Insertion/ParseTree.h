#pragma once

// Reading KaTeX's parse tree JSON: a member that is absent or of another JSON kind reads as
// empty, so the walkers never fail on an unexpected shape.

#include "Support/Json.h"

#include <QString>

namespace ParseTree {

// Deeper trees (built by macros) are refused rather than walked on a small stack.
constexpr int maxDepth = 400;

QString text(const Json &node, const char *key); // empty unless a string member
bool hasText(const Json &node, const char *key);
QString type(const Json &node);
const Json &object(const Json &node, const char *key); // the empty object unless an object
bool hasObject(const Json &node, const char *key);
const Json &member(const Json &node, const char *key); // null when absent
bool isArrayOfObjects(const Json &value);

} // namespace ParseTree
