/*
 * Checks how a model's JSON answer becomes text and math segments, from the whole interpretation
 * down to its single repairs. The interpretation tests pass raw answers with a mode and a real
 * KaTeX validator, and compare both the segments and the reported problem. The later tests call
 * normalization, the LaTeX repairs, the only-math check and the dollar splitter on their own, so a
 * failure there points to the step behind a failing interpretation. Most are tables whose rows are
 * checked with EXPECT, so one bad row does not hide the others.
 */
#include "Formatting/AnswerInterpretation.h"
#include "Formatting/DollarSplitter.h"
#include "Printers.h"
#include "Validation/KaTeXEngine.h"
#include "Validation/KaTeXValidator.h"

#include <gtest/gtest.h>

using namespace AnswerInterpretation;

namespace {

QString S(const char *text)
{
    return QString::fromUtf8(text);
}
Segment T(const char *text)
{
    return Segment::text(S(text));
}
Segment M(const char *latex)
{
    return Segment::math(S(latex));
}

// Built on first use and then kept for the tests that follow, which see it just through the
// LatexValidator interface.
const LatexValidator &validator()
{
    static const KaTeXValidator validator(KaTeXEngine::shared());
    return validator;
}

// Takes the expected message from KaTeX itself, so the tests do not depend on its wording. The
// formula must fail in the given mode: for a valid one there is no message, and dereferencing the
// empty optional is undefined.
QString katexMessage(const char *latex, bool display)
{
    return *validator().error(S(latex), display);
}

// Decoding is strict: a code fence, words before the object or a second object after it are enough
// to reject the answer, as are a missing content or a number in its place. No segments are
// salvaged.
TEST(Interpret, AnswersThatDoNotDecode)
{
    for (const char *answer : {
             "```json\n{\"segments\":[{\"kind\":\"text\",\"content\":\"Hi\"}]}\n```",
             "Sure: {\"segments\":[]}", "{\"segments\":[{\"kind\":\"text\"}]}",
             "{\"segments\":[{\"kind\":\"text\",\"content\":3}]}", "{\"segments\":{}}",
             "{\"parts\":[]}", "[]", "", "{\"segments\":[]} {}",
             "{\"segments\":[{\"kind\":\"text\",\"content\":\"a\nb\"}]}", // raw line feed
         }) {
        const auto result = interpret(S(answer), DictationMode::autoDetect, validator());
        EXPECT_EQ(result, (Interpretation {{}, Problem::notJSON})) << answer;
    }
}

// A kind other than lowercase "math" counts as text, as the MATH and formula row shows. Equation
// mode merges mixed segments into one formula with the words in \text{}, yet leaves an answer of
// text alone as text, and it alone reports an empty answer. In these raw strings \times is a JSON
// tab followed by "imes", which interpretation must turn back into the command.
TEST(Interpret, SegmentsAndProblems)
{
    const struct
    {
        const char *answer;
        DictationMode mode;
        Segments segments;
        std::optional<QString> problem;
    } cases[] = {
        {R"j({"segments":[{"kind":"text","content":"The area is $\\pi r^2$."}]})j",
         DictationMode::autoDetect,
         {T("The area is "), M("\\pi r^2"), T(".")},
         std::nullopt},
        {R"j({"segments":[{"kind":"MATH","content":"x"},{"kind":"formula","content":"y"}]})j",
         DictationMode::dictate,
         {T("x"), T("y")},
         std::nullopt},
        {R"j({"segments":[{"kind":"text","content":"hello","extra":1}]})j",
         DictationMode::equation,
         {T("hello")},
         std::nullopt},
        {R"j({"segments":[]})j", DictationMode::equation, {}, Problem::noEquation},
        {R"j({"segments":[{"kind":"text","content":"  "}]})j",
         DictationMode::equation,
         {},
         Problem::noEquation},
        {R"j({"segments":[]})j", DictationMode::dictate, {}, std::nullopt},
        {R"j({"segments":[{"kind":"text","content":"f of x equals"},{"kind":"math","content":"x^2"}]})j",
         DictationMode::equation,
         {M("\\text{f of x equals} x^2")},
         std::nullopt},
        // Display mode: in equation mode, and in auto mode when the answer is only math.
        {R"j({"segments":[{"kind":"math","content":"x \\tag{1}"}]})j",
         DictationMode::equation,
         {M("x \\tag{1}")},
         std::nullopt},
        {R"j({"segments":[{"kind":"math","content":"x \\tag{1}"},{"kind":"text","content":"."}]})j",
         DictationMode::autoDetect,
         {M("x \\tag{1}"), T(".")},
         std::nullopt},
        {R"j({"segments":[{"kind":"math","content":"x \\tag{1}"}]})j",
         DictationMode::dictate,
         {M("x \\tag{1}")},
         Problem::katex(S("x \\tag{1}"), katexMessage("x \\tag{1}", false))},
        {R"j({"segments":[{"kind":"text","content":"so"},{"kind":"math","content":"x \\tag{1}"}]})j",
         DictationMode::autoDetect,
         {T("so"), M("x \\tag{1}")},
         Problem::katex(S("x \\tag{1}"), katexMessage("x \\tag{1}", false))},
        {R"j({"segments":[{"kind":"text","content":"costs 5$"}]})j",
         DictationMode::dictate,
         {T("costs 5"), T("$")}, // the open dollar stays in a text of its own
         Problem::dollarInText(S("$"))},
        {R"j({"segments":[{"kind":"text","content":"costs \\$5"}]})j",
         DictationMode::dictate,
         {T("costs \\$5")},
         Problem::dollarInText(S("costs \\$5"))},
        // Control characters from unescaped backslashes, doubled backslashes.
        {R"j({"segments":[{"kind":"math","content":"a \times b \frac{1}{2}"}]})j",
         DictationMode::dictate,
         {M("a \\times b \\frac{1}{2}")},
         std::nullopt},
        {R"j({"segments":[{"kind":"math","content":"\\\\alpha + \\\\beta"}]})j",
         DictationMode::dictate,
         {M("\\alpha + \\beta")},
         std::nullopt},
        {R"j({"segments":[{"kind":"math","content":"$$ x $$"},{"kind":"math","content":"\\( a+b \\)"}]})j",
         DictationMode::dictate,
         {M("x"), M("a+b")},
         std::nullopt},
    };
    for (const auto &c : cases) {
        const auto result = interpret(S(c.answer), c.mode, validator());
        EXPECT_EQ(result.segments, c.segments) << c.answer;
        EXPECT_EQ(result.problem, c.problem) << c.answer;
    }
}

// The dollar comes first in the answer but last in the message, while the two KaTeX problems keep
// their order. The five segments are "pay 5", "$", the broken fraction, "and" and "x^": splitting
// off the open dollar adds one to the four sent.
TEST(Interpret, JoinsKaTeXProblemsFirstThenDollarProblems)
{
    const QString answer = S(
        R"j({"segments":[{"kind":"text","content":"pay 5$"},{"kind":"math","content":"\\frac{1"},)j"
        R"j({"kind":"text","content":"and"},{"kind":"math","content":"x^"}]})j");
    const auto result = interpret(answer, DictationMode::dictate, validator());
    EXPECT_EQ(result.problem,
              Problem::katex(S("\\frac{1"), katexMessage("\\frac{1", false)) + u' '
                  + Problem::katex(S("x^"), katexMessage("x^", false)) + u' '
                  + Problem::dollarInText(S("$")));
    EXPECT_EQ(result.segments.size(), 5);
}

// Line feeds at either end become a text of their own, at most two of them: three before "Next"
// give two. Spaces beside a break are dropped, and so are segments left with nothing. A \vec
// around a matrix goes only if the environment's begin and end names agree.
TEST(Normalize, TextLineBreaksDollarsAndEmptySegments)
{
    const struct
    {
        Segments input;
        Segments expected;
    } cases[] = {
        {{T("\n\n\nNext")}, {T("\n\n"), T("Next")}},
        {{T(" ")}, {}},
        {{T("")}, {}},
        {{T("\n \n\n")}, {T("\n\n")}}, // only white space: every line feed leads
        {{T("Hello \n")}, {T("Hello"), T("\n")}},
        {{T("\r\n\r\nNext\r\n")}, {T("Next")}}, // carriage return + line feed is not a line feed
        {{T("Cost is \\$5 and $x$")}, {T("Cost is \\$5 and "), M("x")}},
        {{M("  ")}, {}},
        {{M("$ $")}, {}}, // nothing but delimiters
        {{M("\\vec{ \\begin{bmatrix} 1 \\\\ 2 \\end{bmatrix} }")},
         {M("\\begin{bmatrix} 1 \\\\ 2 \\end{bmatrix}")}},
        {{M("\\vec{v}")}, {M("\\vec{v}")}},
        {{M("\\vec{\\begin{pmatrix} 1 \\end{bmatrix}}")},
         {M("\\vec{\\begin{pmatrix} 1 \\end{bmatrix}}")}},
        {{M("\\[ \\\\sum \\]")}, {M("\\sum")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(normalize(c.input), c.expected) << ::testing::PrintToString(c.input);
}

// A control character directly before a letter is taken for a lost backslash, which also turns the
// real line break in "One.\nTwo." into \nTwo; a following space or digit prevents that. Stripping
// removes one pair of delimiters: "$$$" is too short for two double dollars, so a single one goes
// from each end and "$" remains.
TEST(LatexRepairs, RestoreCollapseAndStrip)
{
    const struct
    {
        QString (*repair)(const QString &);
        const char *input;
        const char *expected;
    } cases[] = {
        {restoreEscapes, "\times", "\\times"},
        {restoreEscapes, "\t1", "\t1"},
        {restoreEscapes, "\frac{1}{2} \beta \rho", "\\frac{1}{2} \\beta \\rho"},
        {restoreEscapes, "\nabla", "\\nabla"},
        {restoreEscapes, "One.\nTwo.", "One.\\nTwo."},
        {restoreEscapes, "One.\n Two.\n", "One.\n Two.\n"},
        {restoreEscapes, "x\r\nabc", "x\r\nabc"},
        {restoreEscapes, "\tλ", "\\tλ"},
        {collapseDoubledBackslashes, "\\\\frac{1}{2}", "\\frac{1}{2}"},
        {collapseDoubledBackslashes, "\\\\\\alpha + \\\\beta", "\\alpha + \\beta"},
        {collapseDoubledBackslashes, "a \\\\ 2 \\\\3", "a \\\\ 2 \\\\3"},
        {collapseDoubledBackslashes, "\\begin{pmatrix} 1 \\\\ 2 \\end{pmatrix}",
         "\\begin{pmatrix} 1 \\\\ 2 \\end{pmatrix}"},
        {stripDelimiters, "$$x$$", "x"},
        {stripDelimiters, "\\( a+b \\)", "a+b"},
        {stripDelimiters, "\\[x\\]", "x"},
        {stripDelimiters, "$x$", "x"},
        {stripDelimiters, "$$", "$$"},
        {stripDelimiters, "$", "$"},
        {stripDelimiters, "$$$", "$"},
        {stripDelimiters, "$$x$", "$x"},
        {stripDelimiters, "x$", "x$"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.repair(S(c.input)), S(c.expected)) << c.input;
}

// Needs at least one formula, and between formulas allows only spaces and punctuation. A line
// feed, digit, symbol or word makes the answer mixed, and auto mode then checks its formulas
// inline.
TEST(IsOnlyMath, PunctuationAndSpacesOnly)
{
    EXPECT_TRUE(isOnlyMath({M("x"), T(", "), M("y")}));
    EXPECT_TRUE(isOnlyMath({M("x"), T("")}));
    EXPECT_FALSE(isOnlyMath({M("x"), T("and"), M("y")}));
    EXPECT_FALSE(isOnlyMath({M("x"), T("\n")}));
    EXPECT_FALSE(isOnlyMath({M("x"), T("+")})); // a symbol
    EXPECT_FALSE(isOnlyMath({M("x"), T("2")}));
    EXPECT_FALSE(isOnlyMath({T(". ")}));
    EXPECT_FALSE(isOnlyMath({}));
}

// Dollars pair up one by one, so "$$x$$" is an empty formula, the text x and another empty
// formula, and the empty ones vanish. A dollar without a partner starts a text that runs to the
// end. In the last row the dropped formula leaves two neighbouring texts, which are not merged.
TEST(DollarSplitter, SplitsAtUnescapedDollars)
{
    const struct
    {
        const char *text;
        Segments expected;
    } cases[] = {
        {"Cost is \\$5", {T("Cost is \\$5")}},
        {"The area is $\\pi r^2$.", {T("The area is "), M("\\pi r^2"), T(".")}},
        {"$$x$$", {T("x")}},
        {"a $ b", {T("a "), T("$ b")}},
        {"$", {T("$")}},
        {"", {}},
        {" \t ", {}},
        {"  $ x $  ", {M("x")}},
        {"$x$ and $ $ y", {M("x"), T(" and "), T(" y")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DollarSplitter::split(S(c.text)), c.expected) << c.text;
}

} // namespace
