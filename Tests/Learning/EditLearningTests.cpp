/*
 * Checks what is learned when a user edits an inserted text: new words or names for the
 * dictionary, and whether the edit is kept as a correction. A table runs pairs of original and
 * edited text through the whole lesson. The tests after it take the steps one by one: splitting
 * into words, splitting into tokens that remember the gap before them, listing the bodies of
 * formulas, and growing a name around a token. The token flags matter most, because they decide
 * which capitalised words may form one name.
 */
#include "Learning/EditLearning.h"

#include <gtest/gtest.h>

namespace {

using EditLearning::Token;

// One edit and what must be learned from it; the known words stand for those already in the
// dictionary.
struct LessonCase
{
    // Also becomes part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores, or GoogleTest rejects it.
    const char *name;
    QString original;
    QString edited;
    QStringList knownWords;
    EditLesson expected;
};

// GoogleTest finds this by the argument's type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const LessonCase &c, std::ostream *os)
{
    *os << c.name;
}

// The lesson of an edit that brings new words but is not kept as a correction.
EditLesson words(QStringList newWords)
{
    return EditLesson {std::move(newWords), false};
}

// The lesson of an edit that changes mathematics but brings no new word.
const EditLesson correctionOnly {{}, true};

class EditLessonTable : public ::testing::TestWithParam<LessonCase>
{ };

TEST_P(EditLessonTable, LearnsWordsAndCorrections)
{
    const LessonCase &c = GetParam();
    const EditLesson lesson = EditLearning::lesson(c.original, c.edited, c.knownWords);
    // The parts are compared one by one, so a failure shows which of them is wrong.
    EXPECT_EQ(lesson.newWords, c.expected.newWords);
    EXPECT_EQ(lesson.savesCorrection, c.expected.savesCorrection);
    EXPECT_EQ(lesson.isEmpty(), c.expected.isEmpty());
}

// Each case gives the name, the original, the edited text, the known words and the lesson; a last
// {} means nothing is learned. Formulas are compared without spaces and delimiters, so "$x + 1$"
// to "$x+1$" is no change, while "$x^2$" to "$x^3$" is. Two to four capitalised words with only
// spaces between them become one phrase; with five, or when the phrase is already known, the words
// are learned singly. Single words are skipped when they are ordinary, known in the same case, one
// letter long or contain a digit.
INSTANTIATE_TEST_SUITE_P(
    EditLearning, EditLessonTable,
    ::testing::Values(
        // Nothing to learn.
        LessonCase {"EmptyEdit", u"area is $x^2$"_qs, u""_qs, {}, {}},
        LessonCase {"BlankEdit", u"area is $x^2$"_qs, u"  \n\t"_qs, {}, {}},
        LessonCase {"SameApartFromEnds", u"ship the qorvex"_qs, u"  ship the qorvex\n"_qs, {}, {}},
        LessonCase {"SpacesInsideMath", u"so $x + 1$"_qs, u"so $x+1$"_qs, {}, {}},
        LessonCase {"DelimitersOnly", u"$x$"_qs, u"\\(x\\)"_qs, {}, {}},
        // Mathematics decides the correction.
        LessonCase {"MathChanged", u"area is $x^2$"_qs, u"area is $x^3$"_qs, {}, correctionOnly},
        LessonCase {"MathAdded", u"area is x"_qs, u"area is $x$"_qs, {}, correctionOnly},
        LessonCase {"MathRemoved",
                    u"we have $$a$$ and $b$"_qs,
                    u"we have $$a$$ and b"_qs,
                    {},
                    correctionOnly},
        // The removing pattern stops at line breaks while the listing one crosses them, so the
        // words of a broken span count as prose.
        LessonCase {"BrokenSpanIsProse",
                    u"see"_qs,
                    u"see $$qorvex\nplumbix$$"_qs,
                    {},
                    EditLesson {{u"qorvex"_qs, u"plumbix"_qs}, true}},
        // Names.
        LessonCase {"NamePhrase",
                    u"yesterday zorvak teluni called"_qs,
                    u"Yesterday Zorvak Teluni called"_qs,
                    {},
                    words({u"Zorvak Teluni"_qs})},
        LessonCase {"FourWordName",
                    u"we met"_qs,
                    u"we met Zorvak Teluni Quorbel Mirendo"_qs,
                    {},
                    words({u"Zorvak Teluni Quorbel Mirendo"_qs})},
        LessonCase {
            "FiveWordsAreNoName",
            u"we met"_qs,
            u"we met Zorvak Teluni Quorbel Mirendo Drakkul"_qs,
            {},
            words({u"Zorvak"_qs, u"Teluni"_qs, u"Quorbel"_qs, u"Mirendo"_qs, u"Drakkul"_qs})},
        LessonCase {"NeverAcrossI",
                    u"and then said hello"_qs,
                    u"and then I Teluni said hello"_qs,
                    {},
                    words({u"Teluni"_qs})},
        LessonCase {"KnownPhraseFallsBackToWords",
                    u"we met"_qs,
                    u"we met Zorvak Teluni"_qs,
                    {u"Zorvak Teluni"_qs},
                    words({u"Zorvak"_qs, u"Teluni"_qs})},
        LessonCase {"PhraseInsideOriginalText",
                    u"Zorvak Telunis"_qs,
                    u"Zorvak Teluni came"_qs,
                    {},
                    words({u"Teluni"_qs})},
        LessonCase {"CommaSeparates",
                    u"they said"_qs,
                    u"they said Teluni, Zorvak"_qs,
                    {},
                    words({u"Teluni"_qs, u"Zorvak"_qs})},
        LessonCase {"TabSeparates",
                    u"they said"_qs,
                    u"they said Teluni\tZorvak"_qs,
                    {},
                    words({u"Teluni"_qs, u"Zorvak"_qs})},
        // A lone line feed starts a sentence, so the ordinary "Yesterday" is no part of the name;
        // a CR LF pair is one character and not a line feed.
        LessonCase {"LineFeedStartsSentence",
                    u"we said"_qs,
                    u"we said\nYesterday Zorvak came"_qs,
                    {},
                    words({u"Zorvak"_qs})},
        LessonCase {"CarriageReturnLineFeedDoesNot",
                    u"we said"_qs,
                    u"we said\r\nYesterday Zorvak came"_qs,
                    {},
                    words({u"Yesterday Zorvak"_qs})},
        // Single words.
        LessonCase {"TechnicalTerm",
                    u"run the command"_qs,
                    u"run the kubectl command"_qs,
                    {},
                    words({u"kubectl"_qs})},
        LessonCase {"WordWithDigit", u"set the value"_qs, u"set the x2 value"_qs, {}, {}},
        LessonCase {"OneLetter", u"pick a value"_qs, u"pick q value"_qs, {}, {}},
        LessonCase {
            "OrdinaryWordsAreNotLearned", u"the cat sat"_qs, u"the dogs were running"_qs, {}, {}},
        LessonCase {
            "KnownWordsAreNotLearned", u"run it"_qs, u"run kubectl"_qs, {u"kubectl"_qs}, {}},
        LessonCase {"KnownWordsMatchCase",
                    u"run it"_qs,
                    u"run Kubectl"_qs,
                    {u"kubectl"_qs},
                    words({u"Kubectl"_qs})},
        LessonCase {"TypographicApostropheSplits",
                    u"we met"_qs,
                    u"we met Zorvak’s team"_qs,
                    {},
                    words({u"Zorvak"_qs})},
        LessonCase {"StraightApostropheJoins",
                    u"we met"_qs,
                    u"we met Zorvak's team"_qs,
                    {},
                    words({u"Zorvak's"_qs})},
        LessonCase {"NoDuplicates", u"a b"_qs, u"qorvex and qorvex"_qs, {}, words({u"qorvex"_qs})},
        LessonCase {"WordsInsideMathIgnored", u"see"_qs, u"see $qorvex$"_qs, {}, correctionOnly}),
    [](const ::testing::TestParamInfo<LessonCase> &info) { return std::string(info.param.name); });

// A straight apostrophe and a hyphen belong to a word, so "don't" and "re-use" stay whole and even
// "--" comes out as a word. The typographic apostrophe separates, which turns "a’b" into two
// words. Letters beyond ASCII count as letters.
TEST(EditLearningWords, SplitsAtEveryOtherCharacter)
{
    EXPECT_EQ(
        EditLearning::words(u"don't re-use x2, a’b\r\n-- ß"_qs),
        (QStringList {u"don't"_qs, u"re-use"_qs, u"x2"_qs, u"a"_qs, u"b"_qs, u"--"_qs, u"ß"_qs}));
    // Text made of separators alone gives an empty list, not a list of empty words.
    EXPECT_TRUE(EditLearning::words(u" .,;\n"_qs).isEmpty());
}

TEST(EditLearningTokens, MarksJoinsAndSentenceStarts)
{
    const QList<Token> tokens
        = EditLearning::tokens(u"Hello  world. Next: one\ttwo, three\r\nfour\nfive?six"_qs);
    // After the text come two flags: joined to the previous word, and starts a sentence. Only a
    // gap of plain spaces joins, so "world" is joined to "Hello" across two spaces. A full stop,
    // colon, question mark or lone line feed starts a sentence. A tab, a comma or a CR LF pair
    // does neither: it breaks a name but starts nothing.
    const QList<Token> expected {
        {u"Hello"_qs, false, true}, {u"world"_qs, true, false}, {u"Next"_qs, false, true},
        {u"one"_qs, false, true},   {u"two"_qs, false, false},  {u"three"_qs, false, false},
        {u"four"_qs, false, false}, {u"five"_qs, false, true},  {u"six"_qs, false, true},
    };
    EXPECT_EQ(tokens, expected);
}

TEST(EditLearningTokens, LeadingGapStillStartsTheText)
{
    const QList<Token> tokens = EditLearning::tokens(u"  first second"_qs);
    ASSERT_EQ(tokens.size(), 2);
    // The spaces at the front have no word before them, so they join nothing, and the first word
    // still counts as the start of a sentence.
    EXPECT_FALSE(tokens[0].joinedToPrevious);
    EXPECT_TRUE(tokens[0].startsSentence);
    EXPECT_TRUE(tokens[1].joinedToPrevious);
}

TEST(EditLearningMathSpans, ListsBodiesWithoutSpaces)
{
    // Bodies come in the order of the text, whichever of the four delimiter pairs encloses them,
    // and lose their spaces: "$$a + b$$" gives "a+b".
    EXPECT_EQ(EditLearning::mathSpans(u"$$a + b$$ and $c$, \\(x y\\) then \\[\\frac{1}{2}\\]"_qs),
              (QStringList {u"a+b"_qs, u"c"_qs, u"xy"_qs, u"\\frac{1}{2}"_qs}));
    // A double-dollar span may cross a line break, and the line feed stays in the body because
    // only spaces are removed.
    EXPECT_EQ(EditLearning::mathSpans(u"$$a\nb$$"_qs), QStringList {u"a\nb"_qs});
    EXPECT_EQ(EditLearning::mathSpans(u"$a$ and $b$"_qs), (QStringList {u"a"_qs, u"b"_qs}));
    // The price's dollar sign opens a span that the next dollar sign closes, so "5 or " is listed
    // as "5or".
    EXPECT_EQ(EditLearning::mathSpans(u"costs $5 or $$"_qs), QStringList {u"5or"_qs});
    EXPECT_TRUE(EditLearning::mathSpans(u"no math here"_qs).isEmpty());
}

TEST(EditLearningNamePhrase, NeedsTwoToFourJoinedCapitalisedWords)
{
    // The tokens are The 0, Zorvak 1, Teluni 2, met 3, I 4 and Quorbel 5; the calls below pass
    // these indexes.
    const QList<Token> tokens = EditLearning::tokens(u"The Zorvak Teluni met I Quorbel"_qs);
    // "The" starts the text and is ordinary, so it is dropped from the front.
    EXPECT_EQ(EditLearning::namePhrase(1, tokens, {}), u"Zorvak Teluni"_qs);
    // The phrase grows in both directions, so starting from its last word gives the same name as
    // starting from its first.
    EXPECT_EQ(EditLearning::namePhrase(2, tokens, {}), u"Zorvak Teluni"_qs);
    // "I" ends the search to the left and nothing follows, which leaves a single word, and one
    // word is no phrase.
    EXPECT_EQ(EditLearning::namePhrase(5, tokens, {}), std::nullopt); // not across "I"
    // A sentence-initial word the original held is dropped too.
    EXPECT_EQ(EditLearning::namePhrase(2, tokens, {u"Zorvak"_qs}), u"Zorvak Teluni"_qs);
    // In the list above "Zorvak" stands after "The" and is kept even though the original held it.
    // Here it opens the text, so its capital may come from its position alone.
    const QList<Token> started = EditLearning::tokens(u"Zorvak Teluni"_qs);
    // Dropping "Zorvak" leaves only "Teluni", too short for a phrase.
    EXPECT_EQ(EditLearning::namePhrase(1, started, {u"Zorvak"_qs}), std::nullopt);
    // The same text with "Zorvak" new to the user's edit: a word that is neither ordinary nor in
    // the original stays, even at the start of a sentence.
    EXPECT_EQ(EditLearning::namePhrase(1, started, {}), u"Zorvak Teluni"_qs);
}

} // namespace
