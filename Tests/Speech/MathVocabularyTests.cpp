/*
 * Pins the built-in math phrases and prompts, and how a user's own words are appended to the
 * default prompt.
 */
#include "Speech/MathVocabulary.h"

#include <gtest/gtest.h>

TEST(MathVocabulary, FixedTexts)
{
    // Sizes and positions are fixed on purpose: adding, removing or moving a phrase, or editing a
    // prompt, must be matched here.
    const QStringList &phrases = MathVocabulary::contextualStrings();
    ASSERT_EQ(phrases.size(), 49);
    EXPECT_EQ(phrases.first(), QStringLiteral("x squared"));
    EXPECT_EQ(phrases.at(17), QStringLiteral("transpose"));
    EXPECT_EQ(phrases.at(34), QStringLiteral("rho"));
    EXPECT_EQ(phrases.at(39), QStringLiteral("R squared"));
    EXPECT_EQ(phrases.last(), QStringLiteral("plus or minus"));
    EXPECT_EQ(MathVocabulary::defaultPrompt().size(), 42);
    EXPECT_EQ(MathVocabulary::extendedPrompt().size(), 288);
    EXPECT_TRUE(MathVocabulary::extendedPrompt().endsWith(QStringLiteral("all over, R squared.")));
}

TEST(MathVocabulary, Prompt)
{
    // 42 characters and one space. With no usable words the prompt is the default text alone,
    // without that space.
    const QString prefix = MathVocabulary::defaultPrompt() + QLatin1Char(' ');
    ASSERT_EQ(prefix.size(), 43);
    EXPECT_EQ(MathVocabulary::prompt({}), MathVocabulary::defaultPrompt());
    EXPECT_EQ(MathVocabulary::prompt({QStringLiteral(" "), QStringLiteral("\n\t")}),
              MathVocabulary::defaultPrompt());
    EXPECT_EQ(MathVocabulary::prompt({QStringLiteral("x")}), prefix + QStringLiteral("x."));
    // Trimmed, blank words dropped, neither de-duplicated nor re-cased.
    EXPECT_EQ(MathVocabulary::prompt({QStringLiteral(" Hilbert \n"), QStringLiteral(""),
                                      QStringLiteral("eigen"), QStringLiteral("eigen")}),
              prefix + QStringLiteral("Hilbert, eigen, eigen."));

    // At most 30 words are used, and the earliest go first: of w1 to w31, w1 is dropped and w2 to
    // w31 keep their order.
    QStringList many;
    for (int i = 1; i <= 31; ++i)
        many.append(QStringLiteral("w%1").arg(i));
    EXPECT_EQ(MathVocabulary::prompt(many), prefix + many.mid(1).join(QStringLiteral(", ")) + '.');
}
