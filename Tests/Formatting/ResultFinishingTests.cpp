/*
 * Checks the last pass over formatted segments before they are returned. Each step takes a segment
 * list and returns a new one: joining integrals split by speech, moving punctuation out of
 * formulas, dropping words that repeat an operator, and ending the sentence. The last test runs
 * them together through finished, which also settles the mode, joins spoken addresses and
 * assembles the text.
 */
#include "Formatting/ResultFinishing.h"
#include "Printers.h"

#include <gtest/gtest.h>

using namespace ResultFinishing;

namespace {

Segment T(const char *text)
{
    return Segment::text(QString::fromUtf8(text));
}
Segment M(const char *latex)
{
    return Segment::math(QString::fromUtf8(latex));
}

struct StepCase
{
    Segments input;
    Segments expected;
};

// Taking a plain function pointer lets one helper run all the steps, as long as each keeps this
// signature. The input is printed on failure through the PrintTo overloads.
void expectStep(Segments (*step)(const Segments &), std::initializer_list<StepCase> cases)
{
    for (const StepCase &c : cases)
        EXPECT_EQ(step(c.input), c.expected) << ::testing::PrintToString(c.input);
}

TEST(ResultFinishing, JoiningSplitIntegrals)
{
    // The integral sign says how many differentials are due. \iint with dx still lacks one, so
    // "and" plus "\int dy" is folded in and the extra \int dropped; \int with dx is complete and
    // stays apart. Only connecting words or a comma may stand between, so "so" blocks the join.
    // \intercal merely begins like \int and must not match.
    expectStep(joiningSplitIntegrals,
               {
                   {{M("\\iint_R f(x,y)\\,dx"), T("and"), M("\\int dy")},
                    {M("\\iint_R f(x,y)\\,dx \\, dy")}},
                   {{M("\\int_0^1 f(x)\\,dx"), T("and"), M("\\int g")},
                    {M("\\int_0^1 f(x)\\,dx"), T("and"), M("\\int g")}},
                   {{M("\\iiint_V f"), T("then"), M("dx"), T("and"), M("dy"), T(" And, "), M("dz")},
                    {M("\\iiint_V f \\, dx \\, dy \\, dz")}},
                   {{M("\\int f"), T("so"), M("\\,dx")}, {M("\\int f"), T("so"), M("\\,dx")}},
                   {{M("\\int f"), T(", "), M("\\,dx"), T("and"), M("y")},
                    {M("\\int f \\, \\,dx"), T("and"), M("y")}},
                   {{M("\\int f"), T("and")}, {M("\\int f"), T("and")}},
                   {{M("\\intercal"), T("and"), M("x")}, {M("\\intercal"), T("and"), M("x")}},
               });
}

TEST(ResultFinishing, MovingPunctuationOutOfMath)
{
    // A mark moves to the start of the following prose, or into a text segment of its own if none
    // follows. If the prose already starts with a full stop, the mark is not doubled. In
    // "\\alpha\\," the comma belongs to the LaTeX spacing command, and removing it would leave a
    // stray backslash.
    expectStep(movingPunctuationOutOfMath,
               {
                   {{M("x^2,"), T(" and so")}, {M("x^2"), T(", and so")}},
                   {{M("x."), T(". Next")}, {M("x"), T(". Next")}},
                   {{M("x."), T("Next")}, {M("x"), T(". Next")}}, // trimmed prose keeps a space
                   {{M("x,"), T("\nNext")}, {M("x"), T(",\nNext")}},
                   {{M("x^2.")}, {M("x^2"), T(".")}},
                   {{M("\\alpha\\,")}, {M("\\alpha\\,")}},
                   {{M(".")}, {M(".")}},
                   {{M("a ,"), M("b;")}, {M("a"), T(","), M("b"), T(";")}},
                   {{T("so"), M("y")}, {T("so"), M("y")}},
               });
}

TEST(ResultFinishing, DroppingSpokenOperatorWords)
{
    // The spoken phrase goes only when the next formula already shows that operator: "the sum of"
    // stays before x+y because no \sum is there. Bounds and regions spoken within the phrase go
    // with it. Prose left blank is removed as a segment, as are segments that were blank from the
    // start.
    expectStep(droppingSpokenOperatorWords,
               {
                   {{T("Find the variance of"), M("\\operatorname{Var}(X)")},
                    {T("Find"), M("\\operatorname{Var}(X)")}},
                   {{T("The double integral from 0 to 1 of "), M("\\iint_D f")}, {M("\\iint_D f")}},
                   {{T("Now take the integral over the region R of"), M("\\int_R g")},
                    {T("Now take"), M("\\int_R g")}},
                   {{T("the sum of"), M("x+y")}, {T("the sum of"), M("x+y")}},
                   {{T("the covariance of"), M("\\operatorname{Cov}(X,Y)")},
                    {M("\\operatorname{Cov}(X,Y)")}},
                   {{T("log of"), M("\\ln x")}, {T("log of"), M("\\ln x")}},
                   {{T("Take The Square Root Of"), M("\\sqrt{2}")}, {T("Take"), M("\\sqrt{2}")}},
                   {{T("We want the absolute value of"), M("|x|")}, {T("We want"), M("|x|")}},
                   {{T(" \t"), M("x"), T("  ")}, {M("x")}},
               });
}

TEST(ResultFinishing, DroppingArticleBeforeOperators)
{
    // The article is dropped only before an operator and only if other words precede it, so a lone
    // "the" survives. Matching ignores case.
    expectStep(
        droppingArticleBeforeOperators,
        {
            {{T("compute the "), M("\\sum_{i=1}^n i")}, {T("compute"), M("\\sum_{i=1}^n i")}},
            {{T("the"), M("\\sum")}, {T("the"), M("\\sum")}},
            {{T("find An"), M("\\int f")}, {T("find"), M("\\int f")}},
            {{T("take a"), M("\\lim_{x \\to 0}")}, {T("take"), M("\\lim_{x \\to 0}")}},
            {{T("compute the"), M("x")}, {T("compute the"), M("x")}},
        });
}

TEST(ResultFinishing, EndingSentence)
{
    // A missing full stop is added after closing marks but before trailing line breaks, so the
    // stop in the "\n\n" row lands next to the formula. Text that ends in a continuing word such
    // as "which is" gets none and loses one it had. List items, and text made only of closing
    // marks, stay as they are.
    expectStep(endingSentence,
               {
                   {{T("The answer is x")}, {T("The answer is x.")}},
                   {{T("the so-called ‘x’ ")}, {T("the so-called ‘x’.")}},
                   {{T("which is.")}, {T("which is")}},
                   {{T("because. ")}, {T("because")}},
                   {{T("which is")}, {T("which is")}},
                   {{T("1. Buy milk")}, {T("1. Buy milk")}},
                   {{T("Done!")}, {T("Done!")}},
                   {{T("Go (now)")}, {T("Go (now).")}},
                   {{T("\")")}, {T("\")")}},
                   {{T("so"), M("x^2")}, {T("so"), M("x^2"), T(".")}},
                   {{M("x"), T("\n\n"), T("")}, {M("x"), T("."), T("\n\n"), T("")}},
                   {{T("\n")}, {T("\n")}},
                   {{}, {}},
               });
    // Pins the size of the word list, so adding or removing a word means updating this number.
    EXPECT_EQ(continuingWords().size(), 24);
}

TEST(ResultFinishing, FinishedResults)
{
    // Here mode is what was asked for and resolved is what came out. Auto-detect becomes an
    // equation when only connectors or punctuation separate the formulas, and then the comma
    // between x and y disappears. Equations keep their own punctuation and get no full stop. In
    // the "Compute" row the steps combine: "the sum of" is dropped, the comma moves to ", then
    // stop", and the stop is added.
    const struct
    {
        Segments segments;
        DictationMode mode;
        DelimiterStyle style;
        const char *text;
        Segments finished;
        DictationMode resolved;
    } cases[] = {
        {{M("x"), T(", "), M("y")},
         DictationMode::autoDetect,
         DelimiterStyle::dollar,
         "$$x y$$",
         {M("x y")},
         DictationMode::equation},
        {{M("x"), T("is positive")},
         DictationMode::autoDetect,
         DelimiterStyle::dollar,
         "$x$ is positive.",
         {M("x"), T("is positive.")},
         DictationMode::dictate},
        {{M("x^2,")},
         DictationMode::equation,
         DelimiterStyle::latexBrackets,
         "\\[x^2,\\]",
         {M("x^2,")},
         DictationMode::equation},
        {{T("write to jane at gmail dot com")},
         DictationMode::dictate,
         DelimiterStyle::raw,
         "write to jane@gmail.com.",
         {T("write to jane@gmail.com.")},
         DictationMode::dictate},
        {{T("Compute the sum of"), M("\\sum_i i,"), T("then stop")},
         DictationMode::dictate,
         DelimiterStyle::latexBrackets,
         "Compute \\(\\sum_i i\\), then stop.",
         {T("Compute"), M("\\sum_i i"), T(", then stop.")},
         DictationMode::dictate},
        {{M("\\iint f\\,dx"), T("and"), M("\\int dy")},
         DictationMode::autoDetect,
         DelimiterStyle::dollar,
         "$$\\iint f\\,dx \\, dy$$",
         {M("\\iint f\\,dx \\, dy")},
         DictationMode::equation},
        {{}, DictationMode::dictate, DelimiterStyle::dollar, "", {}, DictationMode::dictate},
    };
    for (const auto &c : cases) {
        // Only the mode and delimiter style vary here; the other request fields keep their
        // defaults.
        FormatRequest request;
        request.mode = c.mode;
        request.delimiterStyle = c.style;
        const FormatResult result = finished(c.segments, request);
        EXPECT_EQ(result.text, QString::fromUtf8(c.text)) << c.text;
        EXPECT_EQ(result.segments, c.finished) << c.text;
        EXPECT_EQ(result.resolvedMode, c.resolved) << c.text;
        // The expected spans are derived from the finished segments: the formulas in order,
        // without delimiters. The math flag must be set exactly when there is at least one.
        QStringList spans;
        for (const Segment &s : c.finished) {
            if (s.isMath())
                spans.append(s.value);
        }
        EXPECT_EQ(result.spans, spans);
        EXPECT_EQ(result.hasMath, !spans.isEmpty());
    }
}

} // namespace
