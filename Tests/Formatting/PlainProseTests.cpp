/*
 * Checks the route that turns a transcript into finished prose without treating it as math.
 * PlainProse::text decides whether a transcript qualifies and returns nothing if not; the other
 * tests take the pieces one at a time: tidying, spoken commands, spoken addresses, math detection,
 * word splitting and the ordinary-word test. The lemmatizer is covered here as well because the
 * ordinary-word test accepts a word whose dictionary form is listed.
 */
#include "Formatting/Lemmatizer.h"
#include "Formatting/PlainProse.h"

#include "Printers.h"

#include <gtest/gtest.h>

namespace {

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

TEST(PlainProseText, QualifiesByCleanUpSetting)
{
    // Blank or mathematical input is refused whatever the setting. With clean-up on, text that
    // would need editing is refused too: fillers, repeated words, self-corrections, spoken
    // commands and spoken lists. A lone "first" does not make a list, but "first" followed by
    // "second" does.
    const struct
    {
        const char *transcript;
        bool cleanUp;
        // An empty value means the transcript must be refused, which is different from an empty
        // result string.
        std::optional<const char *> expected;
    } cases[] = {
        {" \n\t ", false, std::nullopt},
        {" \n\t ", true, std::nullopt},
        {"um so we meet at noon", false, "Um so we meet at noon."},
        {"um so we meet at noon", true, std::nullopt},
        {"we will go go now", true, std::nullopt},
        {"we will go go now", false, "We will go go now."},
        {"first we eat then second we sleep", true, std::nullopt},
        {"first we eat then we sleep", true, "First we eat then we sleep."},
        {"I think so, no, let's wait", true, std::nullopt},
        {"I think so, no, let's wait", false, "I think so, no, let's wait."},
        {"I think so, actually", true, std::nullopt},
        {"see you then new paragraph thanks", true, std::nullopt},
        {"send it by the end of the period", true, std::nullopt},
        {"x plus y", false, std::nullopt},
        {"  see you at noon  ", true, "See you at noon."},
    };
    for (const auto &c : cases) {
        const auto result = PlainProse::text(S(c.transcript), c.cleanUp);
        // The expected text is wrapped in an optional so that a refused transcript shows up as a
        // mismatch instead of an empty optional being dereferenced.
        if (c.expected)
            EXPECT_EQ(result, std::optional(S(*c.expected))) << c.transcript;
        else
            EXPECT_EQ(result, std::nullopt) << c.transcript << " cleanUp " << c.cleanUp;
    }
}

TEST(PlainProseTidy, CapitalisesAndEndsSentences)
{
    // The end of the sentence is judged by walking back over closing marks. In “yes.” the walk
    // finds a full stop and adds nothing; in “yes” it finds a letter, so the stop goes after the
    // quote. Text ending in a line break gets no stop, and "(see below)" keeps its small letter
    // because it does not open with one.
    const struct
    {
        const char *input;
        const char *expected;
    } cases[] = {
        {"hello world", "Hello world."},
        {"is it ready?", "Is it ready?"},
        {"(see below)", "(see below)."},
        {"he said “yes”", "He said “yes”."},
        {"he said “yes.”", "He said “yes.”"},
        {"thanks new paragraph", "Thanks\n\n"},
        {"", ""},
        {"  ", ""},
        {"\")'", "\")'"}, // only closing marks: the walk reaches the start
        {"wait…", "Wait…"},
        {"élan vital", "Élan vital."},
        {"see you then new paragraph thanks", "See you then\n\nThanks."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PlainProse::tidy(S(c.input)), S(c.expected)) << c.input;
}

TEST(PlainProseSpokenCommands, CarriesOutCommandsButNotPhrasesThatMentionThem)
{
    // A command also takes the punctuation around it, so "done, question mark. yes" becomes "done?
    // Yes". An article before the command marks it as a mention, even with a word between, as in
    // "the whole   new paragraph". Text without a command must come back unchanged, spaces
    // included. Sentence marks and line breaks capitalise the next word; parentheses do not.
    const struct
    {
        const char *input;
        const char *expected;
    } cases[] = {
        {"see you then new paragraph thanks", "see you then\n\nThanks"},
        {"is it done question mark yes", "is it done? Yes"},
        {"is it done, question mark. yes", "is it done? Yes"},
        {"wow exclamation point that works", "wow! That works"},
        {"first line next line second line", "first line\nSecond line"},
        {"call me open paren maybe close paren now", "call me (maybe) now"},
        {"the new line of code", "the new line of code"},
        {"write a question mark here", "write a question mark here"},
        {"start a new paragraph there", "start a new paragraph there"},
        {"the whole   new paragraph", "the whole   new paragraph"},
        {"  no commands here  ", "  no commands here  "},
        {"Ends with new line", "Ends with\n"}, // line breaks are not trimmed
    };
    for (const auto &c : cases)
        EXPECT_EQ(PlainProse::applyingSpokenCommands(S(c.input)), S(c.expected)) << c.input;
}

TEST(PlainProseAddresses, JoinsSpokenAddressesButLeavesProse)
{
    const struct
    {
        const char *input;
        const char *expected;
    } cases[] = {
        {"write to jane at gmail dot com", "write to jane@gmail.com"},
        {"write to Jane dot Doe at Example dot org today", "write to jane.doe@example.org today"},
        {"mail bob42 at acme dot io", "mail bob42@acme.io"},
        {"mail zorblax at acme dot io", "mail zorblax@acme.io"},
        {"mail table at acme dot io", "mail table at acme.io"},
        {"look at example dot com", "look at example.com"},
        {"meet me at gmail dot com", "meet me at gmail.com"},
        {"no address here dot com", "no address here dot com"},
        {"we arrived at noon", "we arrived at noon"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PlainProse::joiningSpokenAddresses(S(c.input)), S(c.expected)) << c.input;
}

TEST(PlainProseMath, PossiblyAndSurelyMathematical)
{
    // In these rows, whatever is surely math might also be math, so the first check is the wider
    // net. A lone letter is enough for it, as in "plan b", except for the words "a" and "I". The
    // curly apostrophe in don’t splits off a lone "t", which is why that row differs from the
    // straight one.
    const struct
    {
        const char *text;
        bool might;
        bool surely;
    } cases[] = {
        {"plan b", true, false},
        {"version 2", true, false},
        {"2 apples", true, false},
        {"a well-known fact", true, false},
        {"I said a word", false, false},
        {"don’t", true, false},
        {"don't", false, false},
        {"x plus y", true, true},
        {"half the area", true, false},
        {"divided we fall", false, false},
        {"the area of the triangle", false, false},
        {"the area and triangle", true, false},
        {"costs ½ now", true, false},
        {"e equals mc squared", true, true},
        {"a < b", true, true},
        {"100% sure", true, false},
        {"solve it", true, true},
        {"", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(PlainProse::mightBeMath(S(c.text)), c.might) << c.text;
        EXPECT_EQ(PlainProse::surelyMath(S(c.text)), c.surely) << c.text;
    }
}

TEST(PlainProseWords, SplitsAtNonLettersKeepingStraightApostrophes)
{
    // Words come back lower-cased. Digits and hyphens separate words and are dropped, so "3"
    // leaves no entry, while accented letters count as letters.
    EXPECT_EQ(PlainProse::words(S("Don't stop")), (QStringList {"don't", "stop"}));
    EXPECT_EQ(PlainProse::words(S("don’t")), (QStringList {"don", "t"}));
    EXPECT_EQ(PlainProse::words(S("  Café-au-lait, 3 x")),
              (QStringList {"café", "au", "lait", "x"}));
}

TEST(PlainProseOrdinaryWords, WordListLemmaAndSuffixes)
{
    // This form uses the built-in word list, so changes to that list can alter these results.
    // "xyzzyed" shows that a familiar suffix is not enough: what remains must be listed too.
    const struct
    {
        const char *word;
        bool ordinary;
    } cases[] = {
        {"bishop", true}, // listed
        {"Bishop", true}, // its lemma, lower-cased, is listed
        {"Aachen", true},  {"Boston", true},   {"studies", true}, // listed
        {"okafor", false}, {"Okafor", false},  {"zorblax", false},
        {"happier", true}, {"xyzzyed", false}, {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PlainProse::isOrdinaryWord(S(c.word)), c.ordinary) << c.word;
}

TEST(PlainProseOrdinaryWords, LemmaAndSuffixRulesAgainstASmallList)
{
    // A list passed in by the test keeps these rules independent of the built-in one.
    const QSet<QString> list {"study", "walk", "box", "run"};
    // Cutting "es" would leave "studi", which is not listed, so it takes the lemma "study" to
    // accept this word.
    EXPECT_TRUE(PlainProse::isOrdinaryWord(S("studies"), list)); // lemma
    EXPECT_TRUE(PlainProse::isOrdinaryWord(S("Studies"), list)); // lemma lower-cased
    EXPECT_TRUE(PlainProse::isOrdinaryWord(S("walked"), list)); // suffix "ed"
    EXPECT_TRUE(PlainProse::isOrdinaryWord(S("boxes"), list)); // suffix "es"
    // The misspelling is intended: cutting "ing" from "runing" leaves the listed "run", whereas
    // "running" would leave "runn".
    EXPECT_TRUE(PlainProse::isOrdinaryWord(S("runing"), list)); // suffix "ing"
    EXPECT_FALSE(PlainProse::isOrdinaryWord(S("zorbed"), list));
    // An unreadable word list makes no word ordinary.
    EXPECT_FALSE(PlainProse::isOrdinaryWord(S("studies"), {}));
}

TEST(Lemmatizer, GivesDictionaryFormsOfTheFirstWord)
{
    // A word can have several dictionary forms, so the checks ask whether one is present rather
    // than compare whole lists.
    EXPECT_TRUE(Lemmatizer::lemmas(S("studies")).contains(S("study")));
    EXPECT_TRUE(Lemmatizer::lemmas(S("going home")).contains(S("go")));
    EXPECT_TRUE(Lemmatizer::lemmas(S("  ")).isEmpty());
    // A word with no known dictionary form gives an empty list, not the word itself.
    EXPECT_TRUE(Lemmatizer::lemmas(S("Okafor")).isEmpty());
}

} // namespace
