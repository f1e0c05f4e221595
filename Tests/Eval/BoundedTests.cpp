/*
 * Tests a map over a list that runs a limited number of coroutines at a time. Probe supplies the
 * coroutine: it sleeps on a virtual clock for as many seconds as the item's value, logs its start
 * and end, and returns ten times the value. A test starts the map, moves the clock with runFor,
 * then compares the log, the peak of running tasks and the outcome. No real time passes, so the
 * order of events is exact.
 */
#include "Eval/Bounded.h"
#include "Support/AsyncTesting.h"

#include <QStringList>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

// Transforms that sleep on a virtual clock for the item's delay and log starts and ends.
struct Probe
{
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    QStringList log;
    int inFlight = 0;
    int mostInFlight = 0;
    // Items with this delay throw after their sleep. The default of -1 matches no delay used here,
    // so nothing fails unless a test asks for it.
    int failAt = -1;
    int failAlsoAt = -1;

    // The returned lambda keeps a pointer to this Probe, so the Probe has to outlive the tasks
    // made from it.
    auto transform()
    {
        return [this](int delay, CancelToken token) -> QCoro::Task<int> {
            log.append(QStringLiteral("start %1").arg(delay));
            mostInFlight = std::max(mostInFlight, ++inFlight);
            try {
                co_await Async::sleep(delay, token, clock);
            } catch (const Cancelled &) {
                // A cancelled task must also lower the count, or inFlight would not return to 0
                // after a failure.
                --inFlight;
                log.append(QStringLiteral("cancelled %1").arg(delay));
                throw;
            }
            --inFlight;
            log.append(QStringLiteral("end %1").arg(delay));
            if (delay == failAt || delay == failAlsoAt)
                throw std::runtime_error("failed " + std::to_string(delay));
            co_return delay * 10;
        };
    }

    // Moves the clock in half-second steps, so runFor(5) makes ten. Settling after each step lets
    // woken tasks finish and new ones begin their sleep at the right virtual time; one big jump
    // would blur that order.
    void runFor(double seconds)
    {
        for (int i = 0; i < int(seconds * 2); ++i) {
            clock->advance(0.5);
            VirtualClock::settle();
        }
    }
};

TEST(BoundedMap, EmptyListStartsNothing)
{
    Probe probe;
    auto outcome = AsyncTesting::observe(Bounded::map(QList<int> {}, 3, probe.transform()));
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_TRUE(outcome->value->isEmpty());
    EXPECT_TRUE(probe.log.isEmpty());
}

TEST(BoundedMap, KeepsInputOrderAndTheLimit)
{
    Probe probe;
    auto outcome
        = AsyncTesting::observe(Bounded::map(QList<int> {5, 1, 4, 2, 3}, 2, probe.transform()));
    probe.runFor(20);
    ASSERT_TRUE(outcome->succeeded()) << outcome->failureText().toStdString();
    EXPECT_EQ(*outcome->value, (QList<int> {50, 10, 40, 20, 30}));
    EXPECT_EQ(probe.mostInFlight, 2);
    // The third item starts only once one of the first two has ended.
    EXPECT_EQ(probe.log.mid(0, 4), (QStringList {"start 5", "start 1", "end 1", "start 4"}));
}

TEST(BoundedMap, ConcurrencyBelowOneRunsOneAtATime)
{
    for (const qint64 limit : {qint64(0), qint64(-3)}) {
        Probe probe;
        auto outcome
            = AsyncTesting::observe(Bounded::map(QList<int> {2, 1}, limit, probe.transform()));
        probe.runFor(5);
        ASSERT_TRUE(outcome->succeeded());
        EXPECT_EQ(probe.log, (QStringList {"start 2", "end 2", "start 1", "end 1"}));
    }
}

TEST(BoundedMap, ALargeLimitStartsEverythingAtOnce)
{
    Probe probe;
    auto outcome = AsyncTesting::observe(Bounded::map(QList<int> {3, 2, 1}, 10, probe.transform()));
    // Checked before the clock moves: the three tasks start as soon as the map is observed.
    EXPECT_EQ(probe.mostInFlight, 3);
    probe.runFor(5);
    ASSERT_TRUE(outcome->succeeded());
    EXPECT_EQ(*outcome->value, (QList<int> {30, 20, 10}));
}

TEST(BoundedMap, FirstFailureCancelsTheRestAndWaitsForThem)
{
    Probe probe;
    probe.failAt = 3;
    // Item 4 would fail one second after item 3, but it is cancelled at second 3 while still
    // asleep, so its own error is never thrown.
    probe.failAlsoAt = 4;
    auto outcome
        = AsyncTesting::observe(Bounded::map(QList<int> {9, 3, 4, 8}, 3, probe.transform()));
    probe.runFor(20);
    ASSERT_TRUE(outcome->ended);
    EXPECT_EQ(outcome->failureText(), QStringLiteral("failed 3"));
    EXPECT_EQ(probe.inFlight, 0);
    EXPECT_TRUE(probe.log.contains("cancelled 9"));
    EXPECT_TRUE(probe.log.contains("cancelled 4"));
    EXPECT_FALSE(probe.log.contains("start 8"));
}

TEST(BoundedMap, WithOneAtATimeNothingStartsAfterTheFailure)
{
    Probe probe;
    probe.failAt = 2;
    auto outcome = AsyncTesting::observe(Bounded::map(QList<int> {1, 2, 3}, 1, probe.transform()));
    probe.runFor(10);
    ASSERT_TRUE(outcome->ended);
    EXPECT_EQ(outcome->failureText(), QStringLiteral("failed 2"));
    EXPECT_EQ(probe.log, (QStringList {"start 1", "end 1", "start 2", "end 2"}));
}

} // namespace
