/*
 * Checks how a text is cut into pieces under a length limit and how the pieces' results are merged
 * into one. The first tests feed strings to pieces(), which gives nullopt when no cut is needed
 * and otherwise the pieces in order. The later ones build FormatResult values with result() and
 * pass them to joined(), checking how text, segments, status, times and call counts combine.
 */
#include "Formatting/FormatPieces.h"
#include "Support/Text.h"

#include <gtest/gtest.h>

namespace {

QString repeated(const QString &unit, int count)
{
    return unit.repeated(count);
}

TEST(FormatPieces, CutsOnlyTextsLongerThanTheLimit)
{
    const QString sentence = QStringLiteral("Aaaa bbbb. "); // 11 characters
    // Four sentences are 44 characters, trimming drops the last space, and the six added
    // characters bring the text to exactly 49.
    const QString exact = Text::trimmed(repeated(sentence, 4)) + QStringLiteral(" xxxxx");
    ASSERT_EQ(exact.size(), 49);
    EXPECT_EQ(FormatPieces::pieces(exact, 49), std::nullopt);
    // The added whitespace makes 52 characters, yet nothing is cut, so the length that counts is
    // that of the trimmed text.
    EXPECT_EQ(FormatPieces::pieces(QStringLiteral("  ") + exact + QStringLiteral("\n"), 49),
              std::nullopt);
    // A limit of 0 turns cutting off.
    EXPECT_EQ(FormatPieces::pieces(exact, 0), std::nullopt);
    const auto cut = FormatPieces::pieces(exact + QLatin1Char('x'), 49);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->join(QLatin1Char(' ')), exact + QLatin1Char('x'));
}

TEST(FormatPieces, GathersWholeSentencesUpToTheLimit)
{
    // "One two." (8) and the second sentence (19) would take 28 with their space, so they part at
    // a limit of 20. The point in 2.5 ends no sentence, while 。 does so without a following space.
    const auto cut = FormatPieces::pieces(
        QStringLiteral("One two. Version 2.5 is out! Three? 四五。六七。"), 20);
    ASSERT_TRUE(cut);
    EXPECT_EQ(*cut,
              (QStringList {QStringLiteral("One two."), QStringLiteral("Version 2.5 is out!"),
                            QStringLiteral("Three? 四五。六七。")}));
}

TEST(FormatPieces, ForcesCutsInLongSentences)
{
    const auto solid = FormatPieces::pieces(repeated(QStringLiteral("a"), 4000), 1500);
    ASSERT_TRUE(solid);
    ASSERT_EQ(solid->size(), 3);
    EXPECT_EQ((*solid)[0].size(), 1500);
    EXPECT_EQ((*solid)[1].size(), 1500);
    EXPECT_EQ((*solid)[2].size(), 1000);

    // With spaces, each forced cut falls before the last space within the limit.
    const auto spaced = FormatPieces::pieces(QStringLiteral("aaa bbb ccc ddd"), 9);
    ASSERT_TRUE(spaced);
    // The first nine characters are "aaa bbb c", so the cut goes back to the space after bbb; the
    // remaining seven fit.
    EXPECT_EQ(*spaced, (QStringList {QStringLiteral("aaa bbb"), QStringLiteral("ccc ddd")}));
}

TEST(FormatPieces, CountsUserPerceivedCharacters)
{
    // Each "é" is two code units but one character.
    const QString text = repeated(QStringLiteral("e\u0301"), 10);
    EXPECT_EQ(FormatPieces::pieces(text, 10), std::nullopt);
    EXPECT_EQ(FormatPieces::pieces(text, 5)->size(), 2);
}

FormatResult result(const QString &text, FormatResult::Status status, double latency,
                    std::optional<double> attempt, std::optional<QString> problem = {})
{
    FormatResult r;
    r.text = text;
    r.segments = {Segment::text(text)};
    r.status = status;
    r.latencySeconds = latency;
    r.attemptSeconds = attempt;
    r.problem = std::move(problem);
    // Two calls stand for a first answer plus a repair, so the sum in the joined result shows
    // which statuses went in.
    r.llmCalls = status == FormatResult::Status::ok ? 1 : 2;
    r.resolvedMode = DictationMode::equation;
    return r;
}

TEST(FormatPieces, JoinsResultsWithSpacesExceptBetweenCJK)
{
    using S = FormatResult::Status;
    FormatResult withMath = result(QStringLiteral("$x$."), S::ok, 2, 1);
    withMath.spans = {QStringLiteral("x")};
    withMath.hasMath = true;
    const FormatResult joined = FormatPieces::joined(
        {result(QStringLiteral("One."), S::ok, 1, 0.5), withMath,
         result(QStringLiteral("四。"), S::repaired, 3, std::nullopt, QStringLiteral("p1")),
         result(QStringLiteral("五。"), S::fellBack, 0.2, 0.1, QStringLiteral("p2")),
         result(QString(), S::ok, 0, 0)});
    // The empty last result still gets its separating space, hence the space at the end.
    EXPECT_EQ(joined.text, QStringLiteral("One. $x$. 四。五。 "));
    // Five results plus three separators, as none stands between the two Chinese sentences.
    EXPECT_EQ(joined.segments.size(), 8);
    EXPECT_EQ(joined.segments[1], Segment::text(QStringLiteral(" ")));
    EXPECT_EQ(joined.spans, QStringList {QStringLiteral("x")});
    EXPECT_TRUE(joined.hasMath);
    // A mix of ok, repaired and fellBack counts as repaired, and the first problem met is the one
    // kept.
    EXPECT_EQ(joined.status, S::repaired);
    EXPECT_EQ(joined.problem, QStringLiteral("p1"));
    EXPECT_EQ(joined.llmCalls, 7);
    // The pieces run side by side, so the longest latency counts, not the sum of 6.2.
    EXPECT_EQ(joined.latencySeconds, 3);
    EXPECT_EQ(joined.attemptSeconds, std::nullopt);
    // Every piece says equation here, so dictate shows that the joined mode is not copied from the
    // pieces.
    EXPECT_EQ(joined.resolvedMode, DictationMode::dictate);
}

TEST(FormatPieces, JoinedStatusAndTimes)
{
    using S = FormatResult::Status;
    const FormatResult allOk = FormatPieces::joined(
        {result(QStringLiteral("a"), S::ok, 1, 0.5), result(QStringLiteral("b"), S::ok, 2, 1.5)});
    EXPECT_EQ(allOk.status, S::ok);
    EXPECT_EQ(allOk.attemptSeconds, 1.5);
    const FormatResult allFellBack
        = FormatPieces::joined({result(QStringLiteral("a"), S::fellBack, 0, 0),
                                result(QStringLiteral("b"), S::fellBack, 0, 0)});
    EXPECT_EQ(allFellBack.status, S::fellBack);
    // Joining nothing gives a fallen-back result with empty text instead of failing.
    const FormatResult empty = FormatPieces::joined({});
    EXPECT_EQ(empty.status, S::fellBack);
    EXPECT_EQ(empty.text, QString());
    EXPECT_EQ(empty.attemptSeconds, std::nullopt);
}

} // namespace
