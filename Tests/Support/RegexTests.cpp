/*
 * Pins down the behaviour callers rely on from Regex: which pattern syntax it accepts, how matches
 * and groups are located, how replacement templates expand, and what happens to a bad pattern. The
 * tests share no state and build their own patterns.
 */
#include "Support/Regex.h"

#include <gtest/gtest.h>

namespace {

TEST(Regex, RunsIcuSyntax)
{
    // Bounded look-behind, Unicode properties and inline case-insensitivity.
    const Regex command(QStringLiteral("(?<!\\b(?:a|the) )\\bnew line\\b"));
    // The word before the phrase is "say", so the look-behind lets it through; in the next case "a
    // " stands right before it and blocks the match.
    EXPECT_TRUE(command.matches(QStringLiteral("say new line now")));
    EXPECT_FALSE(command.matches(QStringLiteral("a new line")));
    EXPECT_TRUE(Regex(QStringLiteral("^\\p{Lu}\\p{Ll}+$")).matches(QStringLiteral("Émile")));
    EXPECT_TRUE(Regex(QStringLiteral("(?i)hello")).matches(QStringLiteral("HeLLo")));
    EXPECT_TRUE(
        Regex(QStringLiteral("hello"), Regex::caseInsensitive).matches(QStringLiteral("HELLO")));
}

TEST(Regex, ReportsRangesAsStringIndices)
{
    // 𝔸 is two UTF-16 units: indices after it count both.
    const QString subject = QStringLiteral("𝔸 x=12, y=7");
    const Regex pair(QStringLiteral("(\\w)=(\\d+)"));
    const QList<RegexMatch> all = pair.allMatches(subject);
    ASSERT_EQ(all.size(), 2);
    // Ranges are start and length: 𝔸 fills 0 and 1, the space is 2, so "x=12" starts at 3 and is 4
    // long.
    EXPECT_EQ(all[0].range(0), (RegexRange {3, 4}));
    EXPECT_EQ(all[0].captured(2), QStringLiteral("12"));
    EXPECT_EQ(all[1].captured(1), QStringLiteral("y"));
    EXPECT_EQ(subject.mid(all[1].range(2).start, all[1].range(2).length), QStringLiteral("7"));

    const auto optionalGroup = Regex(QStringLiteral("a(b)?c")).firstMatch(QStringLiteral("xac"));
    ASSERT_TRUE(optionalGroup);
    // A group that took no part in the match has an invalid range and a null string as its
    // capture.
    EXPECT_FALSE(optionalGroup->range(1).isValid());
    EXPECT_EQ(optionalGroup->captured(1), QString());

    // Index 8 is the space after the comma, so the search skips "x=12" and finds y at 9. Starting
    // at 99, past the 12 units of the subject, gives no match.
    EXPECT_EQ(pair.firstMatch(subject, 8)->captured(1), QStringLiteral("y"));
    EXPECT_FALSE(pair.firstMatch(subject, 99));
}

TEST(Regex, ReplacesWithTemplates)
{
    const Regex swap(QStringLiteral("(\\w+)@(\\w+)"));
    EXPECT_EQ(swap.replaceAll(QStringLiteral("a@b c@d"), QStringLiteral("$2 at $1")),
              QStringLiteral("b at a d at c"));
    // The template is a backslash and a dollar sign, which yields a plain dollar instead of a
    // group reference.
    EXPECT_EQ(Regex(QStringLiteral("x")).replaceAll(QStringLiteral("axb"), QStringLiteral("\\$")),
              QStringLiteral("a$b"));
    EXPECT_TRUE(Regex(QStringLiteral("\\d+")).matchesWhole(QStringLiteral("123")));
    EXPECT_FALSE(Regex(QStringLiteral("\\d+")).matchesWhole(QStringLiteral("123a")));
}

TEST(Regex, ReportsPatternsThatDoNotCompile)
{
    // In turn: an unclosed group, a maximum below its minimum, a look-behind without an upper
    // length, and a reversed range.
    for (const char *bad : {"(unclosed", "a{2,1}", "(?<=a+)b", "[z-a]"}) {
        try {
            Regex r {QString::fromLatin1(bad)};
            ADD_FAILURE() << "compiled: " << bad;
        } catch (const RegexError &e) {
            EXPECT_TRUE(e.description().contains(QString::fromLatin1(bad)));
        }
    }
}

} // namespace
