/*
 * Checks how a list of prose and math segments becomes one output string. Joining decides the
 * spacing and capitals between pieces, the mode decides between inline formulas and one display
 * equation, and the style supplies the delimiters. Most rules sit in tables of input and expected
 * output; folding prose into an equation and wrapping a single formula are also called directly,
 * so a failure there points at the step rather than at the whole assembly.
 */
#include "Formatting/OutputAssembler.h"

#include "Printers.h"

#include <gtest/gtest.h>

namespace {

Segment T(const char *text)
{
    return Segment::text(QString::fromUtf8(text));
}
Segment M(const char *latex)
{
    return Segment::math(QString::fromUtf8(latex));
}

TEST(OutputAssemblerJoin, SpacingAroundPunctuationAndLineBreaks)
{
    // A space goes between two pieces unless the left one ends in an opening mark or the right one
    // starts with closing punctuation. A piece made purely of line feeds is a break: it swallows
    // spaces before it and capitalises what follows, so "Dear team", "\n\n", "thanks" gives "Dear
    // team\n\nThanks".
    const struct
    {
        QStringList pieces;
        const char *expected;
    } cases[] = {
        {{}, ""},
        {{"Let", "$x$", "be positive."}, "Let $x$ be positive."},
        {{"Dear team", "\n\n", "thanks for coming."}, "Dear team\n\nThanks for coming."},
        {{"Hello   ", "\n"}, "Hello\n"},
        {{"one", " \n", "two"}, "one two"}, // a space among the line feeds: not a break
        {{"one", "\r\n", "two"}, "one two"},
        {{"(", "x"}, "(x"},
        {{"x", ")"}, "x)"},
        {{"Maria", "’s book"}, "Maria’s book"},
        {{"the word \"", "$x$"}, "the word \"$x$"},
        {{"\u201C", "quoted"}, "\u201Cquoted"},
        {{"so", ", which is"}, "so, which is"},
        {{"lower first", "piece"}, "lower first piece"},
        {{"   ", "", "a"}, "a"},
        {{"\n", "start"}, "\nStart"},
        {{"a", "\n", "ßtraße"}, "a\nSStraße"}, // full upper-case mapping of one character
        {{"x", ";"}, "x;"},
        {{"x", "\u037E"}, "x\u037E"}, // Greek question mark is canonically a semicolon
    };
    for (const auto &c : cases)
        EXPECT_EQ(OutputAssembler::join(c.pieces), QString::fromUtf8(c.expected))
            << c.pieces.join(u'|').toStdString();
}

TEST(OutputAssemblerAssemble, DelimiterStylesAndModes)
{
    // The padding in " x " is deliberate: the formula must be trimmed inside its delimiters, while
    // the space outside comes from joining.
    const Segments letX {T("Let"), M(" x "), T("be positive.")};
    // Equation mode wraps everything in one display block only if there is a formula; prose alone
    // is joined as usual. In the hyphen rows, "-value" sticks to the formula before it, but "-
    // value" does not because a space follows the hyphen, and "-x" does not because prose precedes
    // it.
    const struct
    {
        Segments segments;
        DictationMode mode;
        DelimiterStyle style;
        const char *expected;
    } cases[] = {
        {letX, DictationMode::dictate, DelimiterStyle::dollar, "Let $x$ be positive."},
        {letX, DictationMode::autoDetect, DelimiterStyle::readable, "Let $x$ be positive."},
        {letX, DictationMode::dictate, DelimiterStyle::latexBrackets, "Let \\(x\\) be positive."},
        {letX, DictationMode::dictate, DelimiterStyle::raw, "Let x be positive."},
        {{T("so"), M("x^2"), T(", which is")},
         DictationMode::autoDetect,
         DelimiterStyle::dollar,
         "so $x^2$, which is"},
        {{M("a+b")}, DictationMode::autoDetect, DelimiterStyle::latexBrackets, "\\(a+b\\)"},
        {{M("a+b")}, DictationMode::autoDetect, DelimiterStyle::raw, "a+b"},
        {{T("empty"), M("  ")}, DictationMode::dictate, DelimiterStyle::dollar, "empty $$"},
        {{T("the area is"), M("\\pi r^2")},
         DictationMode::equation,
         DelimiterStyle::dollar,
         "$$\\text{the area is} \\pi r^2$$"},
        {{T("the area is"), M("\\pi r^2")},
         DictationMode::equation,
         DelimiterStyle::latexBrackets,
         "\\[\\text{the area is} \\pi r^2\\]"},
        {{T("a"), T("  "), M("x"), T(" b & c ")},
         DictationMode::equation,
         DelimiterStyle::dollar,
         "$$\\text{a} x \\text{b & c}$$"},
        {{T("only"), T("\n\n"), T("prose.")},
         DictationMode::equation,
         DelimiterStyle::dollar,
         "only\n\nProse."},
        {{}, DictationMode::equation, DelimiterStyle::dollar, ""},
        {{}, DictationMode::dictate, DelimiterStyle::dollar, ""},
        // A hyphen joining a word to the formula gets no space; a minus after prose still does.
        {{T("the"), M("p"), T("-value is"), M("n"), T("-th")},
         DictationMode::dictate,
         DelimiterStyle::dollar,
         "the $p$-value is $n$-th"},
        {{T("the"), M("p"), T("- value"), T("-x")},
         DictationMode::dictate,
         DelimiterStyle::dollar,
         "the $p$ - value -x"},
        {{T("a \""), M("x"), T("\"")},
         DictationMode::dictate,
         DelimiterStyle::dollar,
         "a \"$x$ \""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OutputAssembler::assemble(c.segments, c.mode, c.style),
                  QString::fromUtf8(c.expected))
            << c.expected;
        // The overload that takes explicit delimiters must agree with the one that takes a style,
        // so each row runs through both.
        EXPECT_EQ(OutputAssembler::assemble(c.segments, c.mode, delimiters(c.style)),
                  OutputAssembler::assemble(c.segments, c.mode, c.style));
    }
}

TEST(OutputAssemblerEquationLatex, FoldsProseIntoTextGroups)
{
    // Qt compares null and empty strings as equal, so these two checks accept either. Blank
    // segments add neither a \text group nor a space.
    EXPECT_EQ(OutputAssembler::equationLatex({}), QString());
    EXPECT_EQ(OutputAssembler::equationLatex({T(" "), M("\n")}), QString());
    EXPECT_EQ(OutputAssembler::equationLatex({T("the area is"), M(" \\pi r^2 ")}),
              QStringLiteral("\\text{the area is} \\pi r^2"));
    EXPECT_EQ(OutputAssembler::equationLatex({M("x"), T(" 50% off "), M("y")}),
              QStringLiteral("x \\text{50% off} y"));
}

TEST(OutputAssemblerWrap, TrimsAndWrapsEvenEmptyFormulas)
{
    // The second argument chooses display delimiters when true and inline ones when false.
    EXPECT_EQ(OutputAssembler::wrap(QStringLiteral(" x "), true, DelimiterStyle::latexBrackets),
              QStringLiteral("\\[x\\]"));
    EXPECT_EQ(OutputAssembler::wrap(QStringLiteral(" x "), false, DelimiterStyle::readable),
              QStringLiteral("$x$"));
    // An empty formula still gets its opening and closing "$", which together read "$$".
    EXPECT_EQ(OutputAssembler::wrap(QString(), false, Delimiters::dollar()), QStringLiteral("$$"));
}

} // namespace
