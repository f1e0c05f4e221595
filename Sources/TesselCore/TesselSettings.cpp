#include "TesselSettings.h"

#include "BuiltInService.h"
#include "Support/ServiceAddress.h"
#include "Support/Text.h"

namespace {

constexpr qsizetype maxDictionaryWordsInNotes = 100;

template<typename T> void read(const Json &object, const char *key, T &field)
{
    if (auto value = JsonCoding::optional<T>(object, key))
        field = std::move(*value);
}

template<typename T> void readOptional(const Json &object, const char *key, std::optional<T> &field)
{
    field = JsonCoding::optional<T>(object, key);
}

void readStrings(const Json &object, const char *key, QStringList &field)
{
    if (auto values = JsonCoding::optional<std::vector<QString>>(object, key))
        field = QStringList(values->begin(), values->end());
}

void readSnippets(const Json &object, const char *key, QList<Snippet> &field)
{
    if (auto values = JsonCoding::optional<std::vector<Snippet>>(object, key))
        field = QList<Snippet>(values->begin(), values->end());
}

void readStyles(const Json &object, const char *key, QMap<QString, DelimiterStyle> &field)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return;
    if (!it->is_object())
        throw DecodingError(DecodingError::Kind::typeMismatch,
                            QStringLiteral("Expected to decode a dictionary for key \"%1\".")
                                .arg(QLatin1String(key)));
    QMap<QString, DelimiterStyle> styles;
    for (const auto &[app, style] : it->items())
        styles.insert(QString::fromStdString(app), style.get<DelimiterStyle>());
    field = styles;
}

} // namespace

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
        const QStringList recent
            = words.mid(std::max<qsizetype>(0, words.size() - maxDictionaryWordsInNotes));
        parts.append(QStringLiteral("Spell these names and terms exactly: ")
                     + recent.join(QStringLiteral(", ")) + QLatin1Char('.'));
    }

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
    if (equationOnlyKey && *equationOnlyKey != talkKey)
        map.insert(*equationOnlyKey, DictationMode::equation);
    return map;
}

std::optional<DelimiterStyle> TesselSettings::ownDelimiterStyle(const QString &appId) const
{
    const auto it = perAppDelimiters.constFind(appId);
    if (it == perAppDelimiters.constEnd())
        return std::nullopt;
    return it.value();
}

void to_json(Json &j, const TesselSettings &s)
{
    Json styles = Json::object();
    for (auto it = s.perAppDelimiters.cbegin(); it != s.perAppDelimiters.cend(); ++it)
        styles[it.key().toStdString()] = it.value();

    j = Json::object();
    j["talkKey"] = s.talkKey;
    if (s.equationOnlyKey)
        j["equationOnlyKey"] = *s.equationOnlyKey;
    j["formatterModel"] = s.formatterModel;
    j["whisperModel"] = s.whisperModel;
    j["vocabularyBiasing"] = s.vocabularyBiasing;
    j["notationNotes"] = s.notationNotes;
    j["delimiterStyle"] = s.delimiterStyle;
    j["perAppDelimiters"] = styles;
    j["copyOnly"] = s.copyOnly;
    j["confirmBeforePasteEquation"] = s.confirmBeforePasteEquation;
    j["hasCompletedOnboarding"] = s.hasCompletedOnboarding;
    j["fastGoogleDocsTyping"] = s.fastGoogleDocsTyping;
    j["showTesselBar"] = s.showTesselBar;
    j["instantPlainProse"] = s.instantPlainProse;
    j["messagesStyle"] = s.messagesStyle;
    j["emailLayout"] = s.emailLayout;
    j["cleanUpSentences"] = s.cleanUpSentences;
    j["language"] = s.language;
    j["snippets"] = Json::array();
    for (const Snippet &snippet : s.snippets)
        j["snippets"].push_back(snippet);
    j["dictionaryWords"] = Json::array();
    for (const QString &word : s.dictionaryWords)
        j["dictionaryWords"].push_back(word);
    j["microphoneUID"] = s.microphoneUID;
    j["learnFromCorrections"] = s.learnFromCorrections;
    j["transcribeWhileSpeaking"] = s.transcribeWhileSpeaking;
    j["muteSpeakersWhileDictating"] = s.muteSpeakersWhileDictating;
    j["historyRetention"] = s.historyRetention;
    j["shareDictations"] = s.shareDictations;
    j["allowDataSale"] = s.allowDataSale;
    if (s.eighteenOrOlder)
        j["eighteenOrOlder"] = *s.eighteenOrOlder;
    if (s.accountEmail)
        j["accountEmail"] = *s.accountEmail;
    j["syncAcrossMacs"] = s.syncAcrossMacs;
    j["serverURLOverride"] = s.serverURLOverride;
    if (s.barPlacement)
        j["barPlacement"] = *s.barPlacement;
}

void from_json(const Json &j, TesselSettings &settings)
{
    JsonCoding::requireObject(j, "TesselSettings");
    TesselSettings s;
    read(j, "talkKey", s.talkKey);
    readOptional(j, "equationOnlyKey", s.equationOnlyKey);
    read(j, "formatterModel", s.formatterModel);
    read(j, "whisperModel", s.whisperModel);
    read(j, "vocabularyBiasing", s.vocabularyBiasing);
    read(j, "notationNotes", s.notationNotes);
    read(j, "delimiterStyle", s.delimiterStyle);
    readStyles(j, "perAppDelimiters", s.perAppDelimiters);
    read(j, "copyOnly", s.copyOnly);
    read(j, "confirmBeforePasteEquation", s.confirmBeforePasteEquation);
    read(j, "hasCompletedOnboarding", s.hasCompletedOnboarding);
    read(j, "fastGoogleDocsTyping", s.fastGoogleDocsTyping);
    read(j, "showTesselBar", s.showTesselBar);
    read(j, "instantPlainProse", s.instantPlainProse);
    read(j, "messagesStyle", s.messagesStyle);
    read(j, "emailLayout", s.emailLayout);
    read(j, "cleanUpSentences", s.cleanUpSentences);
    read(j, "language", s.language);
    readSnippets(j, "snippets", s.snippets);
    readStrings(j, "dictionaryWords", s.dictionaryWords);
    read(j, "microphoneUID", s.microphoneUID);
    read(j, "learnFromCorrections", s.learnFromCorrections);
    read(j, "transcribeWhileSpeaking", s.transcribeWhileSpeaking);
    read(j, "muteSpeakersWhileDictating", s.muteSpeakersWhileDictating);
    read(j, "historyRetention", s.historyRetention);
    read(j, "shareDictations", s.shareDictations);
    read(j, "allowDataSale", s.allowDataSale);
    readOptional(j, "eighteenOrOlder", s.eighteenOrOlder);
    readOptional(j, "accountEmail", s.accountEmail);
    read(j, "syncAcrossMacs", s.syncAcrossMacs);
    read(j, "serverURLOverride", s.serverURLOverride);
    readOptional(j, "barPlacement", s.barPlacement);
    settings = std::move(s);
}
