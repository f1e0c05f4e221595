/*
 * Pins how a `Job` starts, cancels and reports the end of coroutine tasks, and how detached tasks
 * live on without one. Time is a `VirtualClock` that moves only when a test advances it, so sleeps
 * end at exact points. Tasks hold a `FrameProbe`, and the fixture checks after each test that no
 * probed frame is left.
 */
#include "Support/AsyncTesting.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace AsyncTesting;

namespace {

class AsyncJob : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Settling comes before the count, so that work still queued can finish and release its
        // frames.
        VirtualClock::settle();
        EXPECT_EQ(FrameProbe::live(), 0) << "a coroutine frame outlived its test";
    }
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
};

TEST_F(AsyncJob, CancelledWhileSleepingEndsWithoutRunningTheRest)
{
    Job job;
    bool rest = false;
    // The clock is captured as a shared pointer of its own, so the task does not rely on the
    // fixture's member for it.
    job.start([&, clock = clock](CancelToken token) -> QCoro::Task<> {
        FrameProbe probe;
        co_await Async::sleep(5, token, clock);
        rest = true;
    });
    EXPECT_TRUE(job.isRunning());
    auto finished = observe(job.finished());
    clock->advance(1);
    EXPECT_FALSE(finished->ended);

    job.cancel();
    // Cancelling alone is not expected to have ended the task; settling lets the woken coroutine
    // run to its end. The clock stands at 1 of 5 s, so the sleep cannot have ended by itself.
    VirtualClock::settle();
    EXPECT_TRUE(finished->succeeded());
    EXPECT_FALSE(job.isRunning());
    EXPECT_TRUE(job.isCancelled());
    clock->advance(10);
    EXPECT_FALSE(rest);
}

TEST_F(AsyncJob, FinishedWaitsForTaskThatIgnoresCancellation)
{
    Job job;
    job.start([clock = clock](CancelToken) -> QCoro::Task<> {
        FrameProbe probe;
        co_await Async::sleep(3, {}, clock); // does not check its token
    });
    auto finished = observe(job.finished());
    job.cancel();
    // The task ends at 3 s whatever the job was told: at 2.9 s it still counts as running, and the
    // last 0.1 s ends it.
    clock->advance(2.9);
    EXPECT_FALSE(finished->ended);
    EXPECT_TRUE(job.isRunning());
    clock->advance(0.1);
    EXPECT_TRUE(finished->ended);
}

TEST_F(AsyncJob, StartingAgainLeavesTheEarlierTaskRunning)
{
    Job job;
    int ended = 0;
    const auto body = [&ended, clock = clock](CancelToken token) -> QCoro::Task<> {
        FrameProbe probe;
        co_await Async::sleep(1, token, clock);
        ++ended;
    };
    // The second start neither cancels nor replaces the first. Both sleeps end at 1 s, which makes
    // the count 2.
    job.start(body);
    job.start(body);
    clock->advance(1);
    EXPECT_EQ(ended, 2);
}

TEST_F(AsyncJob, GoingAwayCancelsTheTask)
{
    bool rest = false;
    {
        Job job;
        job.start([&, clock = clock](CancelToken token) -> QCoro::Task<> {
            FrameProbe probe;
            co_await Async::sleep(1, token, clock);
            rest = true;
        });
    }
    // The job is gone by now; advancing past the 1 s sleep shows that its task does not carry on.
    clock->advance(2);
    EXPECT_FALSE(rest);
}

TEST_F(AsyncJob, FailureIsDroppedAndFinishedStillEnds)
{
    Job job;
    job.start([clock = clock](CancelToken token) -> QCoro::Task<> {
        FrameProbe probe;
        co_await Async::sleep(1, token, clock);
        throw std::runtime_error("boom");
    });
    auto finished = observe(job.finished());
    clock->advance(1);
    // `finished` reports only that the task is over, so the exception does not reach whoever waits
    // on it.
    EXPECT_TRUE(finished->succeeded());
    EXPECT_FALSE(job.isRunning());
}

TEST_F(AsyncJob, IdleJobIsFinishedAtOnce)
{
    Job job;
    EXPECT_FALSE(job.isRunning());
    // No clock step or settling comes before this check, so the wait has to end at once.
    EXPECT_TRUE(observe(job.finished())->succeeded());
}

TEST_F(AsyncJob, DetachedTaskKeepsItsCapturesAndSwallowsFailure)
{
    auto seen = std::make_shared<QString>();
    // `detach` is handed a temporary lambda, so the closure must be kept alive for as long as its
    // coroutine is suspended, or `seen` and `text` would dangle.
    Async::detach([seen, text = QStringLiteral("kept"), clock = clock]() -> QCoro::Task<> {
        FrameProbe probe;
        co_await Async::sleep(1, {}, clock);
        *seen = text; // captures are alive after the suspension
        throw std::runtime_error("dropped");
    });
    Async::detach(Async::sleep(1, {}, clock));
    // One timer belongs to the lambda's sleep and one to the bare sleep task, so both have started
    // without anyone awaiting them.
    EXPECT_EQ(clock->pendingTimers(), 2);
    clock->advance(1);
    EXPECT_EQ(*seen, QStringLiteral("kept"));
    EXPECT_EQ(clock->pendingTimers(), 0);
}

} // namespace
