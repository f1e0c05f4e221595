/*
 * Checks the limiter that holds back calls to a model once too many have started within the last
 * sixty seconds. Each test starts calls through the fixture, moves a virtual clock by hand and
 * looks at which calls have ended, so no real time passes. The limiter and the tests share that
 * clock, and a waiting call gets on only when a test advances it.
 */
#include "LLM/RateLimiter.h"
#include "Support/AsyncTesting.h"

#include <gtest/gtest.h>

using namespace AsyncTesting;

namespace {

class RateLimiterTest : public ::testing::Test
{
protected:
    // A timer left here means a call is still waiting, so each test has to advance the clock far
    // enough for its waiting calls to finish.
    void TearDown() override
    {
        VirtualClock::settle();
        EXPECT_EQ(clock->pendingTimers(), 0);
    }
    // Starts a call without waiting for it. If there is room, the outcome has already ended on
    // return; otherwise it ends during a later advance.
    std::shared_ptr<Outcome<void>> acquire(const QString &model)
    {
        return observe(limiter->acquire(model));
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<RateLimiter> limiter = std::make_shared<RateLimiter>(
        RateLimiter::Limits {{QStringLiteral("two"), 2}, {QStringLiteral("none"), 0}}, clock);
};

TEST_F(RateLimiterTest, ThirdCallWaitsUntilTheOldestDateLeavesTheWindow)
{
    EXPECT_TRUE(acquire(QStringLiteral("two"))->ended);
    clock->advance(10);
    EXPECT_TRUE(acquire(QStringLiteral("two"))->ended);
    clock->advance(10);
    auto third = acquire(QStringLiteral("two"));
    EXPECT_FALSE(third->ended);
    // The clock now stands at 60.04. The first date, 0, is already older than sixty seconds, but
    // the waiting call wakes a little later, at 60.05.
    clock->advance(40.04);
    EXPECT_FALSE(third->ended);
    clock->advance(0.01);
    EXPECT_TRUE(third->ended);
    EXPECT_DOUBLE_EQ(clock->now(), 60.05);
    const auto history = limiter->history(QStringLiteral("two"));
    // The date 0 has been dropped, and the third call is entered with the time it got in, not the
    // time it asked.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_DOUBLE_EQ(history[0], 10);
    EXPECT_DOUBLE_EQ(history[1], 60.05);
}

TEST_F(RateLimiterTest, ModelsDoNotWaitForEachOther)
{
    for (int i = 0; i < 2; ++i)
        acquire(QStringLiteral("two"));
    EXPECT_FALSE(acquire(QStringLiteral("two"))->ended);
    EXPECT_TRUE(acquire(QStringLiteral("other"))->ended);
    // Lets the waiting third call in, as TearDown accepts no pending timer.
    clock->advance(61);
}

TEST_F(RateLimiterTest, LimitsByModel)
{
    struct Row
    {
        QString model;
        int allowed;
    };
    // A model without an entry gets five calls, and a limit of zero still lets one call through
    // instead of blocking for good.
    for (const Row &row : {Row {QStringLiteral("unlisted"), 5}, Row {QStringLiteral("none"), 1},
                           Row {QStringLiteral("two"), 2}}) {
        int immediate = 0;
        std::vector<std::shared_ptr<Outcome<void>>> calls;
        for (int i = 0; i < 8; ++i) {
            calls.push_back(acquire(row.model));
            immediate += calls.back()->ended ? 1 : 0;
        }
        EXPECT_EQ(immediate, row.allowed) << row.model.toStdString();
        // The waiting callers get in over the next minutes, never more than the limit at once.
        for (int minute = 0; minute < 10; ++minute) {
            // One window plus the 0.05 seconds a waiting call adds. The slowest row, "none", has
            // seven of its eight calls waiting and lets in one a round, so ten rounds are enough.
            clock->advance(60.05);
            EXPECT_LE(qsizetype(limiter->history(row.model).size()), row.allowed);
        }
        for (const auto &call : calls)
            EXPECT_TRUE(call->ended);
    }
}

TEST_F(RateLimiterTest, DateExactlySixtySecondsOldNoLongerCounts)
{
    acquire(QStringLiteral("none"));
    // The edge of the window: at exactly 60 the date 0 has expired, and a new caller gets in at
    // once.
    clock->advance(60);
    EXPECT_TRUE(acquire(QStringLiteral("none"))->ended);
}

TEST(RateLimiterDefaults, SharedLimiterUsesTheDefaultLimits)
{
    const auto &limits = RateLimiter::defaultLimits();
    EXPECT_EQ(limits.size(), 2u);
    EXPECT_EQ(limits.at(QStringLiteral("gemini-3.5-flash-lite")), 14);
    EXPECT_EQ(limits.at(QStringLiteral("gemini-3.8-flash")), 5);
    // Two limiters would keep separate histories and together exceed a model's limit.
    EXPECT_EQ(RateLimiter::shared(), RateLimiter::shared());
}

} // namespace
