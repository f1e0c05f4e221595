/*
 * Checks how StrictMatcher decides that two pieces of TeX look the same, one stage at a time. The
 * first test covers the rewriting of TeX text, the second the reduction of MathML to a canonical
 * string, and the last runs whole pairs through matches() on the shared KaTeX engine. Expected
 * strings are exact, down to the number of spaces.
 */
#include "Eval/StrictMatcher.h"
#include "Validation/KaTeXEngine.h"

#include <gtest/gtest.h>

namespace {

TEST(StrictMatcherTeX, NormalisesSizingSpacingAndSynonyms)
{
    // A dropped command leaves one space and spaces already there stay, so \quad followed by a
    // space gives two. \left takes a following dot with it but leaves a real delimiter. The
    // argument of \hspace runs to its balancing brace, or to the end of the text if none closes
    // it.
    const std::vector<std::pair<QString, QString>> cases {
        {R"(\dfrac{a}{b})", R"(\frac{a}{b})"},
        {R"(\tbinom{n}{k})", R"(\binom{n}{k})"},
        {R"(\left( x \right))", " ( x  )"},
        {R"(\left.x\right|)", " x |"},
        {R"(\left .x)", " x"},
        {R"(a\,b)", "a b"},
        {"a~b", "a b"},
        {R"(a\hspace{2em}b)", "a b"},
        {R"(a\quad b)", "a  b"},
        {R"(\kern2pt)", " 2pt"},
        {R"(\hspace*{1em})", " *{1em}"},
        {R"(\hspace{a{b}c}d)", " d"},
        {R"(\hspace{open)", " "},
        {R"(\sum\limits_i)", R"(\sum _i)"},
        {R"(a \\ b)", R"(a \\ b)"},
        {R"(\% \{ \$)", R"(\% \{ \$)"},
        {"x\\", "x\\"},
        {R"(\alpha\beta)", R"(\alpha\beta)"},
        {"", ""},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(StrictMatcher::normalizeTeX(input), expected) << input.toStdString();
}

TEST(StrictMatcherMathML, ReducesToTheCanonicalText)
{
    const QString xSquared = QStringLiteral(
        R"(<span class="katex"><math xmlns="http://www.w3.org/1998/Math/MathML" display="block">)"
        R"(<semantics><mrow><msup><mi>x</mi><mn>2</mn></msup></mrow>)"
        R"(<annotation encoding="application/x-tex">x^2</annotation></semantics></math></span>)");
    // The span, math, semantics and outer mrow wrappers and the TeX annotation all go, so only the
    // msup is left.
    EXPECT_EQ(StrictMatcher::canonicalize(xSquared),
              QStringLiteral("<msup><mi>x</mi><mn>2</mn></msup>"));

    // Invisible operators go; an empty argument keeps its place; kept attributes are sorted.
    EXPECT_EQ(
        StrictMatcher::canonicalize(QStringLiteral(
            "<math><mi>f</mi><mo>\u2061</mo><mi>x</mi><mspace width=\"1em\"/>"
            "<msup><mi>x</mi><mrow></mrow></msup>"
            "<mstyle scriptlevel=\"0\" mathvariant=\"bold\" accent=\"true\"><mi>  a \n b </mi>"
            "</mstyle></math>")),
        QStringLiteral("<mi>f</mi><mi>x</mi><msup><mi>x</mi><mrow></mrow></msup>"
                       "<mstyle accent=\"true\" mathvariant=\"bold\"><mi>a b</mi></mstyle>"));

    EXPECT_EQ(StrictMatcher::canonicalize("<div>no math</div>"), std::nullopt);
    EXPECT_EQ(StrictMatcher::canonicalize("<math><mi>x</mo></math>"), std::nullopt);
    // Both tags are there, but the closing one comes first, so no element can be cut out.
    EXPECT_EQ(StrictMatcher::canonicalize("</math> <math>"), std::nullopt);
}

struct Pair
{
    QString first;
    QString second;
    bool same;
};

TEST(StrictMatcher, MatchesWhatLooksTheSameAndNothingElse)
{
    const StrictMatcher matcher(KaTeXEngine::shared());
    const std::vector<Pair> pairs {
        {R"(\dfrac{a}{b})", R"(\frac{a}{b})", true},
        {R"(\tbinom{n}{k})", R"(\binom{n}{k})", true},
        {R"(\left( x \right))", "(x)", true},
        {"x^{2}", "x^2", true},
        {"x ^ 2 + 1", "x^2+1", true},
        {R"(a\,b)", "ab", true},
        {"a~b", "ab", true},
        {R"(a\quad b)", "ab", true},
        {R"(a\hspace{2em}b)", "ab", true},
        {R"(\sum\limits_i)", R"(\sum_i)", true},
        {R"(\displaystyle \int_0^1 f)", R"(\int_0^1 f)", true},
        {"{x}+{y}", "x+y", true},
        {"2x", "x2", false},
        {"x^{}", "x", false},
        {R"(\frac{a}{b})", "a/b", false},
        {"x+y", "y+x", false},
        {R"(\frac{)", R"(\frac{)", false},
    };
    // Both modes must agree, so the \displaystyle pair has to match inline as well.
    for (const bool display : {false, true}) {
        for (const Pair &p : pairs)
            EXPECT_EQ(matcher.matches(p.first, p.second, display), p.same)
                << p.first.toStdString() << " vs " << p.second.toStdString() << " display "
                << display;
    }
    // TeX that does not parse has no canonical form, which is why \frac{ does not even match
    // itself above.
    EXPECT_EQ(matcher.canonicalMathML(R"(\frac{)", false), std::nullopt);
}

} // namespace
