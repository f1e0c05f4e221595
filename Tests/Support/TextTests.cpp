/*
 * Checks the Unicode behaviour of the Text helpers on inputs where counting, comparing or
 * converting UTF-16 units one by one would give a different answer.
 */
#include "Support/Text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, CountsUserPerceivedCharacters)
{
    struct Case
    {
        QString text;
        qsizetype count;
    };
    const Case cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {QStringLiteral("e\u0301"), 1}, // e + combining acute
        {QStringLiteral("👍🏽x"), 2}, // emoji with skin tone modifier
        {QStringLiteral("🇫🇷🇩🇪"), 2}, // two flags
        {QStringLiteral("\r\n"), 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Text::graphemeCount(c.text), c.count) << c.text.toStdString();
        // Joining the pieces must give back the input, so splitting may neither drop nor normalize
        // anything.
        EXPECT_EQ(Text::graphemes(c.text).join(QString()), c.text);
    }
}

TEST(Text, ComparesByCanonicalEquivalence)
{
    // One precomposed code point against a letter and a combining accent: different strings, equal
    // once normalized.
    EXPECT_TRUE(Text::canonicallyEqual(QStringLiteral("\u00e9"), QStringLiteral("e\u0301")));
    EXPECT_FALSE(Text::canonicallyEqual(QStringLiteral("e"), QStringLiteral("\u00e9")));
    // Compatibility forms are not canonical equivalents.
    EXPECT_FALSE(Text::canonicallyEqual(QStringLiteral("\ufb01"), QStringLiteral("fi")));
}

TEST(Text, TrimsEachSetItsOwnCharacters)
{
    const QString padded = QStringLiteral("\t \u00a0\n x y \u2028\r\n");
    // The default set takes tabs, no-break spaces, line separators and line ends, but leaves the
    // space between x and y.
    EXPECT_EQ(Text::trimmed(padded), QStringLiteral("x y"));
    // With the horizontal set the trailing newline stays.
    EXPECT_EQ(Text::trimmed(QStringLiteral(" \t x\n"), Text::TrimSet::horizontalWhitespace),
              QStringLiteral("x\n"));
    EXPECT_EQ(Text::trimmed(QStringLiteral("\u0085x\u0085")), QStringLiteral("x"));
    EXPECT_TRUE(Text::isBlank(QStringLiteral(" \n\t")));
    EXPECT_FALSE(Text::isBlank(QStringLiteral(" . ")));
}

TEST(Text, UsesFullCaseMappings)
{
    EXPECT_EQ(Text::upper(QStringLiteral("straße")), QStringLiteral("STRASSE"));
    // A capital sigma ending a word after a letter becomes ς; the one that starts a word in the
    // next check becomes σ.
    EXPECT_EQ(Text::lower(QStringLiteral("ÀΣ")), QStringLiteral("àς")) << "final sigma";
    EXPECT_EQ(Text::lower(QStringLiteral("ΣA")), QStringLiteral("σa"));
    // The full uppercase form of ß is two letters, and both come out as capitals.
    EXPECT_EQ(Text::capitalizedFirst(QStringLiteral("ßx")), QStringLiteral("SSx"));
    EXPECT_EQ(Text::capitalizedFirst(QString()), QString());
}

TEST(Text, ClassifiesCharacters)
{
    EXPECT_TRUE(Text::isLetter(U'é'));
    // This letter lies outside the 16-bit range, so it takes a surrogate pair in a QString and a
    // char32_t here.
    EXPECT_TRUE(Text::isLetter(U'𝔸'));
    EXPECT_FALSE(Text::isLetter(U'1'));
    EXPECT_TRUE(Text::isNumber(U'½'));
    EXPECT_TRUE(Text::isUppercase(U'Ä'));
    EXPECT_TRUE(Text::isLowercase(U'ß'));
    EXPECT_TRUE(Text::isWhitespace(U'\u00a0'));
    EXPECT_FALSE(Text::isHorizontalWhitespace(U'\n'));
    EXPECT_TRUE(Text::isNewline(U'\u2029'));
    EXPECT_TRUE(Text::allLetters(QStringLiteral("Zoë")));
    EXPECT_FALSE(Text::allLetters(QStringLiteral("x2")));
    // An empty string has no letter to fail on, yet counts as false.
    EXPECT_FALSE(Text::allLetters(QString()));
    EXPECT_EQ(Text::firstCodePoint(QStringLiteral("𝔸b")), U'𝔸');
}

} // namespace
