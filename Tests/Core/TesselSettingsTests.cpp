/*
 * Checks the settings record: reading and writing its JSON, and the values derived from it, which
 * are the formatter's notes, the server address, the hotkey map and the style for one application.
 * The field tests walk TesselSettingsFields with forEach and reach each member through its
 * pointer, so a field added to that list is covered without new code here. They rely on a sample
 * whose fields all differ from the defaults, and one test guards that condition.
 */
#include "Support/SettingsSamples.h"
#include "TesselSettings.h"
#include "TesselSettingsFields.h"

#include <gtest/gtest.h>

namespace {

TesselSettings decode(const char *json)
{
    return Json::parse(json).get<TesselSettings>();
}

} // namespace

TEST(TesselSettingsDecoding, MissingAndNullMembersKeepTheirDefaults)
{
    EXPECT_EQ(decode("{}"), TesselSettings());
    // Null counts as missing even for a member that is not optional, such as language, and the
    // unknown x is ignored.
    EXPECT_EQ(decode(R"({"language":null,"equationOnlyKey":null,"barPlacement":null,"x":1})"),
              TesselSettings());

    TesselSettings expected;
    expected.talkKey = HotkeyKey::rightCommand;
    EXPECT_EQ(decode(R"({"talkKey":"rightCommand"})"), expected);
}

TEST(TesselSettingsDecoding, AnyWrongValueFailsTheWholeRecord)
{
    // Each text spoils one thing, down to a single list entry or a top level that is no object;
    // one fault must fail the whole read and not fall back to a default.
    for (const char *bad : {
             R"({"copyOnly":"true"})",
             R"({"delimiterStyle":"dollars"})",
             R"({"talkKey":"leftOption"})",
             R"({"messagesStyle":"Casual"})",
             R"({"historyRetention":"year"})",
             R"({"language":5})",
             R"({"dictionaryWords":["a",3]})",
             R"({"dictionaryWords":"a"})",
             R"({"perAppDelimiters":{"code":"bold"}})",
             R"({"perAppDelimiters":["code"]})",
             R"({"snippets":[{"id":"00000000-0000-0000-0000-000000000001","text":"x"}]})",
             R"({"barPlacement":{"y":0}})",
             R"({"eighteenOrOlder":1})",
             R"({"showTesselBar":0})",
             R"([])",
             R"("settings")",
         }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(decode(bad), DecodingError);
    }
}

TEST(TesselSettingsEncoding, DefaultsWriteAllButTheFourOptionalMembers)
{
    const Json json = TesselSettings();
    // The four optional members are empty by default and leave no key; a new optional field that
    // starts empty changes this number and the list below.
    EXPECT_EQ(json.size(), TesselSettingsFields::count - 4);
    for (const char *absent :
         {"equationOnlyKey", "eighteenOrOlder", "accountEmail", "barPlacement"})
        EXPECT_FALSE(json.contains(absent)) << absent;
    EXPECT_EQ(json["perAppDelimiters"], Json::object());
    EXPECT_EQ(json["snippets"], Json::array());
    EXPECT_EQ(json["notationNotes"], "");
    EXPECT_EQ(json["talkKey"], "rightOption");
    EXPECT_EQ(json["historyRetention"], "last200");
    EXPECT_EQ(json["whisperModel"], "small.en");
}

// The sample changes every field, so a field the tests below take from it is never a default.
TEST(TesselSettingsFieldList, TheSampleChangesEveryField)
{
    // A field the sample leaves at its default is named here by its key; a round trip could not
    // tell such a field from one that was never read.
    const TesselSettings sample = SettingsSamples::everyFieldChanged();
    const TesselSettings defaults;
    TesselSettingsFields::forEach([&](const auto &field) {
        EXPECT_FALSE(sample.*field.member == defaults.*field.member) << field.key;
    });
}

TEST(TesselSettingsFieldList, EveryFieldIsStoredUnderItsKeyAndReadBack)
{
    const TesselSettings sample = SettingsSamples::everyFieldChanged();
    const Json json = sample;
    EXPECT_EQ(json.size(), TesselSettingsFields::count);
    TesselSettingsFields::forEach([&](const auto &field) {
        SCOPED_TRACE(field.key);
        EXPECT_TRUE(json.contains(field.key));

        // The field alone away from its default: written, read back, and seen by the equality.
        TesselSettings one;
        one.*field.member = sample.*field.member;
        // Fails if the equality does not look at this field. The ASSERT leaves just this call of
        // the lambda, not the whole test.
        ASSERT_NE(one, TesselSettings());
        const Json written = one;
        EXPECT_EQ(written[field.key], json[field.key]);
        EXPECT_EQ(Json::parse(JsonCoding::encode(written).toStdString()).get<TesselSettings>(),
                  one);

        // Missing or null, it keeps its default while the others are read.
        Json without = json;
        without.erase(field.key);
        TesselSettings expected = sample;
        expected.*field.member = TesselSettings().*field.member;
        EXPECT_EQ(without.get<TesselSettings>(), expected);
        without[field.key] = nullptr;
        EXPECT_EQ(without.get<TesselSettings>(), expected);
    });
}

TEST(TesselSettingsFieldList, AWrongValueInAnyFieldFailsTheWholeRecord)
{
    const Json json = SettingsSamples::everyFieldChanged();
    TesselSettingsFields::forEach([&](const auto &field) {
        // An object with one boolean member, a number and an array holding null must each be wrong
        // for every field. A field that could hold a plain number would break this and need its
        // own wrong values.
        for (const Json &wrong : {Json {{"wrong", true}}, Json(7), Json::array({Json()})}) {
            Json changed = json;
            changed[field.key] = wrong;
            EXPECT_THROW((void)changed.get<TesselSettings>(), DecodingError)
                << field.key << " = " << wrong.dump();
        }
    });
}

TEST(TesselSettingsEncoding, RoundTripsAndEquality)
{
    const TesselSettings custom = SettingsSamples::everyFieldChanged();
    const Json json = custom;
    // Goes through the encoded text and not just the Json value, so the writer and the parser are
    // tested as well.
    EXPECT_EQ(Json::parse(JsonCoding::encode(json).toStdString()).get<TesselSettings>(), custom);
    EXPECT_EQ(Json(TesselSettings()).get<TesselSettings>(), TesselSettings());

    TesselSettings otherSnippetId = custom;
    // The new id is the one difference, so equality must compare snippet ids; the sample has to
    // hold at least one snippet.
    otherSnippetId.snippets[0].id = QUuid::createUuid();
    EXPECT_NE(otherSnippetId, custom);
}

TEST(TesselSettingsNotes, FormatterNotes)
{
    const QString rule
        = QStringLiteral("Write the prose in the language the person spoke; never "
                         "translate it. Math notation is the same in every language.");
    TesselSettings s;
    // The defaults give no notes at all, not an empty text.
    EXPECT_FALSE(s.formatterNotes());

    s.language = QStringLiteral("auto");
    EXPECT_EQ(s.formatterNotes(), rule);

    s = TesselSettings();
    // The notes are trimmed at both ends, line breaks and tabs included, and come before the word
    // list.
    s.notationNotes = QStringLiteral("\n  Use bold vectors.\t\n");
    s.dictionaryWords = {QStringLiteral("Lagrangian")};
    EXPECT_EQ(s.formatterNotes(),
              QStringLiteral("Use bold vectors. Spell these names and terms exactly: Lagrangian."));

    s = TesselSettings();
    // Blank entries are dropped and the others trimmed, which leaves Okafor alone; the language
    // rule comes last.
    s.dictionaryWords = {QStringLiteral("   "), QStringLiteral(" Okafor\t"), QStringLiteral("")};
    s.language = QStringLiteral("de");
    EXPECT_EQ(s.formatterNotes(),
              QStringLiteral("Spell these names and terms exactly: Okafor. ") + rule);
}

TEST(TesselSettingsNotes, OnlyTheLastHundredDictionaryWords)
{
    TesselSettings s;
    for (int i = 0; i < 150; ++i)
        s.dictionaryWords.append(QStringLiteral("w%1").arg(i));
    QStringList expected;
    // Of w0 to w149 the last hundred are kept: 150 - 100 = 50, so the list starts at w50 and keeps
    // its order.
    for (int i = 50; i < 150; ++i)
        expected.append(QStringLiteral("w%1").arg(i));
    EXPECT_EQ(s.formatterNotes(),
              QStringLiteral("Spell these names and terms exactly: ")
                  + expected.join(QStringLiteral(", ")) + QLatin1Char('.'));
}

TEST(TesselSettingsServerURL, OnlySafeOverridesAreUsed)
{
    const QUrl fallback = Tessel::defaultServerURL();
    struct Row
    {
        const char *override;
        QUrl expected;
    };
    // An https override is used, while http is accepted for localhost and loopback addresses; a
    // host name that merely begins like one falls back to the default. Spaces around the text are
    // trimmed, but a leading line break is not, and a scheme without a host counts as incomplete.
    // The case of scheme and host does not matter, as QUrl stores both in lower case.
    const Row rows[] = {
        {"", fallback},
        {"   \t ", fallback},
        {"staging.example.com", fallback}, // no scheme
        {"  https://staging.example.com/api  ",
         QUrl(QStringLiteral("https://staging.example.com/api"))},
        {"HTTPS://Staging.Example.com", QUrl(QStringLiteral("https://staging.example.com"))},
        {"http://127.0.0.1:8080", QUrl(QStringLiteral("http://127.0.0.1:8080"))},
        {"http://127.3.4.5", QUrl(QStringLiteral("http://127.3.4.5"))},
        {"http://[::1]:9000/", QUrl(QStringLiteral("http://[::1]:9000/"))},
        {"http://localhost:8787", QUrl(QStringLiteral("http://localhost:8787"))},
        {"http://staging.example.com", fallback}, // plain http on the network
        {"http://192.168.1.20:8080", fallback},
        {"http://127.0.0.1.example.com", fallback},
        {"http://localhost.example.com", fallback},
        {"ftp://files.example.com", fallback},
        {"file:///etc/passwd", fallback},
        {"https://", fallback}, // half-typed
        {"https:", fallback},
        {"https://exa mple.com", fallback},
        {"\nhttps://staging.example.com", fallback}, // line breaks are not trimmed
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.override);
        TesselSettings s;
        s.serverURLOverride = QString::fromUtf8(row.override);
        EXPECT_EQ(s.serverURL(), row.expected);
    }
}

TEST(TesselSettingsHotkeys, EquationKeyOnlyWhenDistinct)
{
    TesselSettings s;
    using Map = HotkeyMap;
    EXPECT_EQ(s.hotkeys(), (Map {{HotkeyKey::rightOption, DictationMode::autoDetect}}));

    s.equationOnlyKey = HotkeyKey::rightShift;
    EXPECT_EQ(s.hotkeys(),
              (Map {{HotkeyKey::rightOption, DictationMode::autoDetect},
                    {HotkeyKey::rightShift, DictationMode::equation}}));

    // Same key as for talking: the map holds one mode per key and autoDetect wins, or the talk key
    // would make only equations.
    s.equationOnlyKey = HotkeyKey::rightOption;
    EXPECT_EQ(s.hotkeys(), (Map {{HotkeyKey::rightOption, DictationMode::autoDetect}}));
}

TEST(TesselSettingsDelimiters, OnlyAnExactAppEntryGivesAnOwnStyle)
{
    TesselSettings s;
    s.delimiterStyle = DelimiterStyle::latexBrackets;
    s.perAppDelimiters.insert(QStringLiteral("code"), DelimiterStyle::readable);
    // No entry gives nullopt and not the general latexBrackets style, so a caller can tell an
    // application's own choice from the general one. "Code" shows that the lookup minds case.
    EXPECT_EQ(s.ownDelimiterStyle(QStringLiteral("thunderbird")), std::nullopt);
    EXPECT_EQ(s.ownDelimiterStyle(QStringLiteral("Code")), std::nullopt);
    EXPECT_EQ(s.ownDelimiterStyle(QStringLiteral("code")), DelimiterStyle::readable);
}
