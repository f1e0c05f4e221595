/*
 * Pins how a dictated result is fitted to the text that stands before it: whether a space goes in
 * front and whether the first word loses its capital. The tables feed rows of text before, result
 * and expected text through checkAll to the string form of InsertionContext::fit. The plan tests
 * use the form that takes a whole InsertionPlan and an optional text before, where just the start
 * of the plan may change. Terminal rows first cut the screen text down to the typed line.
 */
#include "Formatting/WordList.h"
#include "Insertion/InsertionContext.h"
#include "Insertion/Terminals.h"

#include "../Formatting/Printers.h"
#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *before;
    const char *result;
    const char *expected;
};

// The case switch and the list of words to keep hold for the whole table. The second call to fit
// sits in the failure message, which gtest evaluates only when the comparison fails.
void checkAll(std::initializer_list<Case> cases, bool changeCase = true,
              const QStringList &keeping = {})
{
    for (const Case &c : cases)
        EXPECT_EQ(InsertionContext::fit(QString::fromUtf8(c.result), QString::fromUtf8(c.before),
                                        changeCase, keeping),
                  QString::fromUtf8(c.expected))
            << "got '"
            << InsertionContext::fit(QString::fromUtf8(c.result), QString::fromUtf8(c.before),
                                     changeCase, keeping)
                   .toStdString()
            << "' before: '" << c.before << "', result: '" << c.result << "'";
}

TEST(InsertionContext, SpaceGoesWhereTheTextBeforeCallsForOne)
{
    // Both sides decide. No space follows white space, an opening parenthesis, a dollar sign, a
    // dash or a slash, and none precedes a comma, a percent sign, an ellipsis, a result that
    // already starts with a space, or an empty one. The capital is a separate question: "Next." is
    // lowered after "word " but kept after a line feed.
    checkAll({
        {"", "Hello.", "Hello."},
        {"word ", "Next.", "next."},
        {"word\t", "Next.", "next."},
        {"line\n", "Next.", "Next."},
        {"call (", "Now.", "now."},
        {"costs $", "5.", "5."},
        {"wait\u2014", "Now.", "now."},
        {"path/", "bin", "bin"},
        {"Done.", "Next one.", " Next one."},
        {"value", ", then", ", then"},
        {"value", "% more", "% more"},
        {"value", "\u2026 later", "\u2026 later"},
        {"value", "  spaced", "  spaced"},
        {"value", "", ""},
    });
}

TEST(InsertionContext, StraightQuotesOpenOrClose)
{
    // A straight quote looks the same at both ends, so what precedes it decides. After a space, a
    // parenthesis or nothing it opens: no space is added and the quoted sentence keeps its
    // capital. After a letter, as in "stop", it closes: a space is added and the sentence goes on
    // in lower case.
    checkAll({
        {"He said \"", "Hello there", "Hello there"},
        {"\"", "Hello there", "Hello there"},
        {"(\"", "Hello there", "Hello there"},
        {"He said \"stop\"", "And then left", " and then left"},
        {"the word 'yes'", "Was clear", " was clear"},
    });
}

TEST(InsertionContext, FirstWordJoinsASentenceUnderWay)
{
    // A full stop, question mark, exclamation mark or colon lets the capital stand, also when
    // spaces follow it. A closing parenthesis is looked through: "as shown)" leaves the sentence
    // open, while "as shown.)" has ended it. An opening curly quote keeps the capital even in the
    // middle of a sentence.
    checkAll({
        {"The value is", "Positive.", " positive."},
        {"The value is ", "Positive.", "positive."},
        {"Done.", "Then we rest.", " Then we rest."},
        {"Really?", "Yes.", " Yes."},
        {"Wow!  ", "Yes.", "Yes."},
        {"It goes like this:", "First we wait.", " First we wait."},
        {"as shown)", "The result holds.", " the result holds."},
        {"as shown.)", "The result holds.", " The result holds."},
        {"He said \u201C", "Hello there", "Hello there"},
        {"first line\n", "Second line.", "Second line."},
        {"first line\n  ", "Second line.", "Second line."},
        {"so \u2018", "Quoted", "Quoted"},
    });
}

TEST(InsertionContext, ListAndHeadingMarkersStartASentence)
{
    // A marker counts only while nothing else stands on its line: "- " keeps the capital, but "-
    // milk" makes the next words a continuation. Just the last line matters, so "notes" above "3)
    // " changes nothing. "12.5 " is a number and not a list marker, so Grams is lowered. A marker
    // without its trailing space still gets one, as after "- [x]".
    checkAll({
        {"- ", "Milk and eggs", "Milk and eggs"},
        {"* [ ] ", "Buy bread", "Buy bread"},
        {"- [x]", "Buy bread", " Buy bread"},
        {"notes\n3) ", "Call home", "Call home"},
        {"b. ", "Call home", "Call home"},
        {"## ", "Results", "Results"},
        {"> ", "Quoted text", "Quoted text"},
        {"\u2022", "Item", " Item"},
        {"- milk", "And eggs", " and eggs"},
        {"12.5 ", "Grams", "grams"},
    });
}

TEST(InsertionContext, SomeFirstWordsKeepTheirCapital)
{
    // Lowering is for ordinary words, including plurals such as Apples. Capitals inside the word
    // (NASA, McDonald), weekdays, forms of I, and names such as Boston or Orvina stay. May is
    // lowered although it is also a month. A lone A is lowered as an article but kept before a
    // full stop, where it is an initial. Tessel is passed in the list of words to keep.
    checkAll(
        {
            {"The value is", "Monday works.", " Monday works."},
            {"We met on", "May fifth.", " may fifth."},
            {"and", "I'm sure.", " I'm sure."},
            {"and", "I\u2019ll go.", " I\u2019ll go."},
            {"and", "I go.", " I go."},
            {"said", "NASA agreed.", " NASA agreed."},
            {"said", "McDonald agreed.", " McDonald agreed."},
            {"is", "X marks it.", " X marks it."},
            {"it is", "A good idea.", " a good idea."},
            {"it is", "A. Smith", " A. Smith"},
            {"we saw", "Boston today.", " Boston today."},
            {"we saw", "Orvina today.", " Orvina today."},
            {"we saw", "Apples today.", " apples today."},
            {"we saw", "Tessel today.", " Tessel today."},
            {"we saw", "Dolphins today.", " dolphins today."},
            {"we saw", "Zorbleq's cat.", " Zorbleq's cat."},
            {"ask", "Quinnell about it.", " Quinnell about it."},
            {"note", "\u00C9tienne came.", " \u00C9tienne came."},
            {"value", "42 units.", " 42 units."},
        },
        true, {QStringLiteral("Tessel")});
}

TEST(InsertionContext, WithoutCaseChangesOnlySpacesAreAdded)
{
    // The same pair gives " positive." when case changes are allowed.
    checkAll({{"The value is", "Positive.", " Positive."}}, false);
}

// The summary and note are the same for each plan, so a given plan and its expected one differ
// only in their steps.
InsertionPlan plan(QList<InsertionStep> steps)
{
    return InsertionPlan {std::move(steps), QStringLiteral("summary"), QStringLiteral("note")};
}

TEST(InsertionContext, PlansChangeOnlyTheirFirstStep)
{
    const InsertionStep keys = InsertionStep::keys({KeyAction::text(QStringLiteral("x"))});
    const InsertionStep image = InsertionStep::pasteImage(QStringLiteral("x"), true);
    // Made by the same call as prose, so only its text tells it apart. It must not be lowered or
    // have a space put inside its paste, which is why a space step of its own is expected before
    // it.
    const InsertionStep mathML = InsertionStep::paste(QStringLiteral("<math><mi>x</mi></math>"));
    const InsertionStep space = InsertionStep::paste(QStringLiteral(" "));
    const InsertionStep prose = InsertionStep::paste(QStringLiteral("Then more."));
    // With no text before, an empty one, or one made only of zero-width characters, the plan comes
    // back as it was. Keys, images and MathML cannot take a space into themselves, so a separate
    // step goes in front. Prose absorbs both changes: after "it is" and a zero-width space, "Then
    // more." becomes " then more.", while an identical second step stays untouched. Prose that
    // already starts with a space is left alone, capital included.
    const struct
    {
        std::optional<QString> before;
        InsertionPlan given;
        InsertionPlan expected;
    } cases[] = {
        {std::nullopt, plan({prose}), plan({prose})},
        {QString(), plan({prose}), plan({prose})},
        {QStringLiteral("\u200B\u2060\uFEFF"), plan({prose}), plan({prose})},
        {QStringLiteral("word"), plan({}), plan({})},
        {QStringLiteral("word"), plan({keys, prose}), plan({space, keys, prose})},
        {QStringLiteral("word"), plan({image}), plan({space, image})},
        {QStringLiteral("word"), plan({mathML, prose}), plan({space, mathML, prose})},
        {QStringLiteral("word "), plan({mathML}), plan({mathML})},
        {QStringLiteral("so ("), plan({keys}), plan({keys})},
        {QStringLiteral("it is\u200B"), plan({prose, prose}),
         plan({InsertionStep::paste(QStringLiteral(" then more.")), prose})},
        {QStringLiteral("it is"), plan({InsertionStep::paste(QStringLiteral(" Then"))}),
         plan({InsertionStep::paste(QStringLiteral(" Then"))})},
    };
    for (const auto &c : cases) {
        InsertionPlan fitted = InsertionContext::fit(c.given, c.before, true, {});
        EXPECT_EQ(fitted, c.expected) << c.before.value_or("none").toStdString();
    }
    // The first step is rewritten here, so this shows that the flag survives when the plan is
    // changed and not merely when it is returned as given.
    InsertionPlan kept = plan({prose});
    kept.restoresClipboard = false;
    EXPECT_FALSE(InsertionContext::fit(kept, QStringLiteral("it is"), true, {}).restoresClipboard);
}

// The joins a dictation after earlier text meets, for a pasted result, a formula image and a
// terminal's line: the separator and the first word's capital.
TEST(InsertionContext, JoinsAfterProseAndMathematics)
{
    const QString display = QStringLiteral("$$\\int_0^1 x^2 \\, dx = \\frac{1}{3}$$");
    // A dollar sign, like a straight quote, has to be read from what precedes it: in "where $" it
    // opens and nothing is added, in "the value $x$" it closes and a space follows. A closing $$
    // or \] ends the sentence, so the next capital stays, while a closing $ or \) does not. An
    // escaped \$ is an ordinary character and opens nothing.
    checkAll({
        // prose after prose
        {"That is done.", "One more.", " One more."},
        {"and so", "Then it went", " then it went"},
        // display after prose
        {"We have", "$$x^2 + 1$$", " $$x^2 + 1$$"},
        {"We have:\n", "$$x^2 + 1$$", "$$x^2 + 1$$"},
        // prose after display: spaced, and a new sentence keeps its capital
        {"$$\\int_0^1 x^2 \\, dx = \\frac{1}{3}$$", "The area of a circle is $\\pi r^2$.",
         " The area of a circle is $\\pi r^2$."},
        {"$$x$$ ", "The rest.", "The rest."},
        {"$$x$$\n", "The rest.", "The rest."},
        {"\\[x^2\\]", "The rest.", " The rest."},
        // display after display never touches
        {"$$x^2 + 1$$", "$$x^3 + 1$$", " $$x^3 + 1$$"},
        {"\\[a\\]", "$$b$$", " $$b$$"},
        // inline mathematics continues the sentence
        {"the value $x$", "Is positive.", " is positive."},
        {"the value \\(x\\)", "Is positive.", " is positive."},
        {"the value $x$", ", then", ", then"},
        {"where $", "x", "x"},
        {"costs $", "5.", "5."},
        {"an escaped \\$", "Sign", " sign"},
    });
    EXPECT_EQ(InsertionContext::fit(QStringLiteral("The area."), display, true, {}),
              QStringLiteral(" The area."));

    // A formula pasted as an image after a display formula is spaced as well.
    const InsertionStep image = InsertionStep::pasteImage(QStringLiteral("x"), true);
    EXPECT_EQ(InsertionContext::fit(plan({image}), display, true, {}),
              plan({InsertionStep::paste(QStringLiteral(" ")), image}));

    // At a shell's prompt only the typed line counts: a fresh sentence, no space.
    const struct
    {
        const char *screen;
        const char *result;
        const char *expected;
    } terminal[] = {
        {"ada@desk:~$ ", "We know the answer.", "We know the answer."},
        {"ada@desk:~$ echo done.", "Next one.", " Next one."},
        {"ada@desk:~$ echo the", "Answer", " answer"},
        {"ada@desk:~$ echo $$x$$", "The end.", " The end."},
    };
    for (const auto &t : terminal) {
        // The prompt ends in a dollar sign and a space, which would otherwise be taken for text
        // before the result. With nothing typed after it there is nothing to fit to, so "We know
        // the answer." is unchanged; after "echo the" the result is spaced and lowered.
        const QString before = Terminals::typedOnLine(QString::fromUtf8(t.screen));
        EXPECT_EQ(InsertionContext::fit(plan({InsertionStep::paste(QString::fromUtf8(t.result))}),
                                        before, true, {}),
                  plan({InsertionStep::paste(QString::fromUtf8(t.expected))}))
            << t.screen;
    }
}

TEST(InsertionContext, PrepareLoadsTheWordList)
{
    // An unreadable file gives an empty set, so this needs a readable system word list on the
    // machine that runs it.
    InsertionContext::prepare();
    EXPECT_FALSE(WordList::system().isEmpty());
}

} // namespace
