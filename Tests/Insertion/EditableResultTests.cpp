/*
 * Checks the text form in which a result is edited: text() writes segments with formulas between
 * dollar signs, and parse() reads such text back into segments and a mode. Each direction has its
 * own table, text() is also held against the assembler that builds the inserted text, and a last
 * test runs both in turn. Dollar signs in prose are what the two must agree on: text() escapes
 * them and parse() removes the escape.
 */
#include "Insertion/EditableResult.h"

#include "Formatting/OutputAssembler.h"

#include "../Formatting/Printers.h"
#include <gtest/gtest.h>

namespace {

Segment text(const char *value)
{
    return Segment::text(QString::fromUtf8(value));
}

Segment math(const char *value)
{
    return Segment::math(QString::fromUtf8(value));
}

TEST(EditableResult, TextWritesFormulasBetweenDollarSigns)
{
    // Equation mode keeps only the formulas, trimmed and joined in one $$ block: "a", " so ", " b
    // " gives $$a b$$. Without a formula that has content it falls back to the plain text, blank
    // formula included, so "x " and two spaces give "x" and three spaces.
    const struct
    {
        Segments segments;
        DictationMode mode;
        const char *expected;
    } cases[] = {
        {{text("Let"), math("x^2"), text(" be positive.")},
         DictationMode::dictate,
         "Let $x^2$ be positive."},
        {{math(" a "), text("and"), math("b")}, DictationMode::autoDetect, "$a$ and $b$"},
        // Spaced as the inserted text is, around each formula and before the full stop.
        {{text("The derivative of"), math("x^{2}"), text("is"), math("2x"), text(".")},
         DictationMode::dictate,
         "The derivative of $x^{2}$ is $2x$."},
        {{math("p"), text("-value")}, DictationMode::dictate, "$p$-value"},
        {{math("a"), text(" so "), math(" b ")}, DictationMode::equation, "$$a b$$"},
        {{text("only "), text("prose")}, DictationMode::equation, "only prose"},
        {{text("x "), math("  ")}, DictationMode::equation, "x   "},
        {{text("costs $5 and $6")}, DictationMode::dictate, "costs \\$5 and \\$6"},
        {{text("$5 is "), math("5")}, DictationMode::dictate, "\\$5 is $5$"},
        {{}, DictationMode::dictate, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EditableResult::text(c.segments, c.mode), QString::fromUtf8(c.expected));
}

// The editor shows what the application received with the dollar style, spaces included.
TEST(EditableResult, TextIsTheInsertedTextWithDollarDelimiters)
{
    // No sample holds a dollar sign; the tables around this test cover the escaping.
    const Segments results[] = {
        {text("The derivative of"), math("x^{2}"), text("is"), math("2x"), text(".")},
        {text("So"), math("a"), text(", and then"), math("b"), text("(twice).")},
        {text("Line one.\n"), math("y"), text("follows.")},
    };
    for (const Segments &segments : results)
        EXPECT_EQ(
            EditableResult::text(segments, DictationMode::dictate),
            OutputAssembler::assemble(segments, DictationMode::dictate, DelimiterStyle::dollar));
}

TEST(EditableResult, ParseReadsFormulasBackIntoSegments)
{
    using Parsed = EditableResult::Parsed;
    // Only a single $$ block that fills the whole text, outer white space aside, means equation
    // mode; two blocks side by side are dictation. Unescaped dollars pair up even in prose, so
    // "costs $5 and $6" yields the formula "5 and". A lone dollar or a blank pair stays text, and
    // empty input gives one empty text segment, not an empty list. Inside a formula \$ keeps its
    // backslash.
    const struct
    {
        const char *text;
        Parsed expected;
    } cases[] = {
        {"  $$ a + b $$\n", {{math("a + b")}, DictationMode::equation}},
        {"$$a$$ and $b$", {{math("a"), text(" and "), math("b")}, DictationMode::dictate}},
        {"$x$", {{math("x")}, DictationMode::dictate}},
        {"$$a$$$$b$$", {{math("a"), math("b")}, DictationMode::dictate}},
        {"costs $5 and $6", {{text("costs "), math("5 and"), text("6")}, DictationMode::dictate}},
        {"$ $", {{text("$ $")}, DictationMode::dictate}},
        {"", {{text("")}, DictationMode::dictate}},
        {"a $ b", {{text("a $ b")}, DictationMode::dictate}},
        {"$$\\begin{aligned}\na &= b\\\\\nc &= d\n\\end{aligned}$$",
         {{math("\\begin{aligned}\na &= b\\\\\nc &= d\n\\end{aligned}")}, DictationMode::equation}},
        {"costs \\$5 and \\$6", {{text("costs $5 and $6")}, DictationMode::dictate}},
        {"\\$5 is $5$", {{text("$5 is "), math("5")}, DictationMode::dictate}},
        {"price $\\$5$ now",
         {{text("price "), math("\\$5"), text(" now")}, DictationMode::dictate}},
    };
    for (const auto &c : cases) {
        const Parsed parsed = EditableResult::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed.segments, c.expected.segments) << c.text;
        EXPECT_EQ(parsed.mode, c.expected.mode) << c.text;
    }
}

TEST(EditableResult, UnchangedResultsRoundTrip)
{
    // The segments already have the spacing and trimming that text() would apply; a formula such
    // as " a " would come back as "a" and not compare equal.
    const struct
    {
        Segments segments;
        DictationMode mode;
    } cases[] = {
        {{text("Let "), math("x^2"), text(" be positive.")}, DictationMode::dictate},
        {{text("It costs $5 and $6 today.")}, DictationMode::dictate},
        {{text("Pay $5 for "), math("n"), text(" items, or \\$ in TeX.")},
         DictationMode::autoDetect},
        {{math("\\begin{pmatrix}\n1 & 0\\\\\n0 & 1\n\\end{pmatrix}")}, DictationMode::equation},
        {{math("\\$10 + x")}, DictationMode::equation},
        {{text("First line.\n\nSecond "), math("y"), text(".")}, DictationMode::dictate},
    };
    for (const auto &c : cases) {
        const QString written = EditableResult::text(c.segments, c.mode);
        const EditableResult::Parsed parsed = EditableResult::parse(written);
        EXPECT_EQ(parsed.segments, c.segments) << written.toStdString();
        // The written text can't tell automatic mode from dictation, so anything but an equation
        // is expected back as dictation.
        EXPECT_EQ(parsed.mode,
                  c.mode == DictationMode::equation ? DictationMode::equation
                                                    : DictationMode::dictate)
            << written.toStdString();
    }
}

} // namespace
