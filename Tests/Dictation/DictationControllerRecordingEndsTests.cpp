#include "LifecycleFixture.h"

// How a recording ends by itself: at its cap, at the silence watch, or when the microphone
// stops.

using namespace LifecycleTesting;

// --- Caps and the silence watch ---

TEST_F(Lifecycle, HeldRecordingEndsAtItsCapExactlyOnce)
{
    recorder->recordings = {FakeRecorder::speechLike(3.0)};
    send(HotkeyEvent::pressed(dictateMode));
    advance(119.999);
    EXPECT_EQ(state(), "recording(dictate)");
    advance(0.001);
    EXPECT_EQ(state(), "transcribing(dictate)");
    EXPECT_EQ(recorder->stops, 1);
    advance(300);
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_TRUE(finishedNote().contains(QStringLiteral("Stopped at the 2-minute limit.")));
}

TEST_F(Lifecycle, CapOfAnEarlierRecordingDoesNothing)
{
    startHeld();
    advance(10);
    send(HotkeyEvent::escape());
    advance(10);
    startHeld();
    advance(100); // the first cap's time
    EXPECT_EQ(state(), "recording(auto)");
    advance(20);
    EXPECT_EQ(state(), "transcribing(auto)");
    EXPECT_EQ(clock->now(), 140.0);
    EXPECT_TRUE(finishedNote().contains(QStringLiteral("Stopped at the 2-minute limit.")));
}

TEST_F(Lifecycle, HandsFreeCapCountsFromLockedOn)
{
    DictationLimits limits;
    limits.handsFreeSilenceSeconds = 1000; // keep the silence watch out of the way
    rebuild(limits);
    startHeld();
    advance(50);
    send(HotkeyEvent::lockedOn());
    advance(299.999);
    EXPECT_EQ(state(), "recording(auto)");
    advance(0.001);
    EXPECT_EQ(state(), "transcribing(auto)");
    EXPECT_EQ(clock->now(), 350.0);
    EXPECT_TRUE(finishedNote().contains(QStringLiteral("Stopped at the 5-minute limit.")));
}

struct SilenceRow
{
    double speechSeconds; // speech heard first, then silence
    double stopsAt; // seconds after hands-free began
};

class SilenceWatch : public Lifecycle, public ::testing::WithParamInterface<SilenceRow>
{ };

TEST_P(SilenceWatch, EndsAfterThirtySecondsWithoutSpeech)
{
    const SilenceRow row = GetParam();
    send(HotkeyEvent::pressed(autoMode));
    send(HotkeyEvent::lockedOn());
    // The microphone hears one second before each check of the watch.
    double second = 0;
    while (second < row.stopsAt - 1) {
        recorder->hear(second < row.speechSeconds ? FakeRecorder::speechLike(1.0)
                                                  : FakeRecorder::silence(1.0));
        advance(1.0);
        ++second;
        ASSERT_EQ(state(), "recording(auto)") << "at " << second;
    }
    recorder->hear(FakeRecorder::silence(1.0));
    advance(0.999);
    EXPECT_EQ(state(), "recording(auto)");
    advance(0.001);
    if (row.speechSeconds > 0)
        EXPECT_EQ(state(), "transcribing(auto)");
    else // a recording without any speech ends at the speech check
        EXPECT_TRUE(state().startsWith(QStringLiteral("error("))) << state().toStdString();
    EXPECT_EQ(recorder->stops, 1);
    if (row.speechSeconds > 0) {
        const QString note = finishedNote();
        EXPECT_TRUE(note.contains(QStringLiteral("without speech."))) << note.toStdString();
        EXPECT_FALSE(note.contains(QStringLiteral("limit"))) << note.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Handle, SilenceWatch,
                         ::testing::Values(SilenceRow {0, 31}, SilenceRow {5, 35},
                                           SilenceRow {40, 70}));

TEST_F(Lifecycle, SilenceWatchOnlyRunsHandsFree)
{
    recorder->recordings = {FakeRecorder::silence(60)};
    send(HotkeyEvent::pressed(autoMode));
    advance(60);
    EXPECT_EQ(state(), "recording(auto)");
}

// --- A microphone that stops by itself ---

class MicrophoneStops : public ControllerFixture
{
protected:
    // Lets the pipeline end: the destination lookup runs on a worker thread.
    void finish()
    {
        advance(5);
        ASSERT_TRUE(AsyncTesting::runUntil([&] { return workDone(); }));
    }
};

// What was heard before the sound server cut the recording is kept and shown, but never typed as
// if it were the whole dictation; the card and the record say why.
TEST_F(MicrophoneStops, WhatWasHeardIsKeptOnTheClipboardNotTyped)
{
    const QString words = QStringLiteral("see you at the station tomorrow");
    transcriber->script = {words};
    recorder->recordings = {FakeRecorder::speechLike(1.4)};
    send(HotkeyEvent::pressed(autoMode));
    advance(1.2);
    recorder->fail(QStringLiteral("Connection terminated"));
    settle();
    EXPECT_FALSE(recorder->recording);
    EXPECT_EQ(stateLog().value(1), QStringLiteral("transcribing(auto)"));
    // The key's release after the cut changes nothing.
    send(HotkeyEvent::released(autoMode));
    finish();

    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result) << state().toStdString();
    EXPECT_TRUE(inserter->log.isEmpty());
    ASSERT_EQ(inserter->copies.size(), 1);
    EXPECT_EQ(inserter->copies.front(), controller->state().record()->output);
    ASSERT_TRUE(controller->toPlace());
    EXPECT_EQ(controller->toPlace()->reason, Placement::Reason::microphoneStopped);
    const QString note = QStringLiteral("The microphone stopped partway, so only part of what you "
                                        "said was heard. It's on the clipboard, not typed.");
    EXPECT_EQ(controller->state().record()->note, note);
    ASSERT_EQ(history->load().size(), 1);
    EXPECT_EQ(history->load().front().note, note);
    EXPECT_EQ(history->load().front().transcript, words);

    // The next dictation is typed as usual.
    transcriber->script = {words};
    recorder->recordings = {FakeRecorder::speechLike(1.4)};
    send(HotkeyEvent::pressed(autoMode));
    advance(1.5);
    send(HotkeyEvent::released(autoMode));
    finish();
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result)
        << stateLog().join(u' ').toStdString();
    EXPECT_EQ(inserter->log.size(), 1);
    EXPECT_FALSE(controller->state().record()->note);
}

TEST_F(MicrophoneStops, BeforeAnythingWasHeardItSaysSo)
{
    recorder->recordings = {FakeRecorder::speechLike(0.1)};
    send(HotkeyEvent::pressed(autoMode));
    recorder->fail(QStringLiteral("Connection terminated"));
    settle();
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::error);
    EXPECT_TRUE(state().contains(QStringLiteral("microphone stopped"))) << state().toStdString();
    EXPECT_EQ(transcriber->calls, 0);
    EXPECT_TRUE(inserter->copies.isEmpty());
    EXPECT_EQ(muter->restores, 1);
}
