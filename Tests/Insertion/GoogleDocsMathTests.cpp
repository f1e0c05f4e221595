/*
 * Checks how LaTeX becomes the keystrokes that build a formula in a Google Docs equation, which
 * error comes back for what cannot be typed, and the letter tables behind the styled alphabets.
 * Most tests run a formula through body, flatten the key actions to one line of text and compare
 * that line with an expected string. The tests that parse use the shared KaTeX engine, except the
 * deep nesting one, which builds its own with macro definitions turned on. Two grammars supply the
 * opening keys, the command end and the pauses around the same translation.
 */
#include "Insertion/GoogleDocsMath.h"
#include "Validation/KaTeXEngine.h"

#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Joins the actions with single spaces, so an empty list gives the empty string that the first
// translation case expects.
QString described(const KeyActions &actions)
{
    QStringList parts;
    for (const KeyAction &action : actions)
        parts << describe(action);
    return parts.join(QLatin1Char(' '));
}

GoogleDocsMath docs(const DocsEquationGrammar &grammar = DocsEquationGrammar::googleDocsDefault())
{
    return GoogleDocsMath(grammar, KaTeXEngine::shared());
}

// The default grammar's command end, as described.
const char *const end = "key(space) pause(150)";

// Gives the error's description, or "no failure:" and the keystrokes when the formula translates,
// so one helper can check both outcomes and a surprise success shows what would be typed. Other
// exception types are not caught here and leave the function.
std::string failureOf(const GoogleDocsMath &math, const QString &latex)
{
    try {
        const KeyActions actions = math.body(latex);
        return "no failure: " + described(actions).toStdString();
    } catch (const DocsTranslationError &error) {
        return error.description().toStdString();
    }
}

} // namespace

TEST(GoogleDocsMathTest, translatesEachConstructIntoKeystrokes)
{
    struct Case
    {
        const char *latex;
        QString expected;
    };
    // A right arrow leaves the field being filled: x_i^2 types x_i, steps out of the subscript,
    // then types ^2 and steps out again. A command is typed by name and ended with the grammar's
    // command end before its fields. An integral with only an upper limit still gets the two-limit
    // form, so a lone right arrow skips the empty lower field before the 1. Source spaces vanish
    // outside \text, and style commands such as \mathrm leave just their letters.
    const Case cases[] = {
        {"", ""},
        {"x^2", "text(\"x^2\") key(right)"},
        {"x_i^2", "text(\"x_i\") key(right) text(\"^2\") key(right)"},
        {"a + b \\leq \\alpha", "text(\"a+b≤α\")"},
        {"a \\neq b \\ne c \\notin D", "text(\"a≠b≠c∉D\")"},
        {"\\frac{a}{b}",
         QStringLiteral("text(\"\\frac\") %1 text(\"a\") key(right) text(\"b\") key(right)")
             .arg(end)},
        {"\\sqrt{x+1}", QStringLiteral("text(\"\\sqrt\") %1 text(\"x+1\") key(right)").arg(end)},
        {"\\sum_{i=1}^{n} i",
         QStringLiteral("text(\"\\sumab\") %1 text(\"i=1\") key(right) text(\"n\") key(right) "
                        "text(\"i\")")
             .arg(end)},
        {"\\int^1 x",
         QStringLiteral("text(\"\\intab\") %1 key(right) text(\"1\") key(right) "
                        "text(\"x\")")
             .arg(end)},
        {"\\lim_{x \\to 0} f",
         QStringLiteral("text(\"\\lim\") %1 text(\"x→0\") key(right) text(\"f\")").arg(end)},
        // With both limits, lim is typed as a word with ordinary fields.
        {"\\lim_{x}^{y} f", "text(\"lim_x\") key(right) text(\"^y\") key(right) text(\"f\")"},
        {"\\bigcup_i A", "text(\"⋃_i\") key(right) text(\"A\")"},
        {"\\sin x + \\prod", "text(\"sinx+∏\")"},
        {"\\operatorname{foo}(x)", "text(\"foo(x)\")"},
        {"\\text{if } x~y", "text(\"if xy\")"},
        {"\\text{a~b\\ c 50\\%}", "text(\"a b c 50%\")"},
        {"\\hat{x} + \\vec{ab}", "text(\"x\u0302+ab\u20D7\")"},
        {"\\mathbb{R} \\mathbb{A} \\mathbb{n}", "text(\"ℝ\U0001D538n\")"},
        {"\\mathcal{L} + \\mathscr{A}", "text(\"ℒ+\U0001D49C\")"},
        {"\\mathrm{d}x \\mathbf{v} \\boldsymbol{w}", "text(\"dxvw\")"},
        {"\\left( x \\right.", "text(\"(x\")"},
        {"\\left\\{ x \\middle| y \\right\\rangle", "text(\"{xy⟩\")"},
        {"\\displaystyle x \\, y \\quad z", "text(\"xyz\")"},
        {"f'(x)", "text(\"f^′\") key(right) text(\"(x)\")"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.latex);
        // Compared as std::string, which gtest can print, where a QString would need a printer of
        // its own.
        EXPECT_EQ(described(docs().body(QString::fromUtf8(c.latex))).toStdString(),
                  c.expected.toStdString());
    }
}

TEST(GoogleDocsMathTest, namesWhatCannotBeTyped)
{
    const auto unsupported = [](const char *construct) {
        return "Google Docs equations have no way to type " + std::string(construct) + " yet.";
    };
    struct Case
    {
        const char *latex;
        std::string failure;
    };
    // Structures are named in words and single commands in backquotes. The quoted name is whatever
    // the failing node carries, so \color reports color without a backslash and a script with no
    // base reports an empty name. Source that KaTeX rejects, such as an unclosed brace, gives the
    // one parse message instead.
    const Case cases[] = {
        {"\\binom{n}{k}", unsupported("a binomial coefficient")},
        {"\\sqrt[3]{x}", unsupported("an nth root")},
        {"\\begin{pmatrix} a \\end{pmatrix}", unsupported("a matrix or piecewise definition")},
        {"f(x) = \\begin{cases} 1 & x > 0 \\\\ 0 \\end{cases}",
         unsupported("a matrix or piecewise definition")},
        {"\\hat{x^2}", unsupported("an accent over a structure")},
        {"\\hat{\\frac{a}{b}}", unsupported("an accent over a structure")},
        {"\\beth", unsupported("`\\beth`")},
        {"\\left\\lgroup x \\right\\rgroup", unsupported("`\\lgroup`")},
        {"\\mathfrak{A}", unsupported("`\\mathfrak`")},
        {"\\overrightarrow{x}", unsupported("`\\overrightarrow`")},
        {"\\color{red} x", unsupported("`color`")},
        {"^2", unsupported("``")},
        {"x + \\frac{1", "The LaTeX does not parse."},
        {"\\undefinedthing", "The LaTeX does not parse."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.latex);
        EXPECT_EQ(failureOf(docs(), QString::fromUtf8(c.latex)), c.failure);
    }
    // The first failing node ends the translation.
    try {
        (void)docs().body(QStringLiteral("\\beth + \\sqrt[3]{x}"));
        // Reached only if body returns; FAIL does not throw, so the handler below cannot mistake
        // it for the expected error.
        FAIL();
    } catch (const DocsTranslationError &error) {
        // \beth stands before the nth root, so it is the one reported. The second check shows that
        // equality takes in the construct's name and not just the kind of error.
        EXPECT_EQ(error, DocsTranslationError::unsupported(QStringLiteral("`\\beth`")));
        EXPECT_NE(error, DocsTranslationError::unsupported(QStringLiteral("`\\gimel`")));
    }
}

TEST(GoogleDocsMathTest, deepNestingFailsInsteadOfExhaustingASmallStack)
{
    // Macros build nesting that the engine's count of the source does not see; formatter answers
    // may not define them, but the walk over the tree must hold on its own.
    KaTeXEngine engine(QStringLiteral(":/TesselCore"), {.macroDefinitions = true});
    const GoogleDocsMath math(DocsEquationGrammar::googleDocsDefault(), engine);
    // One pair of braces delimits the macro's body, so each \x wraps its argument in five further
    // groups. A depth of 90 therefore expands to 450 nested groups and a depth of 70 to 350, while
    // the source itself shows only 90 or 70 levels.
    const auto nested = [](int depth) {
        return QStringLiteral("\\def\\x#1{{{{{{#1}}}}}}") + QStringLiteral("\\x{").repeated(depth)
            + QStringLiteral("y") + QStringLiteral("}").repeated(depth);
    };
    std::string tooDeep, allowed;
    std::unique_ptr<QThread> thread(QThread::create([&] {
        tooDeep = failureOf(math, nested(90));
        allowed = failureOf(math, nested(70));
    }));
    // Has to come before start, since a running thread keeps the stack it was given. The size is 1
    // MiB, so a walk that recursed without a limit would overflow here sooner than on a larger
    // main stack.
    thread->setStackSize(1 << 20);
    thread->start();
    // The worker writes both strings through references, so they may be read only once it has
    // finished; the assertion leaves the test if that takes over a minute.
    ASSERT_TRUE(thread->wait(60000));
    EXPECT_EQ(tooDeep,
              "Google Docs equations have no way to type a formula nested this deeply yet.");
    EXPECT_EQ(allowed, "no failure: text(\"y\")");
}

TEST(GoogleDocsMathTest, grammarsFrameTheEquation)
{
    const auto &slow = DocsEquationGrammar::googleDocsDefault();
    const auto &fast = DocsEquationGrammar::googleDocsFast();
    EXPECT_EQ(described(slow.open).toStdString(),
              "chord(slash, [option]) pause(600) text(\"equation\") pause(900) key(enter) "
              "pause(700)");
    // The fast grammar sends the same keys as the slow one, but replaces the pauses after the
    // chord and after Enter with a wait for the focus to change and a short pause.
    EXPECT_EQ(described(fast.open).toStdString(),
              "chord(slash, [option]) awaitFocusChange(700) pause(60) text(\"equation\") "
              "pause(350) key(enter) awaitFocusChange(900) pause(80)");
    EXPECT_NE(slow, fast);
    EXPECT_EQ(slow, DocsEquationGrammar::googleDocsDefault());

    EXPECT_EQ(described(docs(fast).body(QStringLiteral("\\sqrt{2}"))).toStdString(),
              "text(\"\\sqrt\") key(space) pause(80) text(\"2\") key(right)");
    // An equation is the opening keys, the body and the closing keys. The first right arrow leaves
    // the exponent and belongs to the body; the second is the grammar's close.
    const KeyActions framed = fast.open
        + KeyActions {KeyAction::text(QStringLiteral("x^2")), KeyAction::key(SpecialKey::right),
                      KeyAction::key(SpecialKey::right)};
    EXPECT_EQ(docs(fast).equation(QStringLiteral("x^2")), framed);
}

TEST(GoogleDocsMathTest, letterTablesCoverTheCapitals)
{
    // The sizes pin the tables, so adding or dropping an entry means changing the number here as
    // well.
    EXPECT_EQ(GoogleDocsMath::symbols().size(), 163);
    EXPECT_EQ(GoogleDocsMath::combining().size(), 13);
    EXPECT_EQ(GoogleDocsMath::doubleStruck().size(), 26);
    EXPECT_EQ(GoogleDocsMath::script().size(), 26);
    // Mixes letters from the continuous Unicode run with those that have a character elsewhere. A,
    // B and D map to U+1D538, U+1D539 and U+1D53B, while C skips U+1D53A and maps to ℂ. Computing
    // an offset from A would get such letters wrong.
    const QString all = QStringLiteral("ABCDEHNPQRZ");
    EXPECT_EQ(GoogleDocsMath::mapLetters(all, GoogleDocsMath::doubleStruck()),
              QStringLiteral("\U0001D538\U0001D539ℂ\U0001D53B\U0001D53Cℍℕℙℚℝℤ"));
    // Characters without an entry pass through unchanged, here the small z and the digit 1.
    EXPECT_EQ(GoogleDocsMath::mapLetters(QStringLiteral("ABEZz1"), GoogleDocsMath::script()),
              QStringLiteral("\U0001D49Cℬℰ\U0001D4B5z1"));
}
