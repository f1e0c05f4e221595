/*
 * Drives a dictation controller with hotkey events and checks the state it lands in and what it
 * asks of the recorder, muter, speaker, transcriber and formatter. Two tables hold the short
 * cases: one sends a single event from a prepared state, the other sends a press that must be
 * refused. The single tests after them play longer sequences of holding, tapping and locking,
 * where timing decides the outcome. Time moves only through advance(), so a limit can be tested to
 * the millisecond. Order matters throughout: doubles and settings are prepared before the press,
 * and counts are compared with a value taken just before the step under test.
 */
#include "Insertion/DestinationProfiles.h"
#include "LifecycleFixture.h"
#include "Support/DebugLines.h"
#include "Support/FakeFailure.h"

#include <functional>
#include <utility>

// Hotkey events and the recording lifecycle, on virtual time with the shared doubles.

using namespace LifecycleTesting;

// --- The event table ---

struct EventRow
{
    // Ends up in the name of the generated test, so it must be unique within the table and hold
    // only letters and digits.
    const char *name;
    std::function<void(Lifecycle &)> arrange; // brings the controller into the state
    HotkeyEvent event;
    QString state; // afterwards
    // Compared as plain text with calls(). The counts are cleared after the arrangement, so a
    // press made to reach the state does not show up here.
    QString calls; // made by the event
    // Stands last with a default so that rows can leave it out; a press with false must still
    // record but mute nothing.
    bool muteSetting = true;
};

// The test parameter is an index into rows(), not a row. The range runs to the table's size, so a
// new row becomes a test without further changes.
class EventTable : public Lifecycle, public ::testing::WithParamInterface<int>
{
public:
    static const std::vector<EventRow> &rows();

    // Puts the controller straight into a state that would otherwise need a whole dictation, then
    // lets work posted by the change run. It is public because the free function arranged() calls
    // it.
    void arrangeState(const DictationState &state)
    {
        controller->previewState(state);
        settle();
    }
};

namespace {

// These texts must match the wording and order of calls() exactly, since the comparison is between
// strings.
const QString none = QStringLiteral("start 0, stop 0, mute 0, restore 0, speaker stop 0");
const QString started = QStringLiteral("start 1, stop 0, mute 1, restore 0, speaker stop 1");
const QString stoppedAndRestored
    = QStringLiteral("start 0, stop 1, mute 0, restore 1, speaker stop 0");
// Differs from a normal start only in the last count: a press that has to wait records and mutes
// at once but does not stop the speaker.
const QString queuedStart = QStringLiteral("start 1, stop 0, mute 1, restore 0, speaker stop 0");

void idle(Lifecycle &) { }
// The audio is set before the press. One second is above the 0.3 second minimum, so a release from
// here goes on to transcribing instead of being discarded.
void recording(Lifecycle &t)
{
    t.recorder->recordings = {FakeRecorder::speechLike(1.0)};
    t.controller->handle(HotkeyEvent::pressed(autoMode));
}
void transcribing(Lifecycle &t)
{
    recording(t);
    t.controller->handle(HotkeyEvent::released(autoMode));
}
// Wraps a state as an arrange function, holding its own copy because the table outlives this call.
// The cast is valid only when the fixture passed in really is an EventTable, so these functions
// can't be used in rows of another fixture.
auto arranged(DictationState state)
{
    return [state](Lifecycle &t) { static_cast<EventTable &>(t).arrangeState(state); };
}

} // namespace

// Built on the first call and shared afterwards, so the range, the test names and the test bodies
// all index the same vector.
const std::vector<EventRow> &EventTable::rows()
{
    // As an example, RecordingEscape presses auto, has its counts cleared and then sends Escape:
    // one stop and one restore remain, which is stoppedAndRestored. TranscribingEscape expects no
    // calls, because the recorder was already stopped by the release that belongs to its
    // arrangement.
    static const std::vector<EventRow> table {
        // free states start a recording at once
        {"IdlePressed", idle, HotkeyEvent::pressed(autoMode), "recording(auto)", started},
        {"IdlePressedWithoutMuting", idle, HotkeyEvent::pressed(equationMode),
         "recording(equation)", "start 1, stop 0, mute 0, restore 0, speaker stop 1", false},
        {"ResultPressed", arranged(DictationState::result(someRecord())),
         HotkeyEvent::pressed(dictateMode), "recording(dictate)", started},
        {"ErrorPressed", arranged(DictationState::error("Earlier failure.")),
         HotkeyEvent::pressed(autoMode), "recording(auto)", started},
        {"IdleReleased", idle, HotkeyEvent::released(autoMode), "idle", none},
        {"IdleTapped", idle, HotkeyEvent::tapped(autoMode), "idle", none},
        {"IdleEscape", idle, HotkeyEvent::escape(), "idle", none},
        {"IdleConfirm", idle, HotkeyEvent::confirm(), "idle", none},
        {"IdleLockedOn", idle, HotkeyEvent::lockedOn(), "idle", none},
        {"ErrorEscape", arranged(DictationState::error("Earlier failure.")), HotkeyEvent::escape(),
         "error(\"Earlier failure.\")", none},
        // recording
        {"RecordingReleasedSameMode", recording, HotkeyEvent::released(autoMode),
         "transcribing(auto)", stoppedAndRestored},
        {"RecordingReleasedOtherMode", recording, HotkeyEvent::released(equationMode),
         "recording(auto)", none},
        {"RecordingPressedWithoutTapWait", recording, HotkeyEvent::pressed(autoMode),
         "recording(auto)", none},
        {"RecordingTappedStartsTapWait", recording, HotkeyEvent::tapped(autoMode),
         "recording(auto)", none},
        {"RecordingTappedOtherMode", recording, HotkeyEvent::tapped(dictateMode), "recording(auto)",
         none},
        {"RecordingEscape", recording, HotkeyEvent::escape(), "idle", stoppedAndRestored},
        {"RecordingConfirm", recording, HotkeyEvent::confirm(), "recording(auto)", none},
        {"RecordingLockedOn", recording, HotkeyEvent::lockedOn(), "recording(auto)", none},
        // busy states queue a press with its own background recording
        {"TranscribingPressed", transcribing, HotkeyEvent::pressed(dictateMode),
         "transcribing(auto)", queuedStart},
        {"TranscribingReleased", transcribing, HotkeyEvent::released(autoMode),
         "transcribing(auto)", none},
        {"TranscribingEscape", transcribing, HotkeyEvent::escape(), "idle", none},
        {"FormattingPressed", arranged(DictationState::formatting(autoMode)),
         HotkeyEvent::pressed(autoMode), "formatting(auto)", queuedStart},
        {"FormattingEscape", arranged(DictationState::formatting(autoMode)), HotkeyEvent::escape(),
         "idle", none},
        {"InsertingPressed", arranged(DictationState::inserting()), HotkeyEvent::pressed(autoMode),
         "inserting", queuedStart},
        {"InsertingEscape", arranged(DictationState::inserting()), HotkeyEvent::escape(),
         "inserting", none},
        // confirming: a press keeps the waiting result and records; Return inserts, Escape
        // drops, a key that types keeps it
        {"ConfirmingPressed", arranged(DictationState::confirming(someRecord())),
         HotkeyEvent::pressed(autoMode), "recording(auto)", started},
        {"ConfirmingTypedOn", arranged(DictationState::confirming(someRecord())),
         HotkeyEvent::typedOn(), "result(\"Hello.\")", none},
        {"ConfirmingLockedOn", arranged(DictationState::confirming(someRecord())),
         HotkeyEvent::lockedOn(), "confirming(\"Hello.\")", none},
        {"ConfirmingConfirm", arranged(DictationState::confirming(someRecord())),
         HotkeyEvent::confirm(), "inserting", none},
        {"ConfirmingEscape", arranged(DictationState::confirming(someRecord())),
         HotkeyEvent::escape(), "idle", none},
    };
    return table;
}

TEST_P(EventTable, StateEventSettings)
{
    const EventRow &row = rows()[size_t(GetParam())];
    // The setting goes in before the arrangement, because arranging may press a key and that press
    // already reads it.
    changeSettings([&](TesselSettings &s) { s.muteSpeakersWhileDictating = row.muteSetting; });
    row.arrange(*this);
    // Work left over from the arrangement has to run before the counts are cleared, or it would be
    // charged to the event under test.
    settle();
    resetCounts();

    send(row.event);

    EXPECT_EQ(state(), row.state);
    EXPECT_EQ(calls(), row.calls);
}

INSTANTIATE_TEST_SUITE_P(Handle, EventTable, ::testing::Range(0, int(EventTable::rows().size())),
                         [](const auto &info) {
                             return std::string(EventTable::rows()[size_t(info.param)].name);
                         });

// --- The checks at a key press ---

struct CheckRow
{
    // Besides naming the test, this is compared in RefuseWithMessage to pick out "MicrophoneFails"
    // and "SignInNeeded". Renaming either row changes what that test expects.
    const char *name;
    std::function<void(Lifecycle &)> arrange;
    QString message;
    // A refused press restores nothing it did not mute, except a failed start; the window's
    // checks come once the microphone runs, and give the speakers back.
    int restores;
};

// Each row spoils one condition and then presses the key; the parameter is again an index into
// rows().
class StartChecks : public Lifecycle, public ::testing::WithParamInterface<int>
{
public:
    static const std::vector<CheckRow> &rows()
    {
        static const std::vector<CheckRow> table {
            {"BlockedApp",
             [](Lifecycle &t) {
                 // Takes whichever blocked application comes first and asks for the reason of that
                 // same key, so the row survives changes to the list as long as it is not empty.
                 t.frontmost->bundleIdentifier = DestinationProfiles::blockedApps().keys().first();
             },
             *DestinationProfiles::blockReason(DestinationProfiles::blockedApps().keys().first()),
             1},
            {"PasswordField", [](Lifecycle &t) { t.host->passwordField = true; },
             "Parlo doesn't listen in password fields. Click another field to dictate.", 1},
            {"MicrophoneDenied", [](Lifecycle &t) { t.host->microphoneRefused = true; },
             "Parlo isn't allowed to use the microphone. Turn it on in the desktop's settings, "
             "Privacy, Microphone.",
             0},
            {"SignInNeeded", [](Lifecycle &t) { t.host->needsSignIn = true; },
             "Sign in to Parlo to start dictating.", 0},
            {"SpeechNotReady", [](Lifecycle &t) { t.host->speechIsReady = false; },
             "The speech model is still getting ready. Try again in a moment.", 0},
            // The stand-in recogniser knows only English: in other languages it does not fill in
            // and the refusal says why.
            {"SpeechNotReadyInGerman",
             [](Lifecycle &t) {
                 t.changeSettings([&](TesselSettings &s) { s.language = QStringLiteral("de"); });
                 t.host->speechIsReady = false;
             },
             "The stand-in speech recognition knows only English. Dictation in your language "
             "starts when its speech model is ready.",
             0},
            {"SpeechNotReadyWithDetection",
             [](Lifecycle &t) {
                 // Automatic detection counts as another language here: it gets the same refusal
                 // as German, not the one asking to try again in a moment.
                 t.changeSettings([&](TesselSettings &s) { s.language = QStringLiteral("auto"); });
                 t.host->speechIsReady = false;
             },
             "The stand-in speech recognition knows only English. Dictation in your language "
             "starts when its speech model is ready.",
             0},
            {"MicrophoneFails",
             [](Lifecycle &t) { t.recorder->startFailure = FakeFailure::make("No input source"); },
             "Microphone unavailable: No input source", 1},
        };
        return table;
    }
};

TEST_P(StartChecks, RefuseWithMessage)
{
    const CheckRow &row = rows()[size_t(GetParam())];
    int signInRequests = 0;
    QObject::connect(controller.get(), &DictationController::signInWanted,
                     [&] { ++signInRequests; });
    row.arrange(*this);

    // Created after the arrangement and just before the press, so only lines logged from here on
    // are compared.
    const DebugLines logged("parlo.dictation");
    send(HotkeyEvent::pressed(autoMode));

    EXPECT_EQ(controller->state(), DictationState::error(row.message));
    // A refusal says so in one line (measurements tell it from a lost press); a microphone that
    // fails to start is no refusal.
    const bool refused = QString(row.name) != "MicrophoneFails";
    // The whole list is compared, so a second line for the same refusal fails the test as surely
    // as a missing one.
    EXPECT_EQ(logged.lines(),
              refused ? QStringList {"a press was refused: " + row.message} : QStringList());
    EXPECT_FALSE(recorder->recording);
    // Together with the next check this covers both ways to end unmuted: never muted, with 0
    // restores, or muted and given back, with 1.
    EXPECT_EQ(muter->restores, row.restores);
    EXPECT_FALSE(muter->muted);
    // The request to sign in must come exactly once, and from no other refusal.
    EXPECT_EQ(signInRequests, QString(row.name) == "SignInNeeded" ? 1 : 0);
    // Nothing keeps running for a refused press.
    advance(200);
    // The 200 seconds go past the 120 second cap of a held recording, so a cap timer left by the
    // refused press would have fired by now.
    EXPECT_EQ(controller->state(), DictationState::error(row.message));
}

INSTANTIATE_TEST_SUITE_P(Handle, StartChecks, ::testing::Range(0, int(StartChecks::rows().size())),
                         [](const auto &info) {
                             return std::string(StartChecks::rows()[size_t(info.param)].name);
                         });

// Spoils three conditions at once; the message shows which check ran first. The denied microphone
// wins over both the unready speech model and the password field.
TEST_F(Lifecycle, ChecksRunInOrderFirstFailureWins)
{
    // What the host knows comes before the microphone; what needs the window system after it.
    host->passwordField = true;
    host->microphoneRefused = true;
    host->speechIsReady = false;
    send(HotkeyEvent::pressed(autoMode));
    EXPECT_EQ(controller->state(),
              DictationState::error(DictationController::microphoneDeniedNote()));
    // Refused before the recorder or the muter was touched, so there is nothing to undo.
    EXPECT_EQ(recorder->starts, 0);
    EXPECT_EQ(muter->mutes, 0);
}

TEST_F(Lifecycle, PressStartsEverythingBesideTheRecording)
{
    int edits = 0;
    // The edit has to be in place before the press, because the press is what makes the controller
    // report it.
    editWatcher->setEdit(WatchedEdit {"Helo.", "Hello."});
    QObject::connect(controller.get(), &DictationController::editedInPlace,
                     [&](const QString &original, const QString &now) {
                         EXPECT_EQ(original, "Helo.");
                         EXPECT_EQ(now, "Hello.");
                         ++edits;
                     });
    // Gives the press something to interrupt; without it the check that the speaker is silent
    // would pass by itself.
    speaker->speak("Reading back.");
    startHeld();

    EXPECT_EQ(state(), "recording(auto)");
    EXPECT_FALSE(speaker->speaking);
    EXPECT_EQ(formatter->warmUps, 1);
    EXPECT_EQ(transcriber->warmUps, 1);
    // The focused field is looked up beside the recording.
    EXPECT_TRUE(reach([&] { return edits == 1 && frontmost->lookups == 1; }));
    // The dictation is timed from the press and kept for the application that had the keys.
    advance(1);
    send(HotkeyEvent::released(autoMode));
    const DictationRecord record = finishedRecord();
    EXPECT_EQ(record.appBundleIdentifier, frontmost->bundleIdentifier);
    // Total time less the time after the release leaves the time the key was held: pressed at 0,
    // released at 1, so 1.0.
    EXPECT_EQ(record.totalSeconds - record.afterReleaseSeconds.value_or(0), 1.0);
    // Still one lookup after the dictation has finished: the one made at the press serves to the
    // end.
    EXPECT_EQ(frontmost->lookups, 1);
}

TEST_F(Lifecycle, EachRecordingGetsANewIdentifier)
{
    // The identifier goes with each formatting request.
    for (int i = 0; i < 2; ++i) {
        // One transcript for each round, so that two rounds lead to the two requests checked
        // below.
        transcriber->script.push_back(QStringLiteral("x squared plus one"));
        startHeld();
        send(HotkeyEvent::released(autoMode));
        finishedRecord();
    }
    // Has to stop the test on a mismatch, since front() and back() on an empty container are
    // undefined.
    ASSERT_EQ(formatter->requests.size(), 2u);
    // Without this check an unset first identifier would differ from a set second one, and the
    // comparison below would pass.
    ASSERT_TRUE(formatter->requests.front().dictationID);
    EXPECT_NE(formatter->requests.front().dictationID, formatter->requests.back().dictationID);
}

// --- Held key, taps, double taps ---

TEST_F(Lifecycle, HeldKeyHandsTheRecordingToProcessing)
{
    startHeld();
    recorder->hear(FakeRecorder::speechLike(0.5));
    EXPECT_GT(controller->level(), 0.0f);
    advance(1.5);
    send(HotkeyEvent::released(autoMode));

    EXPECT_EQ(state(), "transcribing(auto)");
    EXPECT_EQ(controller->level(), 0.0f);
    EXPECT_FALSE(recorder->recording);
    EXPECT_EQ(muter->restores, 1);
    // The full log shows that the recording goes straight to transcribing, with no idle state in
    // between.
    EXPECT_EQ(stateLog(), (QStringList {"recording(auto)", "transcribing(auto)"}));
    // Nothing polls the recorder once the key is up.
    const int snapshots = recorder->snapshots;
    advance(1);
    EXPECT_EQ(recorder->snapshots, snapshots);
    // The record counts the audio and the time from the release.
    const DictationRecord record = finishedRecord();
    // The audio length comes from the recorder's samples and the time below from the virtual
    // clock, so the two can fail separately.
    EXPECT_EQ(record.audioSeconds, 1.5);
    // The fallback of -1 makes a missing release time fail: the difference would then be the total
    // plus one.
    EXPECT_EQ(record.totalSeconds - record.afterReleaseSeconds.value_or(-1), 1.5);
}

TEST_F(Lifecycle, RecordingShorterThanMinimumIsDiscarded)
{
    // The clock stands still between press and release in both halves, so the length of the audio
    // decides, not how long the key was down. 0.299 seconds is dropped and exactly 0.3 is kept.
    recorder->recordings = {FakeRecorder::speechLike(0.299)};
    send(HotkeyEvent::pressed(autoMode));
    send(HotkeyEvent::released(autoMode));
    EXPECT_EQ(state(), "idle");
    EXPECT_EQ(transcriber->calls, 0);
    // A discarded recording must still give the speakers back.
    EXPECT_EQ(muter->restores, 1);

    recorder->recordings = {FakeRecorder::speechLike(0.3)};
    send(HotkeyEvent::pressed(autoMode));
    send(HotkeyEvent::released(autoMode));
    EXPECT_EQ(state(), "transcribing(auto)");
}

TEST_F(Lifecycle, LoneTapDropsTheRecordingAfterTheTapWait)
{
    startHeld();
    advance(0.1);
    send(HotkeyEvent::tapped(autoMode));
    // The wait is 0.55 seconds and counts from the tap, not the press: tapped at 0.1, it still
    // runs at 0.649 and ends at 0.65.
    advance(0.549);
    EXPECT_EQ(state(), "recording(auto)");
    advance(0.001);
    EXPECT_EQ(state(), "idle");
    EXPECT_FALSE(recorder->recording);
    EXPECT_EQ(muter->restores, 1);
    // Nothing polls the recorder any more.
    const int snapshots = recorder->snapshots;
    advance(1);
    EXPECT_EQ(recorder->snapshots, snapshots);
}

TEST_F(Lifecycle, DoubleTapTurnsHandsFreeOnAndKeepsTheAudio)
{
    recorder->recordings = {FakeRecorder::speechLike(2.0)};
    send(HotkeyEvent::pressed(autoMode));
    advance(0.1);
    // The tap at 0.1 would drop the recording at 0.65. The second press at 0.3 cancels that, and
    // the later advance to 0.9 proves it.
    send(HotkeyEvent::tapped(autoMode));
    advance(0.2);
    send(HotkeyEvent::pressed(autoMode));
    // The tap wait ended with the second press: its time passes without dropping the audio.
    advance(0.6);
    EXPECT_EQ(state(), "recording(auto)");
    send(HotkeyEvent::lockedOn());
    EXPECT_TRUE(controller->isHandsFree());
    advance(5);
    EXPECT_EQ(state(), "recording(auto)");

    // The next press arrives as a release.
    send(HotkeyEvent::released(autoMode));
    EXPECT_EQ(state(), "transcribing(auto)");
    EXPECT_FALSE(controller->isHandsFree());
    // One start for the whole sequence: the second press carries on the first recording, which is
    // why the audio from the first tap is kept.
    EXPECT_EQ(recorder->starts, 1);
    EXPECT_EQ(finishedRecord().audioSeconds, 2.0);
}

TEST_F(Lifecycle, TapWhileHandsFreeFinishes)
{
    startHeld();
    send(HotkeyEvent::lockedOn());
    // Outside hands-free a tap only starts the tap wait and leaves the state at recording; here it
    // ends the recording at once.
    send(HotkeyEvent::tapped(autoMode));
    EXPECT_EQ(state(), "transcribing(auto)");
}

TEST_F(Lifecycle, OtherKeyDuringTapWaitStartsOver)
{
    startHeld();
    send(HotkeyEvent::tapped(autoMode));
    // A second press in the same mode would continue the recording. One in another mode drops it,
    // passing through idle, and starts a new one, hence two starts and one stop.
    send(HotkeyEvent::pressed(equationMode));
    EXPECT_EQ(state(), "recording(equation)");
    EXPECT_EQ(recorder->starts, 2);
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_EQ(stateLog(), (QStringList {"recording(auto)", "idle", "recording(equation)"}));
    // The first tap wait is gone with its recording.
    advance(1);
    EXPECT_EQ(state(), "recording(equation)");
}

TEST_F(Lifecycle, HandsFreeToggleOfTheOwner)
{
    send(HotkeyEvent::pressed(autoMode));
    // Hands-free follows a plain press here, with no tap before it, so locking on does not depend
    // on a double tap.
    send(HotkeyEvent::lockedOn());
    EXPECT_TRUE(controller->isHandsFree());
    recorder->hear(FakeRecorder::speechLike(1.0));
    send(HotkeyEvent::released(autoMode));
    EXPECT_EQ(state(), "transcribing(auto)");
}

// --- Speakers, incremental transcription, shortcuts ---

TEST_F(Lifecycle, SpeakersRestoredOnlyWhenLeavingRecording)
{
    startHeld();
    EXPECT_EQ(muter->restores, 0);
    // Leaves recording without a release or Escape: the restore hangs on the change of state,
    // whatever caused it, and later changes must not repeat it.
    controller->previewState(DictationState::formatting(autoMode));
    EXPECT_EQ(muter->restores, 1);
    controller->previewState(DictationState::idle());
    controller->previewState(DictationState::error("x"));
    EXPECT_EQ(muter->restores, 1);
}

TEST_F(Lifecycle, IncrementalTranscriptionFollowsTheSetting)
{
    startHeld();
    int before = recorder->snapshots;
    // Snapshots fall at 0.2, 0.4, 0.6, 0.8 and 1.0; the extra 0.01 keeps the fifth clear of
    // rounding.
    advance(1.01);
    EXPECT_EQ(recorder->snapshots - before, 5); // every 0.2 s
    send(HotkeyEvent::escape());
    before = recorder->snapshots;
    advance(1);
    EXPECT_EQ(recorder->snapshots, before);

    // Changed between recordings, so the second start is the one that has to respect it.
    changeSettings([&](TesselSettings &s) { s.transcribeWhileSpeaking = false; });
    startHeld();
    before = recorder->snapshots;
    advance(1.01);
    EXPECT_EQ(recorder->snapshots, before);
    EXPECT_EQ(transcriber->calls, 0);
    EXPECT_EQ(formatter->calls, 0); // nothing formatted ahead
}

TEST_F(Lifecycle, EditLastOnlyWhenFree)
{
    int opened = 0;
    QObject::connect(controller.get(), &DictationController::editLastWanted, [&] { ++opened; });
    send(HotkeyEvent::editLast());
    EXPECT_EQ(opened, 1);
    startHeld();
    send(HotkeyEvent::editLast());
    controller->previewState(DictationState::inserting());
    send(HotkeyEvent::editLast());
    // The count stays at 1: the requests made while recording and while inserting were ignored,
    // not saved for later.
    EXPECT_EQ(opened, 1);
}
