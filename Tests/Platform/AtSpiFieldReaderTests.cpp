// Reading a watched field's whole text: an empty answer from a field that would not say how
// long it is, or that said it holds characters, is a call that did not get through (an
// application that does not answer in time can give one without an error), not an emptied
// field.
#include "Platform/AtSpiFieldReader.h"
#include "Support/FakeAccessibleNode.h"

#include <gtest/gtest.h>
#include <ostream>

namespace {

using Outcome = EditFieldReader::FieldText::Outcome;

// Each row pairs what a field answers with what wholeText must make of it. An empty value is an
// answer without characters, while std::nullopt is a read that failed outright.
struct WholeTextCase
{
    const char *name;
    std::optional<QString> value;
    bool countWorks;
    // A length claimed apart from the value, so the two can disagree: 12 beside an empty string
    // must come out unreadable, while 0 beside one confirms that the field was emptied.
    std::optional<int> count;
    Outcome outcome;
    QString text;
    // Stays last and defaulted, since the rows are filled by position and only offScreen sets it.
    bool hidden = false;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WholeTextCase; without it a failure would not name the row in readable form.
void PrintTo(const WholeTextCase &c, std::ostream *out)
{
    *out << c.name;
}

class WholeText : public testing::TestWithParam<WholeTextCase>
{ };

TEST_P(WholeText, TellsAReadFromAFailedOne)
{
    const WholeTextCase &c = GetParam();
    FakeElement element;
    element.role = AccessibleRole::text;
    element.text = true;
    element.value = c.value;
    element.countWorks = c.countWorks;
    element.hidden = c.hidden;
    element.count = c.count;
    const FakeNode node(element);

    const EditFieldReader::FieldText read = AtSpiFieldReader::wholeText(node);

    EXPECT_EQ(read.outcome, c.outcome);
    // Checked for every outcome: tooLong and offScreen hold characters and still must hand back
    // empty text. As std::string, a mismatch prints legibly.
    EXPECT_EQ(read.text.toStdString(), c.text.toStdString());
}

// The tooLong row holds a single character and only claims longestField + 1, so the claimed length
// alone must rule it out. The row names become test names, so they must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Fields, WholeText,
    testing::Values(
        WholeTextCase {"text",
                       QStringLiteral("I met Orsitti."),
                       true,
                       {},
                       Outcome::read,
                       QStringLiteral("I met Orsitti.")},
        WholeTextCase {"textWithoutCount",
                       QStringLiteral("I met Orsitti."),
                       false,
                       {},
                       Outcome::read,
                       QStringLiteral("I met Orsitti.")},
        WholeTextCase {"emptiedField", QString(), true, 0, Outcome::read, QString()},
        WholeTextCase {"emptyWithoutCount", QString(), false, {}, Outcome::unreadable, QString()},
        WholeTextCase {"emptyThoughCounted", QString(), true, 12, Outcome::unreadable, QString()},
        WholeTextCase {"failedRead", std::nullopt, true, 5, Outcome::unreadable, QString()},
        WholeTextCase {"tooLong", QStringLiteral("x"), true, AtSpiFieldReader::longestField + 1,
                       Outcome::tooLong, QString()},
        WholeTextCase {"offScreen",
                       QStringLiteral("I met Orsitti."),
                       true,
                       {},
                       Outcome::gone,
                       QString(),
                       true}),
    [](const testing::TestParamInfo<WholeTextCase> &info) { return info.param.name; });

} // namespace

namespace {

// The characters on each side of the cursor: a selection counts as the cursor, and each side is
// bounded.
TEST(AroundTheCursor, ReadsEachSideOfTheCaretOrTheSelection)
{
    // The last two characters differ from the rest, so keeping the wrong end of the text would
    // show.
    const QString longText = QString(100, QLatin1Char('a')) + QStringLiteral("bc");
    struct Case
    {
        const char *name;
        std::optional<int> caret;
        std::optional<std::pair<int, int>> selection;
        std::optional<QString> before;
        std::optional<QString> after;
    };
    // In the selection row the range 2 to 5 covers "met", which belongs to neither side, and the
    // caret at 4 inside it is ignored. An empty string means nothing stands on that side;
    // std::nullopt, as without a caret, means the side is not known.
    const Case cases[] = {
        {"caretInside", 4, {}, QStringLiteral("I me"), QStringLiteral("t Orsitti.")},
        {"caretAtStart", 0, {}, QString(), QStringLiteral("I met Orsitti.")},
        {"caretAtEnd", 14, {}, QStringLiteral("I met Orsitti."), QString()},
        {"selection", 4, std::pair(2, 5), QStringLiteral("I "), QStringLiteral(" Orsitti.")},
        {"noCaret", {}, {}, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        FakeElement element;
        element.role = AccessibleRole::text;
        element.text = true;
        element.value = QStringLiteral("I met Orsitti.");
        element.caret = c.caret;
        element.selection = c.selection;
        const FakeNode node(element);
        EXPECT_EQ(AtSpiFieldReader::textBeforeCursor(node), c.before) << c.name;
        EXPECT_EQ(AtSpiFieldReader::textAfterCursor(node), c.after) << c.name;
    }

    FakeElement element;
    element.role = AccessibleRole::text;
    element.text = true;
    element.value = longText;
    // The caret stands after all 102 characters, and the text before it is cut to the afterLimit
    // characters nearest to it.
    element.caret = int(longText.size());
    EXPECT_EQ(AtSpiFieldReader::textBeforeCursor(FakeNode(element)),
              longText.right(EditFieldReader::afterLimit));
}

} // namespace
