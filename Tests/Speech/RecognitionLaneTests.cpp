/*
 * Checks that a lane lets one task run at a time in order of arrival, and that a cancelled waiter
 * drops out without blocking those behind it.
 */
#include "Speech/RecognitionLane.h"

#include "Support/AsyncTesting.h"

#include <gtest/gtest.h>

using AsyncTesting::observe;

namespace {

// Takes the lane, notes its start, holds the lane for `seconds`, notes its end.
QCoro::Task<> occupy(RecognitionLane &lane, std::shared_ptr<VirtualClock> clock, double seconds,
                     int id, std::vector<int> &log, CancelToken token = {})
{
    // The turn lasts until the coroutine ends, so -id is logged before the next task can start. A
    // cancelled take throws here, before anything is logged.
    const RecognitionLane::Turn turn = co_await lane.take(token);
    log.push_back(id);
    co_await Async::sleep(seconds, {}, clock);
    log.push_back(-id);
}

} // namespace

TEST(RecognitionLane, TurnsRunOneAtATimeInOrderOfArrival)
{
    auto clock = std::make_shared<VirtualClock>();
    RecognitionLane lane;
    std::vector<int> log;
    const auto first = observe(occupy(lane, clock, 1, 1, log));
    const auto second = observe(occupy(lane, clock, 0.5, 2, log));
    const auto third = observe(occupy(lane, clock, 0.1, 3, log));
    // The count includes the task that holds the lane, not just the two waiting.
    EXPECT_EQ(lane.queued(), 3);
    // The turns need 1 + 0.5 + 0.1 = 1.6 s one after another.
    clock->advance(2);
    VirtualClock::settle();
    EXPECT_TRUE(first->succeeded() && second->succeeded() && third->succeeded());
    EXPECT_EQ(log, (std::vector<int> {1, -1, 2, -2, 3, -3}));
    EXPECT_EQ(lane.queued(), 0);
}

TEST(RecognitionLane, ACancelledWaiterLeavesTheQueue)
{
    auto clock = std::make_shared<VirtualClock>();
    RecognitionLane lane;
    std::vector<int> log;
    CancelSource source;
    const auto first = observe(occupy(lane, clock, 1, 1, log));
    const auto second = observe(occupy(lane, clock, 1, 2, log, source.token()));
    const auto third = observe(occupy(lane, clock, 1, 3, log));
    // The first task still holds the lane, so the second fails while waiting, without the clock
    // moving.
    source.cancel();
    VirtualClock::settle();
    EXPECT_TRUE(second->failedWith<Cancelled>());
    clock->advance(3);
    VirtualClock::settle();
    EXPECT_EQ(log, (std::vector<int> {1, -1, 3, -3}));
    EXPECT_TRUE(third->succeeded());
    EXPECT_EQ(lane.queued(), 0);
}
