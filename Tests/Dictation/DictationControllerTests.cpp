/*
 * Checks a controller fresh from the fixture through its getters, the log of announced states and
 * a counter on one signal, without carrying a dictation to its end.
 */
#include "Support/ControllerFixture.h"

// The controller's fields, its defaults and the change rule.

class DictationControllerState : public ControllerFixture
{ };

TEST_F(DictationControllerState, NewControllerIsIdleAndEmpty)
{
    EXPECT_EQ(controller->state(), DictationState::idle());
    EXPECT_FALSE(controller->lastRecord());
    EXPECT_FALSE(controller->toPlace());
    EXPECT_FALSE(controller->isHandsFree());
    EXPECT_FALSE(controller->hasQueuedPress());
    EXPECT_EQ(controller->level(), 0.0f);
    EXPECT_EQ(controller->limits().maximumRecordingSeconds, 120);
    EXPECT_EQ(controller->limits().maximumHandsFreeSeconds, 300);
    EXPECT_EQ(controller->limits().handsFreeSilenceSeconds, 30);
    EXPECT_EQ(controller->limits().incrementalPollSeconds, 0.2);
}

TEST_F(DictationControllerState, WaitForWorkReturnsAtOnceWithoutWork)
{
    // No key was sent and no time is advanced, so the outcome must already be settled when the
    // next line reads it.
    const auto outcome = AsyncTesting::observe(controller->waitForWork());
    EXPECT_TRUE(outcome->succeeded());
}

TEST_F(DictationControllerState, EveryAssignmentIsAnnouncedEvenTheSameValue)
{
    int handsFree = 0;
    QObject::connect(controller.get(), &DictationController::isHandsFreeChanged,
                     [&](bool) { ++handsFree; });
    // The controller is idle already, so a setter that skipped equal values would leave the log
    // empty instead of holding two entries.
    controller->previewState(DictationState::idle());
    controller->previewState(DictationState::idle());
    EXPECT_EQ(stateLog(), (QStringList {"idle", "idle"}));
    // A press turns hands-free listening off, though it was off already.
    recorder->recordings = {FakeRecorder::speechLike(1.0)};
    send(HotkeyEvent::pressed(DictationMode::autoDetect));
    EXPECT_EQ(state(), "recording(auto)");
    // This counts signals, not changes: the value stays false, yet the press announces it once.
    EXPECT_EQ(handsFree, 1);
}

TEST_F(DictationControllerState, LevelFollowsTheRecorder)
{
    recorder->start();
    // The recorder is driven directly, so the level must reach the controller without a key press.
    recorder->hear(FakeRecorder::tone(0.1, 0.5f));
    EXPECT_FLOAT_EQ(controller->level(), 0.5f);
}
