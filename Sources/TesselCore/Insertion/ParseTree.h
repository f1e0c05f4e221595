#pragma once

// Reading KaTeX's parse tree JSON: a member that is absent or of another JSON kind reads as
// empty, so the walkers never fail on an unexpected shape.

#include "Support/Json.h"

#include <QString>
#include <optional>

class KaTeXEngine;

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

// KaTeX's tree of the LaTeX as a list of nodes, with the constructs KaTeX spells its own way
// written back as the commands the walkers' tables hold: «\@cdots» as \cdots, the ruled
// «\varvdots» group as \vdots, the spacing and punctuation pieces of \colon as one \colon atom,
// and the «overline» node as an accent. Nothing when KaTeX cannot parse the LaTeX.
std::optional<Json> read(const KaTeXEngine &engine, const QString &latex);
// The rewriting of `read` on a tree that is already decoded.
void respell(Json &nodes);

} // namespace ParseTree
