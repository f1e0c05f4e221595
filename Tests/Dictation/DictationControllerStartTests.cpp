#include "Insertion/DestinationProfiles.h"
#include "Support/ControllerFixture.h"

// The start of a dictation against a window system that answers slowly, on virtual time: the
// microphone never waits for the window look-ups, what they find still refuses a dictation it
// must not take, and a press whose look-up never answers still ends in a record.

namespace {

constexpr auto autoMode = DictationMode::autoDetect;
constexpr quint64 editorWindow = 0x2a00007;
const QString words = QStringLiteral("the derivative of x squared is two x");

} // namespace

class DictationStart : public ControllerFixture
{
protected:
    DictationStart()
    {
        frontmost->window = editorWindow;
        transcriber->script = {words};
        recorder->recordings = {FakeRecorder::speechLike(1.5)};
    }
    ~DictationStart() override { frontmost->letGo(); }

    // Lets the dictation's work end (the destination look-up runs on a worker thread).
    void finish()
    {
        advance(10);
        ASSERT_TRUE(reach([&] { return workDone(); }));
    }
};

TEST_F(DictationStart, TheMicrophoneStartsWhileTheWindowSystemHasNotAnswered)
{
    frontmost->hold();
    send(HotkeyEvent::pressed(autoMode));

    EXPECT_EQ(state(), "recording(auto)");
    EXPECT_TRUE(recorder->recording);
    EXPECT_EQ(muter->mutes, 1);
    EXPECT_EQ(frontmost->heldQuestions, 1);
    // Nothing of the window is known yet, and nothing is guessed (the record below names the
    // application the look-up found, and one whose look-up never answers names none).
    EXPECT_FALSE(controller->targetWindow());

    advance(1.5);
    send(HotkeyEvent::released(autoMode));
    EXPECT_EQ(state(), "transcribing(auto)");
    // The words wait for where they go.
    EXPECT_EQ(transcriber->calls, 0);

    frontmost->letGo();
    settleLookUp();
    EXPECT_EQ(controller->targetWindow(), editorWindow);
    finish();

    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result) << qPrintable(state());
    ASSERT_EQ(inserter->plans.size(), 1);
    const DictationRecords stored = history->load();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.front().transcript, words);
    EXPECT_EQ(stored.front().appBundleIdentifier, frontmost->bundleIdentifier);
    // The whole recording, from the press on.
    EXPECT_DOUBLE_EQ(stored.front().audioSeconds.value_or(0), 1.5);
}

TEST_F(DictationStart, APressWhoseWindowNeverAnswersStillEndsInARecord)
{
    transcriber->delaySeconds = 1;
    frontmost->hold();
    send(HotkeyEvent::pressed(autoMode));
    advance(1.5);
    send(HotkeyEvent::released(autoMode));
    advance(controller->limits().targetWaitSeconds - 0.1);
    EXPECT_EQ(transcriber->calls, 0);
    // At the bound the dictation goes on without the window.
    advance(0.2);
    EXPECT_EQ(transcriber->calls, 1);
    EXPECT_EQ(frontmost->heldQuestions, 1);

    // The late answer changes nothing: the record says no application, as nothing knew one.
    frontmost->letGo();
    finish();
    ASSERT_EQ(controller->state().kind(), DictationState::Kind::result) << qPrintable(state());
    const DictationRecords stored = history->load();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.front().transcript, words);
    EXPECT_FALSE(stored.front().appBundleIdentifier);
    EXPECT_FALSE(controller->targetWindow());
}

// A blocked application or a password field, found once the window system answers, ends the
// dictation with the refusal whether the key is still down or already up: nothing heard is
// recognised, typed or kept, and the microphone and the speakers are given back.
TEST_F(DictationStart, WhatTheLookUpFindsStillRefusesTheDictation)
{
    const QString blocked = DestinationProfiles::blockedApps().keys().first();
    struct Case
    {
        const char *name;
        bool passwordField;
        bool keyUpFirst;
        QString message;
    } cases[] = {
        {"a blocked application, key down", false, false,
         *DestinationProfiles::blockReason(blocked)},
        {"a blocked application, key up", false, true, *DestinationProfiles::blockReason(blocked)},
        {"a password field, key down", true, false, DictationController::passwordFieldNote()},
        {"a password field, key up", true, true, DictationController::passwordFieldNote()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller->dismiss();
        muter->mutes = muter->restores = 0;
        recorder->recordings = {FakeRecorder::speechLike(1.5)};
        frontmost->bundleIdentifier
            = c.passwordField ? QStringLiteral("org.gnome.TextEditor") : blocked;
        host->passwordField = c.passwordField;
        frontmost->hold();
        send(HotkeyEvent::pressed(autoMode));
        ASSERT_TRUE(recorder->recording);
        advance(1.5);
        if (c.keyUpFirst)
            send(HotkeyEvent::released(autoMode));
        frontmost->letGo();
        settleLookUp();
        advance(10);

        EXPECT_EQ(controller->state(), DictationState::error(c.message));
        EXPECT_FALSE(recorder->recording);
        EXPECT_EQ(muter->mutes, 1);
        EXPECT_EQ(muter->restores, 1);
        EXPECT_EQ(transcriber->calls, 0);
        EXPECT_TRUE(inserter->plans.isEmpty());
        EXPECT_TRUE(inserter->copies.isEmpty());
        EXPECT_TRUE(history->load().isEmpty());
        EXPECT_EQ(clock->pendingTimers(), 0);
    }
}
