/*
 * Runs Deadline::within against a VirtualClock, so that limits of many seconds are checked without
 * waiting for them. Each Case of the table says how an operation behaves and what must come out,
 * and when. operation() acts the behaviour out and endTime() moves the clock until the observed
 * outcome has ended. The single tests at the end use the same fixture for a cancelled caller and a
 * void operation. After each fixture test, TearDown checks that no probed coroutine frame is left.
 */
#include "Support/AsyncTesting.h"
#include "Support/Deadline.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>

using namespace AsyncTesting;

namespace {

class OperationFailed : public TesselError
{
public:
    QString description() const override { return QStringLiteral("operation failed"); }
};

enum class Behaviour { succeed, fail, cooperative, ignoresCancellation };

struct Case
{
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    Behaviour behaviour;
    double runs; // seconds the operation takes
    double limit;
    const char *expected; // "value", "Missed", "own"
    // Virtual seconds at which the outcome must end, which is later than the limit if the
    // operation ignores its cancellation.
    double endsAt;
    bool operationCancelled;
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the bytes of
// the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

// The parameters are taken by value because a coroutine keeps them in its frame while suspended;
// references could dangle by then.
QCoro::Task<int> operation(Behaviour behaviour, double seconds, CancelToken token,
                           std::shared_ptr<VirtualClock> clock, std::shared_ptr<bool> sawCancel)
{
    FrameProbe probe;
    switch (behaviour) {
    case Behaviour::fail:
        throw OperationFailed();
    case Behaviour::ignoresCancellation:
        // The empty token lets this sleep run its full time even after the cancellation, which is
        // only noted afterwards.
        co_await Async::sleep(seconds, {}, clock);
        *sawCancel = token.isCancelled();
        co_return 7;
    // succeed and cooperative run the same code; only the times in the table tell them apart.
    default:
        try {
            co_await Async::sleep(seconds, token, clock);
        } catch (const Cancelled &) {
            *sawCancel = true;
            throw;
        }
        co_return 7;
    }
}

class DeadlineWithin : public ::testing::TestWithParam<Case>
{
protected:
    void TearDown() override
    {
        // Lets resumed coroutines run to their end before their frames are counted.
        VirtualClock::settle();
        EXPECT_EQ(FrameProbe::live(), 0) << "a coroutine frame outlived its test";
    }

    // Advances in steps of 0.05 s and gives the virtual time at which `ended` became true.
    double endTime(const std::function<bool()> &ended, int steps = 400)
    {
        VirtualClock::settle();
        // Each target is computed from the step number, so rounding errors do not add up: step 3
        // advances from 0.10 to 0.15. After 400 steps, 20 s, it gives up and returns the time
        // reached.
        for (int step = 1; step <= steps && !ended(); ++step)
            clock->advance(step * 0.05 - clock->now());
        return clock->now();
    }

    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
};

TEST_P(DeadlineWithin, DecidesByWhicheverEndsFirst)
{
    const Case c = GetParam();
    auto sawCancel = std::make_shared<bool>(false);
    auto outcome = observe(Deadline::within(
        c.limit,
        [&, clock = clock, sawCancel](CancelToken token) {
            return operation(c.behaviour, c.runs, token, clock, sawCancel);
        },
        {}, clock));
    const double at = endTime([&] { return outcome->ended; });
    EXPECT_NEAR(at, c.endsAt, 1e-9);
    const std::string expected = c.expected;
    if (expected == "value") {
        EXPECT_EQ(outcome->value, 7);
    } else if (expected == "Missed") {
        EXPECT_TRUE(outcome->failedWith<Deadline::Missed>());
        EXPECT_EQ(outcome->failureText(), QStringLiteral("It took too long."));
    } else {
        EXPECT_TRUE(outcome->failedWith<OperationFailed>());
    }
    EXPECT_EQ(*sawCancel, c.operationCancelled);
    EXPECT_EQ(clock->pendingTimers(), 0) << "the loser is still waiting";
}

constexpr double inf = std::numeric_limits<double>::infinity();

// IgnoresCancellation has a limit of 1 but ends at 5, since the result waits for the operation to
// finish. Zero, negative, infinite and NaN limits are all expected to miss at time 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeadlineWithin,
    ::testing::Values(
        Case {"QuickSuccess", Behaviour::succeed, 0.1, 3, "value", 0.1, false},
        Case {"CooperativeSlow", Behaviour::cooperative, 5, 1, "Missed", 1, true},
        Case {"FailsAtOnce", Behaviour::fail, 0, 1, "own", 0, false},
        Case {"IgnoresCancellation", Behaviour::ignoresCancellation, 5, 1, "Missed", 5, true},
        Case {"ZeroLimit", Behaviour::cooperative, 1, 0, "Missed", 0, true},
        Case {"NegativeLimit", Behaviour::cooperative, 1, -2, "Missed", 0, true},
        Case {"InfiniteLimit", Behaviour::cooperative, 1, inf, "Missed", 0, true},
        Case {"NaNLimit", Behaviour::cooperative, 1, std::nan(""), "Missed", 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

// Lends the clock and the frame check to tests without a parameter, which therefore must not call
// GetParam().
class DeadlineCaller : public DeadlineWithin
{ };

TEST_F(DeadlineCaller, CancelledCallerCancelsBothAndFailsWithCancelled)
{
    CancelSource caller;
    auto sawCancel = std::make_shared<bool>(false);
    auto outcome = observe(Deadline::within(
        10,
        [clock = clock, sawCancel](CancelToken token) {
            return operation(Behaviour::cooperative, 30, token, clock, sawCancel);
        },
        caller.token(), clock));
    // One second is short of both the limit of 10 and the operation's 30, so only the caller's
    // cancel can end the wait.
    clock->advance(1);
    caller.cancel();
    VirtualClock::settle();
    EXPECT_TRUE(outcome->failedWith<Cancelled>());
    EXPECT_TRUE(*sawCancel);
    EXPECT_EQ(clock->pendingTimers(), 0);
}

TEST_F(DeadlineCaller, VoidOperationFinishesInTime)
{
    bool ran = false;
    auto outcome = observe(Deadline::within(
        2,
        [&ran, clock = clock](CancelToken token) -> QCoro::Task<> {
            FrameProbe probe;
            co_await Async::sleep(1, token, clock);
            ran = true;
        },
        {}, clock));
    EXPECT_NEAR(endTime([&] { return outcome->ended; }), 1, 1e-9);
    EXPECT_TRUE(outcome->succeeded());
    EXPECT_TRUE(ran);
}

TEST(DeadlineMissed, Describes)
{
    EXPECT_EQ(Deadline::Missed().description(), QStringLiteral("It took too long."));
}

} // namespace
