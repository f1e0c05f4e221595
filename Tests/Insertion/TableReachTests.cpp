// Every entry of the walkers' tables must be reachable: KaTeX spells some commands its own way in
// its tree (\cdots, \vdots, \colon, \overline), and an entry under a spelling the tree never
// holds would silently never apply.

#include "Insertion/GoogleDocsMath.h"
#include "Insertion/MathSpeech.h"
#include "Insertion/UnicodeMath.h"
#include "Validation/KaTeXEngine.h"

#include <gtest/gtest.h>

namespace {

const KaTeXEngine &engine()
{
    return KaTeXEngine::shared();
}

// Turns a DocsTranslationError into its description and success into an empty string. Comparing
// with "" then prints the reason for a failing entry, and the loop can go on to the next one.
std::string translationFailure(const auto &translate)
{
    try {
        translate();
        return {};
    } catch (const DocsTranslationError &error) {
        return error.description().toStdString();
    }
}

TEST(TableReach, EverySymbolIsReadByAllThreeWalkers)
{
    const UnicodeMath unicode(engine());
    const GoogleDocsMath docs(DocsEquationGrammar::googleDocsDefault(), engine());
    const MathSpeech speech(engine());
    for (const auto &[command, character] : GoogleDocsMath::symbols().asKeyValueRange()) {
        SCOPED_TRACE(command.toStdString());
        // This assertion ends the test at the first command that does not parse, whereas the
        // expectations below let the loop continue.
        ASSERT_TRUE(engine().parseTreeJSON(command));
        // Two checks in one: the inner one wants some text, the outer one wants no exception.
        EXPECT_EQ(translationFailure([&] { EXPECT_FALSE(unicode.text(command).isEmpty()); }), "");
        EXPECT_EQ(translationFailure([&] { (void)docs.body(command); }), "");
        const QString words = speech.words(command);
        // KaTeX expands some commands to internal names, such as \@cdots for \cdots and \varvdots
        // for \vdots. An at sign, a backslash or "varvdots" in the words means that such a name
        // was spoken raw.
        EXPECT_FALSE(words.isEmpty() || words.contains(u'@') || words.contains(u'\\')
                     || words.contains(QLatin1String("varvdots")))
            << words.toStdString();
    }
}

TEST(TableReach, EveryAccentAndCombiningMarkIsReadByAllThreeWalkers)
{
    const UnicodeMath unicode(engine());
    const GoogleDocsMath docs(DocsEquationGrammar::googleDocsDefault(), engine());
    const MathSpeech speech(engine());
    for (const auto &[command, mark] : GoogleDocsMath::combining().asKeyValueRange()) {
        const QString latex = command + QStringLiteral("{x}");
        SCOPED_TRACE(latex.toStdString());
        // A Unicode combining mark follows the character it changes, so the expected text is x
        // first, then the mark.
        EXPECT_EQ(translationFailure([&] { EXPECT_EQ(unicode.text(latex), u'x' + mark); }), "");
        EXPECT_EQ(translationFailure([&] { (void)docs.body(latex); }), "");
    }
    // Speech has an accent table of its own, so it gets a separate loop; the entries of
    // combining() are not put to it.
    for (const auto &[command, word] : MathSpeech::accentWords().asKeyValueRange()) {
        const QString latex = command + QStringLiteral("{x}");
        SCOPED_TRACE(latex.toStdString());
        EXPECT_EQ(speech.words(latex), QStringLiteral("x ") + word);
    }
}

TEST(TableReach, EverySpokenSymbolIsSaidByItsWords)
{
    const MathSpeech speech(engine());
    for (const auto &[symbol, word] : MathSpeech::symbolWords().asKeyValueRange()) {
        SCOPED_TRACE(symbol.toStdString());
        const auto tree = engine().parseTreeJSON(symbol);
        if (!tree || *tree == u"[]")
            continue; // a character that only means something beside others, or a comment («%»)
        // Other words may surround the expected one, since this asks for containment and not
        // equality.
        EXPECT_TRUE(speech.words(symbol).contains(word)) << speech.words(symbol).toStdString();
    }
}

TEST(TableReach, KaTeXsOwnSpellingsReadAsTheirCommands)
{
    const UnicodeMath unicode(engine());
    const MathSpeech speech(engine());
    EXPECT_EQ(unicode.text(QStringLiteral("1 + \\cdots + n")), QStringLiteral("1 + ⋯ + n"));
    // KaTeX chooses centred dots for \dots when a binary operator such as + comes next, hence the
    // same result as \cdots.
    EXPECT_EQ(unicode.text(QStringLiteral("1+\\dots+n")), QStringLiteral("1 + ⋯ + n"));
    EXPECT_EQ(speech.words(QStringLiteral("1 + \\cdots + n")),
              QStringLiteral("1 plus dot dot dot plus n"));
    EXPECT_EQ(unicode.text(QStringLiteral("f\\colon A \\to B")), QStringLiteral("f:A → B"));
    EXPECT_EQ(speech.words(QStringLiteral("\\vdots")), QStringLiteral("vdots"));
    // U+0305 is the combining overline, placed after the z it covers.
    EXPECT_EQ(unicode.text(QStringLiteral("\\overline{z}")), QStringLiteral("z\u0305"));
}

} // namespace
