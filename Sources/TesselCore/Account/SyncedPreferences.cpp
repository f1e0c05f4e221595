/*
 * Maps six settings to text values under fixed keys and back, so that they can travel in the sync
 * document. On the way out, toSync takes the local values from read and puts back base values that
 * understands rejects. On the way in, applied passes each received pair through the same check
 * before it changes a copy of the settings. Because both directions share that one check, a value
 * that is skipped on arrival is also carried on unchanged at the next sync. The functions keep no
 * state between calls.
 */
#include "SyncedPreferences.h"

#include "Account/SyncMerge.h"
#include "Support/Regex.h"

namespace SyncedPreferences {

namespace {

// The keys are part of the exchanged format: a value stored under a renamed key would count as
// unknown here and only be carried along.
const QString notationNotes = QStringLiteral("notationNotes");
const QString delimiterStyle = QStringLiteral("delimiterStyle");
const QString messagesStyle = QStringLiteral("messagesStyle");
const QString emailLayout = QStringLiteral("emailLayout");
const QString cleanUpSentences = QStringLiteral("cleanUpSentences");
const QString language = QStringLiteral("language");

QString truthText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Matches exactly and case-sensitively, so "True", "1" or empty text gives no value instead of
// counting as false.
std::optional<bool> truth(const QString &text)
{
    if (text == QLatin1String("true"))
        return true;
    if (text == QLatin1String("false"))
        return false;
    return std::nullopt;
}

// Another machine may send anything; only a language tag (or automatic detection, the
// settings' other value) may reach the formatter and the recogniser.
bool isLanguage(const QString &text)
{
    // Two or three lower-case letters, then hyphenated parts of 2 to 8 letters or digits: "en" and
    // "zh-Hant" fit, while "EN", "english", "en-" and empty text do not. The pattern is built
    // once, on first use.
    static const Regex tag(QStringLiteral("[a-z]{2,3}(-[A-Za-z0-9]{2,8})*"));
    return text == QLatin1String("auto") || tag.matchesWhole(text);
}

} // namespace

QMap<QString, QString> read(const TesselSettings &settings)
{
    return {
        {notationNotes, settings.notationNotes},
        {delimiterStyle, rawValue(settings.delimiterStyle)},
        {messagesStyle, rawValue(settings.messagesStyle)},
        {emailLayout, truthText(settings.emailLayout)},
        {cleanUpSentences, truthText(settings.cleanUpSentences)},
        {language, settings.language},
    };
}

// The notes are free text, so even an empty value is accepted; every other known key restricts its
// values, and an unknown key is refused whatever its value.
bool understands(const QString &key, const QString &value)
{
    if (key == notationNotes)
        return true;
    if (key == delimiterStyle)
        return fromRaw<DelimiterStyle>(value).has_value();
    if (key == messagesStyle)
        return fromRaw<MessagesStyle>(value).has_value();
    if (key == emailLayout || key == cleanUpSentences)
        return truth(value).has_value();
    if (key == language)
        return isLanguage(value);
    return false;
}

QMap<QString, QString> toSync(const TesselSettings &settings,
                              const std::optional<SyncDocument> &base)
{
    QMap<QString, QString> map = read(settings);
    // Without a base there is nothing to carry over, so the six local values go out alone.
    if (!base)
        return map;
    const SyncLocal stored = SyncMerge::materialize(*base);
    for (auto it = stored.preferences.begin(); it != stored.preferences.end(); ++it) {
        if (it.key() == notationNotes || understands(it.key(), it.value()))
            continue;
        // Replaces the local value or adds a key unknown here. If the base holds a messagesStyle
        // "x" that this version cannot parse, the map reports "x" too and not the local style, so
        // comparing it with the base shows no difference.
        map.insert(it.key(), it.value());
    }
    return map;
}

TesselSettings applied(const QMap<QString, QString> &preferences, const TesselSettings &to)
{
    TesselSettings settings = to;
    for (auto it = preferences.begin(); it != preferences.end(); ++it) {
        // The dereferences below rely on this check: an unparsable style or truth value would
        // otherwise be read from an empty optional. A skipped pair leaves the setting as it was in
        // `to`.
        if (!understands(it.key(), it.value()))
            continue;
        const QString &value = it.value();
        if (it.key() == notationNotes)
            settings.notationNotes = value;
        else if (it.key() == delimiterStyle)
            settings.delimiterStyle = *fromRaw<DelimiterStyle>(value);
        else if (it.key() == messagesStyle)
            settings.messagesStyle = *fromRaw<MessagesStyle>(value);
        else if (it.key() == emailLayout)
            settings.emailLayout = *truth(value);
        else if (it.key() == cleanUpSentences)
            settings.cleanUpSentences = *truth(value);
        else if (it.key() == language)
            settings.language = value;
    }
    return settings;
}

} // namespace SyncedPreferences
