/*
 * Checks how one transcriber chooses between a primary and an optional substitute. A readiness
 * check decides: true sends the audio to the primary, false to the substitute, and with no
 * substitute the call fails. Two fakes on a shared virtual clock answer "whisper" and "system", so
 * the returned text shows who served the call. Tests flip the shared flag, set or clear the
 * substitute, then read the outcome and the fakes' call counts.
 */
#include "Speech/StandInTranscriber.h"

#include "Support/AsyncTesting.h"
#include "Support/FakeTranscriber.h"

#include <gtest/gtest.h>
#include <limits>

using AsyncTesting::observe;

namespace {

struct StandInFixture : ::testing::Test
{
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<FakeTranscriber> primary = std::make_shared<FakeTranscriber>(clock);
    std::shared_ptr<FakeTranscriber> substitute = std::make_shared<FakeTranscriber>(clock);
    std::shared_ptr<bool> ready = std::make_shared<bool>(false);
    std::shared_ptr<int> readinessChecks = std::make_shared<int>(0);
    // Declared after the members its initialiser copies, because members are built in declaration
    // order. The lambda shares the flag and counter by pointer, so a test can change readiness
    // after construction.
    StandInTranscriber standIn {primary, [ready = ready, checks = readinessChecks]() {
                                    ++*checks;
                                    // The flag is read when the check is called and passed as a
                                    // parameter. A coroutine keeps its parameters in its own
                                    // frame, while captures would die with the temporary lambda.
                                    return [](bool answer) -> QCoro::Task<bool> {
                                        co_return answer;
                                    }(*ready);
                                }};

    StandInFixture()
    {
        primary->answer = [](const std::vector<float> &) { return QStringLiteral("whisper"); };
        substitute->answer = [](const std::vector<float> &) { return QStringLiteral("system"); };
    }

    std::shared_ptr<AsyncTesting::Outcome<QString>> transcribe()
    {
        return observe(standIn.transcribe(std::vector<float>(8000, 0.1f), {}));
    }
    bool usingStandIn()
    {
        auto outcome = observe(standIn.usingStandIn());
        EXPECT_TRUE(outcome->succeeded());
        // A failed query reads as false, after the expectation above has recorded it.
        return outcome->value.value_or(false);
    }
};

} // namespace

TEST_F(StandInFixture, ReadyPrimaryTranscribesAndIsWarmed)
{
    *ready = true;
    standIn.setStandIn(substitute);
    EXPECT_EQ(transcribe()->value, QStringLiteral("whisper"));
    EXPECT_EQ(substitute->calls, 0);
    EXPECT_FALSE(usingStandIn());
    observe(standIn.warmUp());
    EXPECT_EQ(primary->warmUps, 1);
}

TEST_F(StandInFixture, SubstituteAnswersWhilePrimaryIsNotReady)
{
    standIn.setStandIn(substitute);
    EXPECT_TRUE(usingStandIn());
    EXPECT_EQ(transcribe()->value, QStringLiteral("system"));
    EXPECT_EQ(primary->calls, 0);
    EXPECT_EQ(substitute->received.at(0).size(), 8000u);
    observe(standIn.warmUp());
    // Warming up while the primary is not ready reaches neither transcriber.
    EXPECT_EQ(primary->warmUps, 0);
    EXPECT_EQ(substitute->warmUps, 0);
}

TEST_F(StandInFixture, NeitherReadyFailsWithModelStillLoading)
{
    EXPECT_FALSE(usingStandIn());
    const auto outcome = transcribe();
    ASSERT_TRUE(outcome->ended);
    EXPECT_TRUE(outcome->failedWith<TranscriberError>());
    EXPECT_EQ(outcome->failureText(),
              QStringLiteral("The speech model is still getting ready. Try again in a moment."));
    // Removing the substitute again gives the same.
    standIn.setStandIn(substitute);
    standIn.setStandIn(nullptr);
    EXPECT_TRUE(transcribe()->failedWith<TranscriberError>());
}

TEST_F(StandInFixture, ALoadThatNeverFinishesHoldsNothingUp)
{
    // The primary is stuck loading: its own (implicit) load never ends.
    primary->delaySeconds = std::numeric_limits<double>::infinity();
    // This call goes straight to the primary, so it adds one to its call count and nothing to the
    // readiness checks.
    const auto stuck = observe(primary->transcribe(std::vector<float>(8000), {}));
    standIn.setStandIn(substitute);
    const auto outcome = transcribe();
    // The clock is not advanced, so the answer cannot depend on the stuck primary.
    ASSERT_TRUE(outcome->ended);
    EXPECT_EQ(outcome->value, QStringLiteral("system"));
    EXPECT_FALSE(stuck->ended);
    EXPECT_EQ(primary->calls, 1);
    EXPECT_EQ(*readinessChecks, 1);
}

TEST_F(StandInFixture, ReadinessIsAskedOncePerCall)
{
    // The delay keeps the first call open on the virtual clock while the flag and the substitute
    // change.
    substitute->delaySeconds = 1;
    standIn.setStandIn(substitute);
    const auto first = transcribe();
    // The primary becomes ready and the substitute is cleared while it transcribes: the call
    // that picked it finishes with it.
    *ready = true;
    standIn.setStandIn(nullptr);
    clock->advance(1);
    VirtualClock::settle();
    EXPECT_EQ(first->value, QStringLiteral("system"));
    // The second call asks again and gets true; with the substitute cleared, only the primary can
    // answer.
    EXPECT_EQ(transcribe()->value, QStringLiteral("whisper"));
}

TEST_F(StandInFixture, FailuresPassThroughUnchanged)
{
    *ready = true;
    standIn.setStandIn(substitute);
    primary->script.push_back(TranscriberError::audioTooShort(0.2));
    const auto outcome = transcribe();
    ASSERT_TRUE(outcome->failedWith<TranscriberError>());
    EXPECT_EQ(outcome->failureText(), QStringLiteral("Recording too short (0.20 s)."));
    // An error from a ready primary is not retried on the substitute.
    EXPECT_EQ(substitute->calls, 0);
}
