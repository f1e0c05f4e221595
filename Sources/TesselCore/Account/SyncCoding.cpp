/*
 * Converts sync documents to and from JSON in layers: the document, its four maps, each entry with
 * its time, and the value inside. The entry templates reach the right valueJson() or readValue()
 * by overload, so a new kind of value needs one of each. Building the JSON does not test entry
 * times; encode() does that for the whole tree before it writes any text.
 */
#include "SyncCoding.h"

#include <cmath>

namespace SyncCoding {

namespace {

constexpr double earliestSeconds = -62135596800.0; // 0001-01-01T00:00:00Z
constexpr double latestSeconds = 253402300799.999; // 9999-12-31T23:59:59.999Z

// JSON has no form for NaN or infinity. The walk goes down through arrays and objects; integers
// need no test.
void requireFinite(const Json &value)
{
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        throw EncodingError(QStringLiteral("A time is not a finite number."));
    if (value.is_structured()) {
        for (const Json &child : value)
            requireFinite(child);
    }
}

[[noreturn]] void corrupted(const QString &message)
{
    throw DecodingError(DecodingError::Kind::dataCorrupted, message);
}

template<typename V> Json entryJson(const SyncDocument::Entry<V> &entry)
{
    Json json = Json::object();
    json["at"] = entry.at;
    // A deletion is written by leaving the key out: {"at":5.5} is a deletion,
    // {"at":5.5,"value":true} a live word.
    if (entry.value)
        json["value"] = valueJson(*entry.value);
    return json;
}

template<typename V> SyncDocument::Entry<V> readEntry(const Json &json)
{
    JsonCoding::requireObject(json, "Entry");
    SyncDocument::Entry<V> entry;
    entry.at = JsonCoding::required<double>(json, "at");
    // NaN compares false with every number, which would break the choice of the newer entry in
    // readMap().
    if (!std::isfinite(entry.at))
        corrupted(QStringLiteral("An entry's time is not a finite number."));
    const auto value = json.find("value");
    // A null value reads like a missing one, as a deletion.
    if (value != json.end() && !value->is_null()) {
        V v {};
        readValue(*value, v);
        entry.value = std::move(v);
    }
    return entry;
}

template<typename V> Json mapJson(const SyncDocument::Map<V> &map)
{
    Json json = Json::object();
    for (const auto &[key, entry] : map)
        json[key.toStdString()] = entryJson(entry);
    return json;
}

// Of canonically equivalent keys the newer entry is kept (the first in byte order at equal
// times), as no service writes two of them.
template<typename V> SyncDocument::Map<V> readMap(const Json &object, const char *key)
{
    if (!object.contains(key))
        JsonCoding::detail::missingKey(key);
    const Json &json = object.at(key);
    JsonCoding::requireObject(json, key);
    SyncDocument::Map<V> map;
    for (const auto &[name, value] : json.items()) {
        // Read before the search for its key, so a malformed entry throws even when another entry
        // would have won.
        auto entry = readEntry<V>(value);
        const QString text = QString::fromStdString(name);
        // The map compares by canonical equivalence, so two different JSON names can meet here.
        // With "é" as one code point at time 10 and as "e" plus an accent at 20, the entry of 20
        // stays, under whichever spelling came first.
        const auto it = map.find(text);
        if (it == map.end())
            map.emplace(text, std::move(entry));
        else if (entry.at > it->second.at)
            it->second = std::move(entry);
    }
    return map;
}

} // namespace

QByteArray encode(const Json &value)
{
    requireFinite(value);
    return JsonCoding::encode(value, {.escapeSlashes = true, .pretty = false});
}

Json decode(const QByteArray &text)
{
    return JsonCoding::decode(text);
}

double seconds(const QDateTime &date)
{
    // An invalid date has no meaningful count of milliseconds, so it is refused rather than
    // written as some number.
    if (!date.isValid())
        throw EncodingError(QStringLiteral("A date is not valid."));
    return double(date.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime date(double seconds)
{
    // Tested before llround(), whose result is unspecified for NaN or a number too large for its
    // type.
    if (!std::isfinite(seconds) || seconds < earliestSeconds || seconds > latestSeconds)
        corrupted(QStringLiteral("A date is out of range."));
    // Rounding, not truncation: 1715000000.123 × 1000 is 1715000000122.9998 in binary.
    return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000.0), Qt::UTC);
}

// A string literal would pick this overload, because pointer to bool ranks before the conversion
// to QString; pass a QString for a preference.
Json valueJson(bool word)
{
    return word;
}

Json valueJson(const QString &preference)
{
    return preference;
}

Json valueJson(const SyncDocument::SnippetValue &snippet)
{
    return Json {{"cue", snippet.cue}, {"text", snippet.text}};
}

Json valueJson(const Correction &correction)
{
    // seconds() throws for an invalid date, so a correction can fail here, before encode() is
    // reached.
    return Json {{"date", seconds(correction.date)},
                 {"id", correction.id},
                 {"mode", correction.mode},
                 {"said", correction.said},
                 {"wrote", correction.wrote}};
}

void readValue(const Json &json, bool &word)
{
    // No conversion is made: 1 or "true" is refused as well.
    if (!json.is_boolean())
        corrupted(QStringLiteral("A word's value is not true or false."));
    word = json.get<bool>();
}

void readValue(const Json &json, QString &preference)
{
    preference = json.get<QString>(); // throws typeMismatch for another type
}

void readValue(const Json &json, SyncDocument::SnippetValue &snippet)
{
    JsonCoding::requireObject(json, "SnippetValue");
    snippet.cue = JsonCoding::required<QString>(json, "cue");
    snippet.text = JsonCoding::required<QString>(json, "text");
}

void readValue(const Json &json, Correction &correction)
{
    JsonCoding::requireObject(json, "Correction");
    correction.id = JsonCoding::required<QUuid>(json, "id");
    // date() also checks the range, so a number outside the years 1 to 9999 makes the whole
    // correction fail.
    correction.date = date(JsonCoding::required<double>(json, "date"));
    correction.said = JsonCoding::required<QString>(json, "said");
    correction.mode = JsonCoding::required<DictationMode>(json, "mode");
    correction.wrote = JsonCoding::required<QString>(json, "wrote");
}

Json documentJson(const SyncDocument &document)
{
    // An empty map is still written, as {}, because readMap() throws when its key is missing.
    return Json {{"corrections", mapJson(document.corrections)},
                 {"preferences", mapJson(document.preferences)},
                 {"snippets", mapJson(document.snippets)},
                 {"words", mapJson(document.words)}};
}

SyncDocument readDocument(const Json &json)
{
    JsonCoding::requireObject(json, "SyncDocument");
    SyncDocument document;
    document.corrections = readMap<Correction>(json, "corrections");
    document.preferences = readMap<QString>(json, "preferences");
    document.snippets = readMap<SyncDocument::SnippetValue>(json, "snippets");
    document.words = readMap<bool>(json, "words");
    return document;
}

} // namespace SyncCoding
