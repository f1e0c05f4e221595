// Finding where an inserted text now stands in a field the user may have edited: by the anchors
// before and after the insertion, or by length and word count when nothing followed it.
#include "Learning/EditedRegion.h"

#include <gtest/gtest.h>

namespace {

struct RegionCase
{
    const char *name;
    QString text; // the field now
    QString before;
    QString after;
    QString original;
    std::optional<QString> expected;
};

void PrintTo(const RegionCase &c, std::ostream *os)
{
    *os << c.name;
}

class EditedRegionTable : public ::testing::TestWithParam<RegionCase>
{ };

TEST_P(EditedRegionTable, FindsTheInsertedStretch)
{
    const RegionCase &c = GetParam();
    EXPECT_EQ(EditedRegion::find(c.text, c.before, c.after, c.original), c.expected);
}

const QString tenWords = QStringLiteral("w1 w2 w3 w4 w5 w6 w7 w8 w9 w10");

INSTANTIATE_TEST_SUITE_P(
    Cases, EditedRegionTable,
    ::testing::Values(
        // Anchored on both sides.
        RegionCase {"AtTheStartOfTheField", "Hello big world and more text here", "",
                    " and more text here", "Hello world", "Hello big world"},
        RegionCase {"InTheMiddle", "Dear Sam, the dog sat on the mat. Regards, Ann", "Dear Sam, ",
                    ". Regards, Ann", "the cat sat on the mat", "the dog sat on the mat"},
        RegionCase {"UnchangedAndTrimmed", "Dear Sam,  the cat sat \n. Bye", "Dear Sam,", ". Bye",
                    "the cat sat", "the cat sat"},
        RegionCase {"GrownByTwoWords", "Dear Sam, the big old cat sat. Bye", "Dear Sam, ", ". Bye",
                    "the cat sat", "the big old cat sat"},
        RegionCase {"ShrunkByOneWord", "Dear Sam, the cat sat on mat. Bye", "Dear Sam, ", ". Bye",
                    "the cat sat on the mat", "the cat sat on mat"},
        RegionCase {"OnlyTheLast24CharactersOfBeforeAnchor",
                    "Changed earlier.Here is the final line: the dog sat. End",
                    "Something earlier. Here is the final line: ", ". End", "the cat sat",
                    "the dog sat"},
        RegionCase {"OnlyTheFirst24CharactersOfAfterAnchor",
                    "A: the dog sat and then came the end of it. Changed later", "A: ",
                    " and then came the end of it. Something later", "the cat sat", "the dog sat"},
        // Repeated anchors: the last copy of the text before, the first copy of the text after
        // that follows it.
        RegionCase {"RepeatedBeforeTakesTheLastCopy",
                    "Hi Sam, the cat sat. Bye\nHi Sam, the dog sat. Bye", "Hi Sam, ", ". Bye",
                    "the cat sat", "the dog sat"},
        RegionCase {"AfterIsSearchedFromTheStart", ". Bye now. Hi: the dog sat. Bye now.",
                    "Hi: ", ". Bye now.", "the cat sat", "the dog sat"},
        // Nothing after the insertion: cut by length, then by word count.
        RegionCase {"AtTheEndEdited", "Notes: the dog sat", "Notes: ", "", "the cat sat",
                    "the dog sat"},
        RegionCase {"AtTheEndWithBlankAfter", "Notes: the dog sat  \n", "Notes: ", "  \n",
                    "the cat sat", "the dog sat"},
        RegionCase {"AtTheEndTypingWentOn", "Notes: the cat sat down then I left the room",
                    "Notes: ", "", "the cat sat", "the cat sat"},
        RegionCase {"AtTheEndGrownThenTypingWentOn", "Notes: the big cat sat down", "Notes: ", "",
                    "the cat sat", "the big cat sat"},
        RegionCase {"EqualScoresKeepTheCountNearest", "N: a b c x y z w v", "N: ", "", "a b c d e",
                    "a b c x y"},
        RegionCase {"LengthCutAtFortyExtraCharacters",
                    "N: one two " + QString(45, QLatin1Char('x')) + " three", "N: ", "",
                    "one two three", "one two " + QString(45, QLatin1Char('x'))},
        RegionCase {"AtTheEndOfAnEmptyField", "the cat sat", "", "", "the cat sat", "the cat sat"},
        // Not found, or too far from what was inserted.
        RegionCase {"BeforeMissing", "Dear Ann, the cat sat. Bye", "Dear Sam, ", ". Bye",
                    "the cat sat", std::nullopt},
        RegionCase {"AfterMissing", "Dear Sam, the cat sat. Ciao", "Dear Sam, ", ". Bye",
                    "the cat sat", std::nullopt},
        RegionCase {"AfterOnlyBeforeTheStart", ". Bye Dear Sam, the cat sat", "Dear Sam, ", ". Bye",
                    "the cat sat", std::nullopt},
        RegionCase {"InsertionDeleted", "Dear Sam, . Bye", "Dear Sam, ", ". Bye", "the cat sat",
                    std::nullopt},
        RegionCase {"ThreeWordsMore", "A: the cat sat on the mat. B", "A: ", ". B", "the cat sat",
                    std::nullopt},
        RegionCase {"NoInsertedWordLeft", "A: a dog ran. B", "A: ", ". B", "the cat sat",
                    std::nullopt},
        RegionCase {"SixOfTenWordsKept", "A: w1 w2 w3 w4 w5 w6 x7 x8 x9 x10. B", "A: ", ". B",
                    tenWords, "w1 w2 w3 w4 w5 w6 x7 x8 x9 x10"},
        RegionCase {"FiveOfTenWordsKept", "A: w1 w2 w3 w4 w5 x6 x7 x8 x9 x10. B", "A: ", ". B",
                    tenWords, std::nullopt},
        RegionCase {"AtTheEndTooFewWordsForTheCut", "Notes: ", "Notes: ", "", "the cat sat",
                    std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EditedRegion, CountsCharactersAsGraphemes)
{
    // 24 characters of two code points each anchor as a whole; counted in code units, the
    // anchor would be their last half, found again after the insertion.
    QString accents;
    for (int i = 0; i < 24; ++i)
        accents += QStringLiteral("e\u0301");
    const QString text = accents + QStringLiteral("the dog sat ") + accents.left(24);
    EXPECT_EQ(EditedRegion::find(text, QStringLiteral("x") + accents, QString(),
                                 QStringLiteral("the cat sat")),
              QStringLiteral("the dog sat"));
}

} // namespace
