/*
 * Decodes KaTeX's parse tree, rewrites some of its constructs in place and offers lookups that
 * answer an unexpected shape with an empty value. read checks that the top level is a list of
 * objects before it calls respell. From there respellList and respellNode call each other down the
 * tree: the list step handles constructs spread over several neighbours, the node step those held
 * in one node. The lookups share find, and the references they return point into the given node or
 * to a shared empty value.
 */
#include "ParseTree.h"

#include "Validation/KaTeXEngine.h"

#include <algorithm>

namespace ParseTree {

namespace {

// The pointer leads into the node, so it holds only while the node lives and that member is not
// replaced.
const Json *find(const Json &node, const char *key)
{
    if (!node.is_object())
        return nullptr;
    const auto it = node.find(key);
    return it != node.end() ? &*it : nullptr;
}

} // namespace

QString text(const Json &node, const char *key)
{
    const Json *value = find(node, key);
    return value && value->is_string() ? value->get<QString>() : QString();
}

bool hasText(const Json &node, const char *key)
{
    const Json *value = find(node, key);
    return value && value->is_string();
}

QString type(const Json &node)
{
    return text(node, "type");
}

const Json &object(const Json &node, const char *key)
{
    // Being static, this outlives the call, so lookups can be nested without a check between them.
    static const Json empty = Json::object();
    const Json *value = find(node, key);
    return value && value->is_object() ? *value : empty;
}

bool hasObject(const Json &node, const char *key)
{
    const Json *value = find(node, key);
    return value && value->is_object();
}

const Json &member(const Json &node, const char *key)
{
    static const Json null;
    const Json *value = find(node, key);
    return value ? *value : null;
}

// An empty array passes.
bool isArrayOfObjects(const Json &value)
{
    return value.is_array()
        && std::all_of(value.begin(), value.end(), [](const Json &e) { return e.is_object(); });
}

namespace {

bool isKind(const Json &node, const char *kind)
{
    return type(node) == QLatin1String(kind);
}

// \colon is «\nobreak\mskip2mu\mathpunct{}\mathchoice{…}{…}{}{}{:}\mskip6mu» in KaTeX.
bool colonAt(const Json &nodes, std::size_t i)
{
    // The pattern spans six nodes, so the last index is checked before any of them is read.
    if (i + 5 >= nodes.size())
        return false;
    const Json &punct = nodes[i + 2];
    const Json &colon = nodes[i + 4];
    const Json &colonBody = member(colon, "body");
    return isKind(nodes[i], "spacing") && text(nodes[i], "text") == u"\\nobreak"
        && isKind(nodes[i + 1], "kern") && isKind(punct, "mclass")
        && text(punct, "mclass") == u"mpunct" && member(punct, "body").empty()
        && isKind(nodes[i + 3], "mathchoice") && isKind(colon, "ordgroup") && colonBody.is_array()
        && colonBody.size() == 1 && text(colonBody[0], "text") == u":"
        && isKind(nodes[i + 5], "kern");
}

void respellNode(Json &node, int depth);

void respellList(Json &nodes, int depth)
{
    Json result = Json::array();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // The test looks only at this node and later ones, which have not yet been moved out or
        // rewritten.
        if (colonAt(nodes, i)) {
            result.push_back({{"type", "atom"},
                              {"mode", member(nodes[i], "mode")},
                              {"family", "punct"},
                              {"text", "\\colon"}});
            // With the loop's own step this passes all six nodes.
            i += 5;
            continue;
        }
        if (nodes[i].is_array())
            respellList(nodes[i], depth + 1);
        else
            respellNode(nodes[i], depth + 1);
        result.push_back(std::move(nodes[i]));
    }
    nodes = std::move(result);
}

void respellNode(Json &node, int depth)
{
    // Beyond the limit a node and everything below it keep KaTeX's spelling.
    if (depth > maxDepth || !node.is_object())
        return;
    if (text(node, "text") == u"\\@cdots")
        node["text"] = "\\cdots";
    if (isKind(node, "ordgroup")) {
        const Json &body = member(node, "body");
        if (body.is_array() && body.size() == 2 && text(body[0], "text") == u"\\varvdots"
            && isKind(body[1], "rule")) {
            // The new value is built in full before it replaces the node, so the old mode can
            // still be read. The new node has no children, hence the return.
            node = {{"type", "textord"}, {"mode", member(node, "mode")}, {"text", "\\vdots"}};
            return;
        }
    }
    if (isKind(node, "overline")) {
        // The body is copied out first because the assignment discards the old node. The loop
        // below then walks the new accent, so its base is rewritten too.
        Json base = member(node, "body");
        node = {{"type", "accent"},      {"mode", member(node, "mode")},
                {"label", "\\overline"}, {"isStretchy", true},
                {"isShifty", false},     {"base", std::move(base)}};
    }
    // Children are changed in place and no key is added to this node, which keeps the iteration
    // valid.
    for (auto &value : node) {
        if (value.is_array())
            respellList(value, depth);
        else if (value.is_object())
            respellNode(value, depth);
    }
}

} // namespace

void respell(Json &nodes)
{
    if (nodes.is_array())
        respellList(nodes, 0);
}

std::optional<Json> read(const KaTeXEngine &engine, const QString &latex)
{
    const std::optional<QString> json = engine.parseTreeJSON(latex);
    if (!json)
        return std::nullopt;
    std::optional<Json> tree = JsonCoding::tryDecode(json->toUtf8());
    // Output that fails to decode, or is not a list of objects, counts as not parsed.
    if (!tree || !isArrayOfObjects(*tree))
        return std::nullopt;
    respell(*tree);
    return tree;
}

} // namespace ParseTree
