/*
 * Follows a press that arrives while the controller is transcribing or inserting, from its
 * background recording until it is resumed or dropped. Most tests start a dictation, send the
 * second press and then end the busy state by hand with becomeFree(), so the moment of resumption
 * is under the test's control. What happens to the key meanwhile, such as a release or a lock,
 * must take effect on resumption. When a press is dropped, its recording must stop and the
 * speakers must come back, which is why several tests check the queue, the recorder and the muter
 * together.
 */
#include "LifecycleFixture.h"
#include "Support/FakeFailure.h"

// A talk-key press made while Parlo is busy: its recording runs in the background and it goes
// on once Parlo is free.

using namespace LifecycleTesting;

// --- The queued press ---

class QueuedPress : public Lifecycle
{
protected:
    // Sets the next state directly, then settles, because the resumption is posted and does not
    // run inside the change of state. Callers may also pass a state that does not release the
    // queue, such as confirming.
    void becomeFree(const DictationState &free = DictationState::result(someRecord()))
    {
        controller->previewState(free);
        settle();
    }
};

TEST_F(QueuedPress, ReleasedWhileBusyRecordsFromThePressOnceFree)
{
    startTranscribing();
    advance(2);
    // Set just before the second press so that its recording gets this audio. The length of 1.2
    // seconds is also how its record is found among the stored ones below.
    recorder->recordings = {FakeRecorder::speechLike(1.2)};
    send(HotkeyEvent::pressed(dictateMode));
    EXPECT_TRUE(controller->hasQueuedPress());
    EXPECT_TRUE(recorder->recording);
    EXPECT_TRUE(muter->muted);
    advance(1.2);
    send(HotkeyEvent::released(dictateMode));
    EXPECT_EQ(state(), "transcribing(auto)"); // still busy with the first dictation

    // Cleared so that the log holds only the resumption. Recording is followed at once by
    // transcribing, because the key was already released.
    states.clear();
    becomeFree();
    EXPECT_EQ(stateLog(),
              (QStringList {"result(\"Hello.\")", "recording(dictate)", "transcribing(dictate)"}));
    EXPECT_FALSE(controller->hasQueuedPress());
    EXPECT_EQ(recorder->starts, 2); // never started again for the queued press
    EXPECT_FALSE(muter->muted);
    // Its record (the one with the audio heard while busy) is timed from the queued press.
    finishedRecord();
    std::optional<DictationRecord> queued;
    // The first dictation may have left a record too, so the queued one is picked by its audio
    // length and not by position.
    for (const DictationRecord &record : storedRecords())
        if (record.audioSeconds == 1.2)
            queued = record;
    ASSERT_TRUE(queued);
    // Pressed at 2.0, handed on when free at 3.2: it counts from the press, not the resumption.
    EXPECT_NEAR(queued->totalSeconds - queued->afterReleaseSeconds.value_or(0), 1.2, 1e-6);
}

TEST_F(QueuedPress, HeldWhileBusyGoesOnRecordingOnceFree)
{
    startTranscribing();
    recorder->recordings = {FakeRecorder::speechLike(1.0)};
    send(HotkeyEvent::pressed(autoMode));
    // An error frees the controller just as a result does. The key is still down, so the resumed
    // press stays in recording until its release.
    becomeFree(DictationState::error("Earlier failure."));
    EXPECT_EQ(state(), "recording(auto)");
    send(HotkeyEvent::released(autoMode));
    EXPECT_EQ(state(), "transcribing(auto)");
}

// The sound server ends the waiting press's background recording before anything was heard:
// once free, the bar says so rather than end the press without a word.
TEST_F(QueuedPress, AMicrophoneThatStopsWhileThePressWaitsIsSaidOnceFree)
{
    startTranscribing();
    recorder->recordings = {};
    send(HotkeyEvent::pressed(dictateMode));
    ASSERT_TRUE(controller->hasQueuedPress());
    // The failure comes before the release and while the first dictation is still busy, so it must
    // be remembered without disturbing the state shown.
    recorder->fail(QStringLiteral("Connection refused"));
    send(HotkeyEvent::released(dictateMode));
    EXPECT_EQ(state(), "transcribing(auto)");

    becomeFree();
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::error) << state().toStdString();
    EXPECT_TRUE(state().contains(QStringLiteral("microphone stopped"))) << state().toStdString();
    EXPECT_FALSE(controller->hasQueuedPress());
    EXPECT_FALSE(recorder->recording);
    EXPECT_FALSE(muter->muted);
}

TEST_F(QueuedPress, DoubleTapWhileBusyResumesHandsFree)
{
    startTranscribing();
    send(HotkeyEvent::pressed(autoMode));
    send(HotkeyEvent::tapped(autoMode));
    advance(0.2);
    send(HotkeyEvent::pressed(autoMode));
    send(HotkeyEvent::lockedOn());
    // Goes past the 0.55 second wait that the tap began; the second press has to have ended it.
    advance(1);
    EXPECT_TRUE(controller->hasQueuedPress()); // not dropped by the tap wait
    becomeFree(DictationState::idle());
    EXPECT_EQ(state(), "recording(auto)");
    EXPECT_TRUE(controller->isHandsFree());
}

TEST_F(QueuedPress, LoneTapWhileBusyIsDiscarded)
{
    startTranscribing();
    // Leaves out the first dictation's calls, so the text below counts the queued press alone.
    resetCounts();
    send(HotkeyEvent::pressed(autoMode));
    send(HotkeyEvent::tapped(autoMode));
    advance(0.549);
    EXPECT_TRUE(controller->hasQueuedPress());
    advance(0.001);
    EXPECT_FALSE(controller->hasQueuedPress());
    EXPECT_EQ(calls(), "start 1, stop 1, mute 1, restore 1, speaker stop 0");
    // Becoming free must bring nothing back: the result stays and no recording starts.
    becomeFree();
    EXPECT_EQ(state(), "result(\"Hello.\")");
}

TEST_F(QueuedPress, WaitsAtMostTheRecordingCap)
{
    startTranscribing();
    send(HotkeyEvent::pressed(autoMode));
    // The cap is 120 seconds from the press. A held recording is handed to transcribing at its
    // cap, but a press still waiting is dropped.
    advance(119.999);
    EXPECT_TRUE(controller->hasQueuedPress());
    advance(0.001);
    EXPECT_FALSE(controller->hasQueuedPress());
    EXPECT_FALSE(recorder->recording);
    EXPECT_FALSE(muter->muted);
}

TEST_F(QueuedPress, EscapeDropsItAndTheProcessing)
{
    startTranscribing();
    send(HotkeyEvent::pressed(autoMode));
    send(HotkeyEvent::escape());
    EXPECT_FALSE(controller->hasQueuedPress());
    EXPECT_FALSE(recorder->recording);
    EXPECT_FALSE(muter->muted);
    EXPECT_EQ(state(), "idle");
    settle();
    // The recognition already running has to be cancelled as well, not merely have its answer
    // ignored.
    EXPECT_EQ(transcriber->cancelledCalls, 1);
}

TEST_F(QueuedPress, EscapeWhileInsertingDropsOnlyThePress)
{
    controller->previewState(DictationState::inserting());
    send(HotkeyEvent::pressed(autoMode));
    send(HotkeyEvent::escape());
    EXPECT_FALSE(controller->hasQueuedPress());
    // Unlike transcribing, an insertion is not ended by Escape; only the waiting press goes.
    EXPECT_EQ(state(), "inserting");
}

TEST_F(QueuedPress, SecondPressAndOtherKeyLeaveItAlone)
{
    controller->previewState(DictationState::inserting());
    send(HotkeyEvent::pressed(autoMode));
    send(HotkeyEvent::pressed(equationMode));
    send(HotkeyEvent::released(equationMode));
    // Release and tap count only for the mode that is queued. Had this tap been taken for the
    // first press, the tap wait would drop the recording within the second that passes below.
    send(HotkeyEvent::tapped(equationMode));
    EXPECT_EQ(recorder->starts, 1);
    ASSERT_TRUE(controller->hasQueuedPress());
    // Once free, the first press records on in its own mode, neither released nor tapped.
    becomeFree(DictationState::idle());
    EXPECT_EQ(state(), "recording(auto)");
    advance(1);
    EXPECT_EQ(state(), "recording(auto)");
}

TEST_F(QueuedPress, NotResumedWhileConfirming)
{
    startTranscribing();
    recorder->recordings = {FakeRecorder::speechLike(1.0)};
    send(HotkeyEvent::pressed(autoMode));
    send(HotkeyEvent::released(autoMode));
    // Confirming accepts a new press at once, yet does not resume a queued one: that waits until
    // the result on show has been dealt with.
    becomeFree(DictationState::confirming(someRecord()));
    EXPECT_TRUE(controller->hasQueuedPress());
    EXPECT_EQ(state(), "confirming(\"Hello.\")");
    becomeFree(DictationState::idle());
    EXPECT_EQ(state(), "transcribing(auto)");
}

TEST_F(QueuedPress, PressBeforeTheResumptionRunsIsIgnored)
{
    startTranscribing();
    send(HotkeyEvent::pressed(autoMode));
    controller->previewState(DictationState::idle()); // the resumption is posted, not run
    // Handled directly, in the gap between the posted resumption and the settle() that runs it. A
    // third start here would mean two recordings for one queued press.
    controller->handle(HotkeyEvent::pressed(autoMode));
    EXPECT_EQ(recorder->starts, 2);
    EXPECT_EQ(state(), "idle");
    settle();
    EXPECT_EQ(state(), "recording(auto)");
    EXPECT_EQ(recorder->starts, 2);
}

TEST_F(QueuedPress, FailedStartLosesThePressSilently)
{
    startTranscribing();
    // Set only after the first dictation has recorded, so that just the second start fails. No
    // error is shown, because the dictation under way still owns the state.
    recorder->startFailure = FakeFailure::make("No input source");
    send(HotkeyEvent::pressed(autoMode));
    EXPECT_FALSE(controller->hasQueuedPress());
    EXPECT_EQ(state(), "transcribing(auto)");
    EXPECT_FALSE(muter->muted);
}

TEST_F(QueuedPress, ResumedPressThatFailsItsChecksStopsItsRecording)
{
    startTranscribing();
    send(HotkeyEvent::pressed(autoMode));
    // Turned off after the press was queued: the checks have to run at resumption too, and by then
    // there is a background recording to stop and a mute to undo.
    host->speechIsReady = false;
    becomeFree(DictationState::idle());
    EXPECT_EQ(
        controller->state(),
        DictationState::error("The speech model is still getting ready. Try again in a moment."));
    EXPECT_FALSE(recorder->recording);
    EXPECT_FALSE(muter->muted);
    EXPECT_FALSE(controller->hasQueuedPress());
}
