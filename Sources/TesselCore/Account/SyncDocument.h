#pragma once

// The sync document: four keyed maps of time-stamped entries, in which an entry without a value
// marks a deletion. It is what travels to the vendor service and what a machine keeps as the
// last state it agreed with the service.

#include "Account/SyncText.h"
#include "Correction.h"

#include <QString>
#include <map>
#include <optional>

struct SyncDocument
{
    // One key's state: its value, or none for a deletion, and the instant of its last change
    // (seconds since 1970, fraction kept).
    template<typename V> struct Entry
    {
        std::optional<V> value {};
        double at = 0;

        bool isLive() const { return value.has_value(); }
        bool operator==(const Entry &other) const;
    };

    // A snippet as synced; its identifier is the entry's key.
    struct SnippetValue
    {
        QString cue;
        QString text;

        bool operator==(const SnippetValue &other) const; // canonical equivalence
    };

    // Keys in the text order of the sync data; canonically equivalent keys are one key.
    template<typename V> using Map = std::map<QString, Entry<V>, SyncText::Less>;

    Map<bool> words; // the word itself → true
    Map<SnippetValue> snippets; // snippet id as UUID text
    Map<Correction> corrections; // correction id as UUID text
    Map<QString> preferences; // preference key → value text

    bool operator==(const SyncDocument &other) const;
};

namespace SyncValues {

// Value equality of the four kinds: texts by canonical equivalence.
inline bool equal(bool a, bool b)
{
    return a == b;
}
inline bool equal(const QString &a, const QString &b)
{
    return SyncText::same(a, b);
}
inline bool equal(const SyncDocument::SnippetValue &a, const SyncDocument::SnippetValue &b)
{
    return a == b;
}
inline bool equal(const Correction &a, const Correction &b)
{
    return a == b;
}

// Same keys (by canonical equivalence) with equal entries.
template<typename V> bool equalMaps(const SyncDocument::Map<V> &a, const SyncDocument::Map<V> &b)
{
    if (a.size() != b.size())
        return false;
    for (auto x = a.begin(), y = b.begin(); x != a.end(); ++x, ++y) {
        if (!SyncText::same(x->first, y->first) || !(x->second == y->second))
            return false;
    }
    return true;
}

} // namespace SyncValues

template<typename V> bool SyncDocument::Entry<V>::operator==(const Entry &other) const
{
    if (at != other.at || value.has_value() != other.value.has_value())
        return false;
    return !value || SyncValues::equal(*value, *other.value);
}
