/*
 * Checks the fake text inserter, which writes each plan it is given as one line of a log and then
 * finishes, fails or is cancelled. Delays run on a virtual clock, so a test moves time forward
 * itself and can look at the insertion while it is still waiting. Counters for finished, cancelled
 * and waiting insertions show how each one ended.
 */
#include "Support/AsyncTesting.h"
#include "Support/FakeFailure.h"
#include "Support/FakeTextInserter.h"

#include <gtest/gtest.h>

using namespace AsyncTesting;

namespace {

class FakeTextInserterTest : public ::testing::Test
{
protected:
    // Runs before the members are destroyed, so whatever settle() still lets run finds the clock
    // and the inserter alive.
    void TearDown() override { VirtualClock::settle(); }
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    // Has to be declared after the clock, because members are initialised in order of declaration
    // and this one uses it.
    FakeTextInserter inserter {clock};
};

} // namespace

TEST_F(FakeTextInserterTest, WritesEachPlanAsOneLine)
{
    InsertionPlan mixed;
    mixed.steps = {InsertionStep::paste(QStringLiteral("Let ")),
                   InsertionStep::keys({KeyAction::text(QStringLiteral("x")),
                                        KeyAction::chord(SpecialKey::enter, {KeyModifier::shift})}),
                   InsertionStep::pasteImage(QStringLiteral("x^2"), true),
                   InsertionStep::pasteImage(QStringLiteral("y"), false)};
    mixed.restoresClipboard = false;

    observe(inserter.insert(InsertionPlan::pasting(QStringLiteral("Hello.")), {}));
    observe(inserter.insert(mixed, {}));

    // Steps are joined with " + ", and the clipboard note appears only for the plan that does not
    // restore it.
    EXPECT_EQ(inserter.log,
              (QStringList {QStringLiteral("paste(\"Hello.\")"),
                            QStringLiteral("paste(\"Let \") + keys(text(\"x\"), chord(enter, "
                                           "[shift])) + image(\"x^2\", display) + image(\"y\") "
                                           "[keeps clipboard]")}));
    EXPECT_EQ(inserter.plans.size(), 2);
    EXPECT_EQ(inserter.finished, 2);
}

TEST_F(FakeTextInserterTest, WaitsOnTheClockThenFailsAsScripted)
{
    inserter.delaySeconds = 0.5;
    // One entry is used up per insertion. A null entry means success, and so does a list that has
    // run out, as the third insertion shows.
    inserter.failures = {FakeFailure::make(QStringLiteral("no focus")), nullptr};

    auto first = observe(inserter.insert(InsertionPlan::pasting(QStringLiteral("a")), {}));
    EXPECT_FALSE(first->ended);
    EXPECT_EQ(inserter.inFlight, 1);
    clock->advance(0.5);
    ASSERT_TRUE(first->ended);
    EXPECT_EQ(first->failureText(), QStringLiteral("no focus"));

    auto second = observe(inserter.insert(InsertionPlan::pasting(QStringLiteral("b")), {}));
    clock->advance(0.5);
    EXPECT_TRUE(second->succeeded());
    auto third = observe(inserter.insert(InsertionPlan::pasting(QStringLiteral("c")), {}));
    clock->advance(0.5);
    EXPECT_TRUE(third->succeeded());
    // Three insertions were made, but the failed one does not count as finished.
    EXPECT_EQ(inserter.finished, 2);
    EXPECT_EQ(inserter.inFlight, 0);
}

TEST_F(FakeTextInserterTest, CancellingEndsTheWait)
{
    inserter.delaySeconds = 1;
    CancelSource source;
    auto outcome
        = observe(inserter.insert(InsertionPlan::pasting(QStringLiteral("a")), source.token()));
    // The clock is never advanced here, so the end can come only from cancelling and not from the
    // one-second delay.
    source.cancel();
    VirtualClock::settle();
    ASSERT_TRUE(outcome->ended);
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_EQ(inserter.cancelled, 1);
    EXPECT_EQ(inserter.finished, 0);
    EXPECT_EQ(inserter.log.size(), 1); // it was asked, even though it never finished
}
