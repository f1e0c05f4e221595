/*
 * Checks the conversion of LaTeX into one line of plain Unicode text, and of prose that has
 * formulas between delimiters. A single formula goes through text(), which throws for what it
 * cannot write; a helper turns that into a "failed: " string, so success and failure are compared
 * alike. Prose goes through readable(), which leaves a span it cannot convert as it was. The tests
 * share one converter on the shared engine, apart from the nesting test, which needs an engine
 * that accepts macro definitions.
 */
#include "Insertion/UnicodeMath.h"
#include "Validation/KaTeXEngine.h"

#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {

const UnicodeMath &unicode()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for all tests.
    static const UnicodeMath math(KaTeXEngine::shared());
    return math;
}

// The default argument is evaluated only when the caller leaves it out, so the nesting test can
// pass a converter of its own.
std::string converted(const char *latex, const UnicodeMath &math = unicode())
{
    try {
        return math.text(QString::fromUtf8(latex)).toStdString();
    } catch (const DocsTranslationError &error) {
        return "failed: " + error.description().toStdString();
    }
}

// The construct goes into the message unchanged, so a caller that expects backquotes around a
// command has to include them. The wording mentions Google Docs because text() reports failures
// with the same DocsTranslationError.
std::string unsupported(const char *construct)
{
    return "failed: Google Docs equations have no way to type " + std::string(construct) + " yet.";
}

} // namespace

TEST(UnicodeMathTest, writesEachConstructReadably)
{
    struct Case
    {
        const char *latex;
        const char *expected;
    };
    // A script is raised or lowered as a whole or not at all: x^{q} stays x^q, and e^{i\pi}
    // becomes e^(iπ) with brackets because it has two characters. Fractions with a character of
    // their own use it, as ½ does; others get a slash, with brackets where the grouping would be
    // lost, as in (a + b)/(2c). A factor after such a fraction also calls for brackets, so (1/x) y
    // differs from 1/x + y. The derivative dy/dx goes without them, unlike ab in 2.5/(ab).
    const Case cases[] = {
        {"", ""},
        {"\\frac{1}{2}x^2 + \\sqrt{y}", "½ x² + √y"},
        // scripts
        {"x_{i+1}", "xᵢ₊₁"},
        {"x^{q}", "x^q"},
        {"e^{i\\pi}", "e^(iπ)"},
        {"x^{-1} + x_{n-1}^{2T}", "x⁻¹ + xₙ₋₁²ᵀ"},
        {"f'(x) + g''", "f′(x) + g′′"},
        {"a_{\\alpha}", "a_α"},
        // signs in context
        {"a-b", "a − b"},
        {"-x", "−x"},
        {"a=-b", "a = −b"},
        {"2\\times-3", "2 × −3"},
        {"(-1)^n", "(−1)ⁿ"},
        {"x, y; z", "x, y;z"},
        {"a \\leq b \\neq c \\ne d", "a ≤ b ≠ c ≠ d"},
        {"x \\notin A", "x ∉ A"},
        // fractions
        {"\\frac{1}{2}", "½"},
        {"\\frac{1}{2}x", "½ x"},
        {"\\frac{1}{x}y", "(1/x) y"},
        {"\\frac{1}{x} + y", "1/x + y"},
        {"\\frac{a+b}{2c}", "(a + b)/(2c)"},
        {"\\frac{dy}{dx}", "dy/dx"},
        {"\\frac{-1}{2}", "(−1)/2"},
        {"\\frac{10}{3}", "10/3"},
        {"\\frac{2.5}{ab}", "2.5/(ab)"},
        {"\\frac{f(x)}{\\sin(x)^2}", "f(x)/(sin (x)²)"},
        {"\\frac{x_1}{n}", "x₁/n"},
        {"\\binom{n}{k}", "C(n, k)"},
        // roots
        {"\\sqrt{x+1}", "√(x + 1)"},
        {"\\sqrt[3]{x}", "∛x"},
        {"\\sqrt[4]{16}", "∜16"},
        // operators
        {"\\sin x", "sin x"},
        {"\\sin(x)", "sin (x)"},
        {"\\sin\\left(x\\right)", "sin(x)"},
        {"\\sum_{i=1}^{n} i", "∑ᵢ₌₁ⁿ i"},
        {"\\lim_{x \\to 0} f(x)", "lim_(x→0) f(x)"},
        {"\\int_0^1 x\\,dx", "∫₀¹ x dx"},
        {"\\operatorname{rank} A", "rankA"},
        // fonts, accents, text, delimiters, spacing
        {"\\mathbb{R}^n", "ℝⁿ"},
        {"\\mathbb{Z} \\mathbb{A} \\mathbb{x}", "ℤ\U0001D538x"},
        {"\\mathcal{L} \\mathscr{A}", "ℒ\U0001D49C"},
        {"\\mathrm{d}x", "dx"},
        {"\\hat{x}", "x\u0302"},
        {"\\vec{v} \\cdot \\bar{w}", "v\u20D7 · w\u0304"},
        {"\\text{if } x > 0", "if x > 0"},
        {"\\text{a~b} x~y", "a bx y"},
        {"\\left\\{ x \\middle| y \\right\\}", "{xy}"},
        {"\\left\\langle u, v \\right\\rangle", "⟨u, v⟩"},
        {"\\left| x \\right\\vert", "|x|"},
        {"a \\quad b \\; c", "a b c"},
        {"x \\mid y", "x | y"},
        {"100\\%", "100%"},
        {"\\displaystyle \\alpha\\beta", "αβ"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.latex);
        EXPECT_EQ(converted(c.latex), c.expected);
    }
}

// One part without a readable form fails the whole formula. LaTeX that does not parse has a
// message of its own, distinct from the one for unsupported constructs.
TEST(UnicodeMathTest, failsOnWhatHasNoReadableForm)
{
    struct Case
    {
        const char *latex;
        // Owns its text, because unsupported() builds the message at run time and a plain pointer
        // into that temporary would dangle.
        std::string failure;
    };
    const Case cases[] = {
        {"\\sqrt[5]{x}", unsupported("an nth root")},
        {"\\hat{ab}", unsupported("an accent over a structure")},
        {"\\overrightarrow{x}", unsupported("an accent over a structure")},
        {"\\begin{matrix} a & b \\end{matrix}", unsupported("a matrix or piecewise definition")},
        {"\\begin{cases} 1 \\end{cases}", unsupported("a matrix or piecewise definition")},
        {"\\beth", unsupported("`\\beth`")},
        {"\\overline{xy}", unsupported("an accent over a structure")},
        {"^2", unsupported("``")},
        {"\\frac{1", "failed: The LaTeX does not parse."},
        {"\\nosuchcommand", "failed: The LaTeX does not parse."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.latex);
        EXPECT_EQ(converted(c.latex), c.failure);
    }
}

TEST(UnicodeMathTest, deepNestingFailsInsteadOfExhaustingASmallStack)
{
    // Macros build nesting that the engine's count of the source does not see; formatter answers
    // may not define them, but the walk over the tree must hold on its own.
    KaTeXEngine engine(QStringLiteral(":/TesselCore"), {.macroDefinitions = true});
    const UnicodeMath math(engine);
    // For depth 2 this gives the definition followed by \x{\x{y}}. Each use of \x expands to
    // several nested groups, so the tree is several times deeper than the source looks.
    const auto nested = [](int depth) {
        return QStringLiteral("\\def\\x#1{{{{{{#1}}}}}}") + QStringLiteral("\\x{").repeated(depth)
            + QStringLiteral("y") + QStringLiteral("}").repeated(depth);
    };
    std::string tooDeep, allowed;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        // The byte array from toUtf8() lives until the end of the full expression, so the pointer
        // stays valid during the call.
        tooDeep = converted(nested(90).toUtf8().constData(), math);
        allowed = converted(nested(70).toUtf8().constData(), math);
    }));
    // 1 << 20 is 1,048,576 bytes, or 1 MiB. The size has to be set before start() to take effect.
    thread->setStackSize(1 << 20);
    thread->start();
    // Waits up to 60,000 ms, one minute. The two strings are written by the other thread, so they
    // may be read only once it has ended.
    ASSERT_TRUE(thread->wait(60000));
    // The limit lies between the two depths: 90 uses are refused with an ordinary error, 70 still
    // convert.
    EXPECT_EQ(tooDeep, unsupported("a formula nested this deeply"));
    EXPECT_EQ(allowed, "y");
}

TEST(UnicodeMathTest, readableConvertsEachDelimitedSpan)
{
    struct Case
    {
        const char *text;
        const char *expected;
    };
    // A span that fails keeps its delimiters and does not stop later spans. Two unescaped dollar
    // signs pair up even around prices: in "$5 and $10" the part "5 and " is read as mathematics,
    // which drops its spaces, and 10 follows directly. Escaped dollar signs open nothing and keep
    // their backslash.
    const Case cases[] = {
        {"Area is $\\pi r^2$.", "Area is πr²."},
        {"$$x^2$$ and \\(y_1\\)", "x² and y₁"},
        {"Solve \\[\\frac{1}{2}x = 3\\] now", "Solve ½ x = 3 now"},
        {"Keep $\\sqrt[5]{2}$ but $x^2$", "Keep $\\sqrt[5]{2}$ but x²"},
        {"Broken \\(\\frac{1\\) stays", "Broken \\(\\frac{1\\) stays"},
        {"No math here, just $5.", "No math here, just $5."},
        {"$5 and $10", "5and10"},
        {"Across $$a +\nb$$ lines", "Across a + b lines"},
        {"It costs \\$5 more, and $x^2$ \\$ less", "It costs \\$5 more, and x² \\$ less"},
        {"Only \\$5 and \\$10 here", "Only \\$5 and \\$10 here"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(unicode().readable(QString::fromUtf8(c.text)).toStdString(), c.expected);
    }
}

TEST(UnicodeMathTest, scriptTablesHaveTheirEntries)
{
    // The exact sizes mean that adding or removing a table entry requires a change here too. The
    // missing q below is what makes x^{q} come out as x^q above.
    EXPECT_EQ(UnicodeMath::superscripts().size(), 42);
    EXPECT_EQ(UnicodeMath::subscripts().size(), 33);
    EXPECT_EQ(UnicodeMath::vulgarFractions().size(), 8);
    EXPECT_FALSE(UnicodeMath::superscripts().contains(U'q'));
}
