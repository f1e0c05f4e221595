/*
 * Derives what other code needs from the settings record (formatter notes, server address, key
 * map, an application's style) and also stores, restores and compares it. The whole-record
 * operations walk TesselSettingsFields::forEach, where the type of each member selects the put or
 * take overload that handles it. Derived values are worked out from the fields at each call, so a
 * changed field shows in the next one.
 */
#include "TesselSettings.h"
#include "TesselSettingsFields.h"

#include "BuiltInService.h"
#include "Support/JsonFields.h"
#include "Support/ServiceAddress.h"
#include "Support/Text.h"

namespace {

constexpr qsizetype maxDictionaryWordsInNotes = 100;

// Writing: an optional member that holds nothing is left out, lists are arrays and the
// per-application styles an object keyed by application id.
using JsonFields::put;

// An empty list is written as an empty array. Leaving it out would make a reader fall back to the
// member's default.
template<typename T> void put(Json &object, const char *key, const QList<T> &values)
{
    Json array = Json::array();
    for (const T &value : values)
        array.push_back(value);
    object[key] = std::move(array);
}

void put(Json &object, const char *key, const QMap<QString, DelimiterStyle> &styles)
{
    Json json = Json::object();
    // Ids are written as UTF-8 by toStdString, and take() below reads them back with
    // fromStdString.
    for (auto it = styles.cbegin(); it != styles.cend(); ++it)
        json[it.key().toStdString()] = it.value();
    object[key] = std::move(json);
}

// Reading: a missing or null member keeps its default (an optional one holds nothing); a value
// of the wrong type throws.
template<typename T> void take(const Json &object, const char *key, T &field)
{
    if constexpr (JsonFields::IsOptional<T>::value) {
        JsonFields::take(object, key, field);
    } else {
        // Without a value the field is not touched, which is how the default already in it
        // survives.
        if (auto value = JsonCoding::optional<T>(object, key))
            field = std::move(*value);
    }
}

template<typename T> void take(const Json &object, const char *key, QList<T> &field)
{
    // A list that is present replaces the field as a whole; nothing is merged.
    if (auto values = JsonCoding::optional<std::vector<T>>(object, key))
        field = QList<T>(values->begin(), values->end());
}

void take(const Json &object, const char *key, QMap<QString, DelimiterStyle> &field)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    if (!it->is_object())
        throw DecodingError(DecodingError::Kind::typeMismatch,
                            QStringLiteral("Expected to decode a dictionary for key \"%1\".")
                                .arg(QLatin1String(key)));
    // Collected apart, so an entry that fails to decode throws before field has changed.
    QMap<QString, DelimiterStyle> styles;
    for (const auto &[app, style] : it->items())
        styles.insert(QString::fromStdString(app), style.get<DelimiterStyle>());
    field = styles;
}

} // namespace

// Joins up to three parts in a fixed order: the user's notes, the word list, the language rule.
// With blank notes, no usable words and language "en" there is no part, and the result is nothing
// and not an empty string.
std::optional<QString> TesselSettings::formatterNotes() const
{
    QStringList parts;
    const QString notes = Text::trimmed(notationNotes, Text::TrimSet::whitespaceAndNewlines);
    if (!notes.isEmpty())
        parts.append(notes);

    QStringList words;
    for (const QString &entry : dictionaryWords) {
        const QString word = Text::trimmed(entry, Text::TrimSet::horizontalWhitespace);
        if (!word.isEmpty())
            words.append(word);
    }
    if (!words.isEmpty()) {
        // Keeps the end of the list: of 130 words mid(30) drops the first 30. With 100 or fewer,
        // max() holds the start at 0.
        const QStringList recent
            = words.mid(std::max<qsizetype>(0, words.size() - maxDictionaryWordsInNotes));
        parts.append(QStringLiteral("Spell these names and terms exactly: ")
                     + recent.join(QStringLiteral(", ")) + QLatin1Char('.'));
    }

    // Any value but "en" adds the rule, "auto" included.
    if (language != QLatin1String("en"))
        parts.append(QStringLiteral("Write the prose in the language the person spoke; never "
                                    "translate it. Math notation is the same in every language."));

    if (parts.isEmpty())
        return std::nullopt;
    return parts.join(QLatin1Char(' '));
}

QUrl TesselSettings::builtInServerURL()
{
    // The built-in service answers where it chose to; until it is found, the build's fixed
    // address stands for it, and nothing is sent there.
    if (const auto endpoint = BuiltInService::current();
        endpoint && BuiltInService::isDefaultLocal())
        return endpoint->baseURL;
    return Tessel::defaultServerURL();
}

QUrl TesselSettings::serverURL() const
{
    const QString text = Text::trimmed(serverURLOverride, Text::TrimSet::horizontalWhitespace);
    if (text.isEmpty())
        return builtInServerURL();
    // Strict mode makes malformed text an invalid URL, where Qt's default tolerant mode would try
    // to repair it.
    const QUrl url(text, QUrl::StrictMode);
    // The session token goes to this address: never to a half-typed one or over plain http
    // to another machine.
    if (!ServiceAddress::mayCarryToken(url))
        return builtInServerURL();
    return url;
}

HotkeyMap TesselSettings::hotkeys() const
{
    HotkeyMap map {{talkKey, DictationMode::autoDetect}};
    // An equation key equal to the talk key is ignored, so the talk key keeps its automatic mode.
    if (equationOnlyKey && *equationOnlyKey != talkKey)
        map.insert(*equationOnlyKey, DictationMode::equation);
    return map;
}

std::optional<DelimiterStyle> TesselSettings::ownDelimiterStyle(const QString &appId) const
{
    // Uses constFind because value() would answer a missing entry with a default-constructed
    // style, which a caller could not tell from a chosen one.
    const auto it = perAppDelimiters.constFind(appId);
    if (it == perAppDelimiters.constEnd())
        return std::nullopt;
    return it.value();
}

bool TesselSettings::operator==(const TesselSettings &other) const
{
    bool same = true;
    // After the first difference && skips the remaining comparisons, though the walk still visits
    // each field.
    TesselSettingsFields::forEach(
        [&](const auto &field) { same = same && this->*field.member == other.*field.member; });
    return same;
}

void to_json(Json &j, const TesselSettings &settings)
{
    j = Json::object();
    TesselSettingsFields::forEach(
        [&](const auto &field) { put(j, field.key, settings.*field.member); });
}

void from_json(const Json &j, TesselSettings &settings)
{
    JsonCoding::requireObject(j, "TesselSettings");
    // Starts from the defaults and not from what settings holds, so a member absent from j is
    // reset. If any member throws, settings stays as it was.
    TesselSettings read;
    TesselSettingsFields::forEach(
        [&](const auto &field) { take(j, field.key, read.*field.member); });
    settings = std::move(read);
}
