/*
 * Pins the small value types that insertion is described with, and the word list reader.
 * Delimiters, key actions, methods and profiles are checked for equality by content, and the
 * delimiters and key names also for their exact coded form, which stored or exchanged JSON depends
 * on. The word list tests write small files to a temporary directory and read them back, then look
 * at the system's own list.
 */
#include "Formatting/Delimiters.h"
#include "Formatting/WordList.h"
#include "Insertion/InsertionContext.h"
#include "Insertion/InsertionMethod.h"
#include "Insertion/InsertionProfile.h"
#include "Insertion/KeyAction.h"

#include "../Formatting/Printers.h"
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(Delimiters, StylesGiveTheirDelimiters)
{
    // The readable style has the same delimiters as dollar, since a formula without a readable
    // form is still written as LaTeX.
    const struct
    {
        DelimiterStyle style;
        Delimiters expected;
    } cases[] = {
        {DelimiterStyle::dollar, {"$", "$", "$$", "$$"}},
        {DelimiterStyle::latexBrackets, {"\\(", "\\)", "\\[", "\\]"}},
        {DelimiterStyle::raw, {"", "", "", ""}},
        {DelimiterStyle::readable, {"$", "$", "$$", "$$"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(delimiters(c.style), c.expected) << rawValue(c.style).toStdString();
    EXPECT_EQ(Delimiters::raw(), Delimiters());
    // The first pair is for inline formulas and the second for display; mixing the two styles
    // shows that neither is derived from the other.
    EXPECT_EQ(Delimiters(std::pair {QStringLiteral("\\("), QStringLiteral("\\)")},
                         std::pair {QStringLiteral("$$"), QStringLiteral("$$")}),
              Delimiters("\\(", "\\)", "$$", "$$"));
}

TEST(Delimiters, JsonRoundTripsUnderTheFourKeys)
{
    const Json json = Delimiters::latexBrackets();
    // The keys come out in alphabetical order and each backslash is doubled by JSON. The raw
    // string needs its own x delimiter because the text contains a parenthesis followed by a
    // quote, which would end a plain one.
    EXPECT_EQ(
        JsonCoding::encode(json),
        QByteArray(
            R"x({"displayClose":"\\]","displayOpen":"\\[","inlineClose":"\\)","inlineOpen":"\\("})x"));
    EXPECT_EQ(json.get<Delimiters>(), Delimiters::latexBrackets());
}

TEST(Delimiters, DecodingNeedsAllFourTexts)
{
    // One text is missing, one is a number, and one input is an array where an object is needed.
    // The second input is two adjacent literals that the compiler joins.
    for (const char *text : {R"({"inlineOpen":"$","inlineClose":"$","displayOpen":"$$"})",
                             R"({"inlineOpen":"$","inlineClose":"$","displayOpen":"$$",)"
                             R"("displayClose":2})",
                             R"(["$","$","$$","$$"])"}) {
        EXPECT_THROW(JsonCoding::decode(text).get<Delimiters>(), std::exception) << text;
    }
}

TEST(KeyAction, KeysAndModifiersAreCodedByCaseName)
{
    EXPECT_EQ(rawValue(SpecialKey::backspace), QStringLiteral("backspace"));
    EXPECT_EQ(allCases<SpecialKey>().size(), 10u);
    // The order is part of the check. The extra parentheses keep the commas inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(allCases<KeyModifier>(),
              (std::vector {KeyModifier::command, KeyModifier::option, KeyModifier::shift,
                            KeyModifier::control}));
    EXPECT_EQ(Json(KeyModifier::option), Json("option"));
    EXPECT_EQ(Json("slash").get<SpecialKey>(), SpecialKey::slash);
    // Names match by exact case, so Enter is not enter. An unknown name gives an empty optional
    // here but throws when it is read from JSON.
    EXPECT_EQ(fromRaw<SpecialKey>(QStringLiteral("Enter")), std::nullopt);
    EXPECT_THROW(Json("return").get<SpecialKey>(), DecodingError);
}

TEST(KeyAction, EqualWhenCaseAndPayloadAreEqual)
{
    const auto chord = KeyAction::chord(SpecialKey::left, {KeyModifier::command});
    EXPECT_EQ(chord, KeyAction::chord(SpecialKey::left, {KeyModifier::command}));
    EXPECT_NE(chord, KeyAction::chord(SpecialKey::left, {KeyModifier::shift}));
    EXPECT_NE(chord, KeyAction::key(SpecialKey::left));
    // The same number in different cases is a different action.
    EXPECT_NE(KeyAction::pause(50), KeyAction::awaitFocusChange(50));
    EXPECT_EQ(KeyAction::awaitFocusChange(50).kind(), KeyAction::Kind::awaitFocusChange);
    // as gives a pointer to the payload, or null if the action is of another kind. It points into
    // a temporary, so it is read within the same expression.
    EXPECT_EQ(KeyAction::text(QStringLiteral("x²")).as<KeyAction::Text>()->text,
              QStringLiteral("x²"));
    EXPECT_EQ(KeyAction::text(QStringLiteral("x")).as<KeyAction::Key>(), nullptr);
    EXPECT_EQ(describe(chord), QStringLiteral("chord(left, [command])"));
}

TEST(InsertionMethod, EqualWhenCaseAndPayloadAreEqual)
{
    // Equal although built in two ways, because the delimiters are compared by content.
    EXPECT_EQ(InsertionMethod::paste(Delimiters::dollar()),
              InsertionMethod::paste(delimiters(DelimiterStyle::readable)));
    EXPECT_NE(InsertionMethod::paste(Delimiters::dollar()),
              InsertionMethod::paste(Delimiters::raw()));
    EXPECT_NE(InsertionMethod::blocked(QStringLiteral("a")),
              InsertionMethod::blocked(QStringLiteral("b")));
    EXPECT_NE(InsertionMethod::pasteMathML(), InsertionMethod::pasteReadable());
    const InsertionProfile profile {QStringLiteral("Gmail"), InsertionMethod::pasteReadable()};
    EXPECT_EQ(profile,
              (InsertionProfile {QStringLiteral("Gmail"), InsertionMethod::pasteReadable()}));
    EXPECT_NE(profile,
              (InsertionProfile {QStringLiteral("Mail"), InsertionMethod::pasteReadable()}));
}

TEST(WordList, ReadsLinesAsWrittenAndDropsEmptyOnes)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("words"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("Aachen\n\napple\nZoë\ncafé\n\n");
    // Closing writes out the buffered text; without it the reader could find the file still empty.
    file.close();
    const QSet<QString> words = WordList::read(path);
    EXPECT_EQ(words, (QSet<QString> {"Aachen", "apple", "Zoë", "café"}));
}

TEST(WordList, UnreadableOrInvalidTextGivesTheEmptySet)
{
    QTemporaryDir dir;
    EXPECT_TRUE(WordList::read(dir.filePath(QStringLiteral("missing"))).isEmpty());
    QFile file(dir.filePath(QStringLiteral("latin1")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The byte E9 followed by a line feed is é in Latin-1 but not valid UTF-8. One such byte
    // rejects the whole file, so even "word" is not kept.
    file.write("caf\xe9\nword\n");
    file.close();
    EXPECT_TRUE(WordList::read(file.fileName()).isEmpty());
}

TEST(WordList, SystemListIsLoadedOnce)
{
    const QSet<QString> &words = WordList::system();
    // Comparing addresses shows that both calls give the same set and not an equal copy.
    EXPECT_EQ(&words, &WordList::system());
    // Depends on the list installed on the machine. Boston is listed only with its capital, and
    // apple in lower case, so the list can tell a name from an ordinary word.
    EXPECT_TRUE(words.contains(QStringLiteral("apple")));
    EXPECT_TRUE(words.contains(QStringLiteral("Boston")));
    EXPECT_FALSE(words.contains(QStringLiteral("boston")));
}

} // namespace
