/*
 * Checks the English words that MathSpeech produces for LaTeX, comparing whole strings so that
 * commas and end markers count as much as the words. Nearly all tests pass a table of formulas to
 * one helper, which builds a speaker on the shared KaTeX engine and calls words() row by row. The
 * last test calls wordsForText() instead, where formulas sit between delimiters in prose. A
 * mismatch does not stop a table, so one run shows the other wrong phrases too.
 */
#include "Insertion/MathSpeech.h"
#include "Validation/KaTeXEngine.h"

#include <gtest/gtest.h>

namespace {

// Both strings are UTF-8: the input is decoded with fromUtf8() and the result is compared after
// toStdString(), which encodes as UTF-8 again.
struct Case
{
    const char *latex;
    const char *words;
};

void expectWords(const std::vector<Case> &cases)
{
    const MathSpeech speech(KaTeXEngine::shared());
    // A mismatch is reported at the same source line whichever row caused it, so the LaTeX is
    // added to the message to tell the rows apart.
    for (const Case &c : cases)
        EXPECT_EQ(speech.words(QString::fromUtf8(c.latex)).toStdString(), c.words)
            << "LaTeX: " << c.latex;
}

} // namespace

// The size of the exponent decides the wording. 2 and 3 have words of their own, a single symbol
// gives "to the n", and a longer exponent is closed with "end power", so that x^{n+1} is not heard
// as x^n + 1.
TEST(MathSpeechTest, ScriptsAndPowers)
{
    expectWords({
        {"x^2", "x squared"},
        {"x^3", "x cubed"},
        {"x^n", "x to the n"},
        {"x^{n+1}", "x to the power n plus 1, end power"},
        {"x_1", "x sub 1"},
        {"x_i^2", "x sub i squared"},
        {"e^{-x}", "e to the power negative x, end power"},
        {"f'(x)", "f prime x"},
        {"f''(x)", "f double prime x"},
        {"x^{\\prime}", "x prime"},
    });
}

// When something follows a construct that has no spoken end, a comma marks where it stops: "x to
// the n, y". Those closed by "end power", "end fraction" or "end root" need none, and "squared"
// and "choose" go without one too.
TEST(MathSpeechTest, PauseAfterConstructsWithoutEndMarker)
{
    expectWords({
        {"x^n y", "x to the n, y"},
        {"x^2 y", "x squared y"},
        {"x^{a+b} y", "x to the power a plus b, end power y"},
        {"\\frac{1}{2}x", "1 over 2, x"},
        {"\\frac{1}{a+b}x", "the fraction 1, over a plus b, end fraction x"},
        {"\\sqrt{2}x", "the square root of 2, x"},
        {"\\sqrt{x+1}y", "the square root of x plus 1, end root y"},
        {"\\binom{n}{k}x", "n choose k x"},
        // No comma after the last node of a list.
        {"a + x^n", "a plus x to the n"},
    });
}

// What stands before the sign decides. After an operand it is "minus"; at the start, or after a
// relation, an operator, an opening bracket or a comma, it is "negative". In x - -y the first sign
// follows x and the second follows an operator, giving "x minus negative y".
TEST(MathSpeechTest, MinusIsNegativeAtTheStartAndAfterOperators)
{
    expectWords({
        {"-x", "negative x"},
        {"a-b", "a minus b"},
        {"a=-b", "a equals negative b"},
        {"(-1)", "negative 1"},
        {"a+-b", "a plus negative b"},
        {"a,-b", "a, negative b"},
        {"x - -y", "x minus negative y"},
    });
}

// One composite part is enough to switch a fraction from "1 over 2" to the long form with "end
// fraction". Root degrees 3, 4, 5 and n have their own words, while 6 is read as the digit with
// "th" added.
TEST(MathSpeechTest, FractionsAndRoots)
{
    expectWords({
        {"\\frac{1}{2}", "1 over 2"},
        {"\\frac{a+b}{c}", "the fraction a plus b, over c, end fraction"},
        {"\\frac{a}{b+c}", "the fraction a, over b plus c, end fraction"},
        {"\\dfrac{x}{y}", "x over y"},
        {"\\binom{n}{k}", "n choose k"},
        {"\\sqrt{2}", "the square root of 2"},
        {"\\sqrt{x+1}", "the square root of x plus 1, end root"},
        {"\\sqrt[3]{x}", "the cube root of x"},
        {"\\sqrt[4]{x}", "the fourth root of x"},
        {"\\sqrt[5]{x}", "the fifth root of x"},
        {"\\sqrt[n]{x}", "the nth root of x"},
        {"\\sqrt[6]{x}", "the 6th root of x"},
    });
}

// Limits bring in "of" before the operand: the integral from 0 to 1 is "of x", the bare one is
// just "the integral x". \det says "of" even without limits. \tanh and \operatorname are read by
// their own letters.
TEST(MathSpeechTest, BigOperatorsAndFunctions)
{
    expectWords({
        {"\\sum_{i=1}^{n} i", "the sum from i equals 1 to n of i"},
        {"\\prod_{k=1}^{n} k", "the product from k equals 1 to n of k"},
        {"\\lim_{x \\to 0} f(x)", "the limit as x approaches 0 of f x"},
        {"\\int_0^1 x\\,dx", "the integral from 0 to 1 of x d x"},
        {"\\int x", "the integral x"},
        {"\\log_2 x", "log from 2 of x"},
        {"\\sin x", "sine x"},
        {"\\ln x", "natural log x"},
        {"\\det A", "the determinant of A"},
        {"\\tanh x", "tanh x"},
        {"\\operatorname{sgn} x", "sgn x"},
    });
}

// Round brackets are silent, so P(A | B) becomes "P A given B". An accent with no word of its own,
// such as \breve, is read as "accent" instead of being dropped.
TEST(MathSpeechTest, SymbolsGreekLettersAndAccents)
{
    expectWords({
        {"\\alpha + \\Gamma", "alpha plus capital gamma"},
        {"\\varepsilon \\varphi \\omega", "epsilon phi omega"},
        {"\\aleph", "aleph"},
        {"n!", "n factorial"},
        {"a \\le b", "a is less than or equal to b"},
        {"a \\neq b", "a is not equal to b"},
        {"x \\in A \\cup B", "x in A union B"},
        {"x \\to \\infty", "x approaches infinity"},
        {"P(A | B)", "P A given B"},
        {"50\\%", "50 percent"},
        {"1, 2, \\ldots", "1, 2, dot dot dot"},
        {"\\hat{x}", "x hat"},
        {"\\vec{v}", "v vector"},
        {"\\ddot{x}", "x double dot"},
        {"\\breve{x}", "x accent"},
        {"\\mathbf{v} \\cdot \\mathbf{w}", "v times w"},
    });
}

// Of the delimiters here only the bars are spoken, as an absolute value; round ones and \middle
// stay silent. A matrix is announced but its entries are not read.
TEST(MathSpeechTest, DelimitersMatricesAndText)
{
    expectWords({
        {"\\left|x\\right|", "the absolute value of x"},
        {"\\left(x\\right)", "x"},
        {"\\left( a \\middle| b \\right)", "a b"},
        {"\\begin{pmatrix} 1 & 0 \\\\ 0 & 1 \\end{pmatrix}", "a matrix"},
        {"\\begin{matrix} a & b \\end{matrix}", "a matrix"},
        {"x \\text{ if } x > 0", "x if x is greater than 0"},
        {"\\text{a\\ b}", "a b"},
        {"\\text{area } = \\textbf{big}", "area equals big"},
        {"a \\quad b", "a b"},
    });
}

// KaTeX's tree spells these differently from the LaTeX; they are still read by their names.
TEST(MathSpeechTest, SymbolsKaTeXRewrites)
{
    // KaTeX keeps each digit as a separate node, so 10 and 3.14 check that a run of digits is
    // joined again. The joined number counts as a short exponent: "x to the 10", without "end
    // power".
    expectWords({
        {"a \\neq b", "a is not equal to b"},
        {"a \\ne -b", "a is not equal to negative b"},
        {"x \\notin A", "x not in A"},
        {"p \\implies q", "p implies q"},
        {"p \\iff q", "p if and only if q"},
        {"1 + \\cdots + n", "1 plus dot dot dot plus n"},
        {"\\overline{z}", "z bar"},
        {"x = 10", "x equals 10"},
        {"\\pi \\approx 3.14", "pi is approximately 3.14"},
        {"x^{10}", "x to the 10"},
        {"\\text{a~b}", "a b"},
    });
}

TEST(MathSpeechTest, LatexThatDoesNotParseIsReturnedUnchanged)
{
    expectWords({
        {"\\frac{1}{", "\\frac{1}{"},
        {"x^^2", "x^^2"},
        {"", ""},
    });
}

TEST(MathSpeechTest, TextWithMathematics)
{
    const MathSpeech speech(KaTeXEngine::shared());
    // The latex field holds a whole sentence here. Runs of white space, line breaks included,
    // shrink to one space and the ends are trimmed, even without any formula. A span that does not
    // parse loses its delimiters but keeps its source. A lone or escaped dollar sign opens no
    // formula.
    const Case cases[] = {
        {"The area is $\\pi r^2$.", "The area is pi r squared."},
        {"So $$x^n y$$ holds", "So x to the n, y holds"},
        {"Take \\(a-b\\) and \\[\\frac{1}{2}\\].", "Take a minus b and 1 over 2."},
        {"Bad $\\frac{1}{$ here", "Bad \\frac{1}{ here"},
        {"line one\nline  two\n\n$x_1$ ,done", "line one line two x sub 1,done"},
        {"A price of $5 and no math", "A price of $5 and no math"},
        {"  no math at all\t", "no math at all"},
        {"$x\ny$", "x y"},
        {"It costs \\$5 more, and $x^2$ \\$ less", "It costs \\$5 more, and x squared \\$ less"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(speech.wordsForText(QString::fromUtf8(c.latex)).toStdString(), c.words)
            << "text: " << c.latex;
}
