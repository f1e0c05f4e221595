/*
 * Short builders for sync entries, values and whole documents, so that a test states only what it
 * is about. Entries are made by live, word and gone, go into the maps of a document, and are
 * printed as the document's own JSON when a comparison fails.
 */
#pragma once

#include "Account/SyncCoding.h"
#include "Account/SyncDocument.h"
#include "Account/SyncLocal.h"

#include <QUuid>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>

// Builders and printers for the sync tests.
namespace SyncFixtures {

inline constexpr double now = 1781092800; // 2026-06-10T12:00:00Z

template<typename V> SyncDocument::Entry<V> live(V value, double at)
{
    return {std::move(value), at};
}
// Without this overload a literal would make an entry of const char*, which does not fit the
// QString preferences.
inline SyncDocument::Entry<QString> live(const char *value, double at)
{
    return {QString::fromUtf8(value), at};
}
inline SyncDocument::Entry<bool> word(double at)
{
    return {true, at};
}
// Nothing in the arguments tells V, so it must be named for any map but words.
template<typename V = bool> SyncDocument::Entry<V> gone(double at)
{
    return {std::nullopt, at};
}

inline QUuid uuid(int n)
{
    // Pads n with zeros to 12 decimal digits: 1 gives a last group of 000000000001. The same n
    // always gives the same id and key.
    return QUuid(QStringLiteral("{00000000-0000-4000-8000-%1}").arg(n, 12, 10, QLatin1Char('0')));
}
inline QString key(int n)
{
    return JsonCoding::uuidText(uuid(n));
}

inline SyncDocument::SnippetValue snippet(const QString &cue, const QString &text)
{
    return {cue, text};
}

inline Correction correction(int n, qint64 secondsSince1970,
                             const QString &said = QStringLiteral("eks"),
                             const QString &wrote = QStringLiteral("x"))
{
    Correction c;
    c.id = uuid(n);
    c.date = QDateTime::fromSecsSinceEpoch(secondsSince1970, Qt::UTC);
    c.said = said;
    c.mode = DictationMode::dictate;
    c.wrote = wrote;
    return c;
}

// A document that holds `map` alone.
template<typename Map> SyncDocument holding(const Map &map)
{
    // The map's type alone picks the field, and any type not named here goes to preferences.
    SyncDocument d;
    if constexpr (std::is_same_v<Map, SyncDocument::Map<bool>>)
        d.words = map;
    else if constexpr (std::is_same_v<Map, SyncDocument::Map<SyncDocument::SnippetValue>>)
        d.snippets = map;
    else if constexpr (std::is_same_v<Map, SyncDocument::Map<Correction>>)
        d.corrections = map;
    else
        d.preferences = map;
    return d;
}

// The document holding `map`, or none without one: a base or a service's copy.
template<typename Map> std::optional<SyncDocument> documentOf(const std::optional<Map> &map)
{
    // An empty map still gives a document; only a missing map gives none.
    return map ? std::optional(holding(*map)) : std::nullopt;
}

// One map of a document as the document's JSON, for a failure's message.
template<typename Map> std::string describe(const Map &map)
{
    return SyncCoding::encode(SyncCoding::documentJson(holding(map))).toStdString();
}

} // namespace SyncFixtures

// GoogleTest finds PrintTo through the argument's namespace, so it stands outside SyncFixtures,
// beside SyncDocument.
inline void PrintTo(const SyncDocument &document, std::ostream *os)
{
    *os << SyncCoding::encode(SyncCoding::documentJson(document)).toStdString();
}
