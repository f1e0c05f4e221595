#include "SyncAlike.h"

#include "Account/SyncText.h"
#include "Support/Json.h"

#include <map>

namespace SyncAlike {

namespace {

// What makes two values alike, field by field.
QStringList alikeFields(const SyncDocument::SnippetValue &snippet)
{
    return {snippet.cue, snippet.text};
}

QStringList alikeFields(const Correction &correction)
{
    return {correction.said, rawValue(correction.mode), correction.wrote};
}

struct FieldsLess
{
    bool operator()(const QStringList &a, const QStringList &b) const
    {
        for (qsizetype i = 0; i < a.size() && i < b.size(); ++i) {
            if (const int c = SyncText::compare(a.at(i), b.at(i)); c != 0)
                return c < 0;
        }
        return a.size() < b.size();
    }
};

template<typename V> void unite(SyncDocument::Map<V> &map)
{
    // The map walks its keys in text order: the first key of each kind of value stays.
    std::map<QStringList, QString, FieldsLess> kept;
    for (auto &[key, entry] : map) {
        // An entry under a key that is no id yields no item here; it is left as it is.
        if (!entry.isLive() || !JsonCoding::parseUuid(key))
            continue;
        if (kept.emplace(alikeFields(*entry.value), key).second)
            continue;
        entry.value.reset();
    }
}

} // namespace

SyncDocument united(SyncDocument document)
{
    unite(document.snippets);
    unite(document.corrections);
    return document;
}

} // namespace SyncAlike
