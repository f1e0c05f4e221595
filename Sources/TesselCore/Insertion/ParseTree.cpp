#include "ParseTree.h"

#include <algorithm>

namespace ParseTree {

namespace {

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

bool isArrayOfObjects(const Json &value)
{
    return value.is_array()
        && std::all_of(value.begin(), value.end(), [](const Json &e) { return e.is_object(); });
}

} // namespace ParseTree
