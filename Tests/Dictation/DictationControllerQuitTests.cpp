#include "Support/ControllerFixture.h"

#include "Formatting/PlainProse.h"

// Quitting while a dictation is still heard or recognised: the recording ends, the recogniser
// gets the quit's time, and the dictation is kept (or typed) rather than lost.

namespace {

constexpr DictationMode autoMode = DictationMode::autoDetect;
const QString words = QStringLiteral("ship the parcel on monday");
constexpr double quitSeconds = 0.4;

} // namespace

class DictationControllerQuit : public ControllerFixture
{
protected:
    DictationControllerQuit()
    {
        // The formatter holds its answer: the words can only be kept, not typed.
        formatter->delaySeconds = 60;
        changeSettings([](TesselSettings &s) { s.instantPlainProse = false; });
        transcriber->answer = [](const std::vector<float> &) { return words; };
    }

    // A held talk key with `seconds` of speech heard so far.
    void startHeld(double seconds = 1.0)
    {
        recorder->recordings = {FakeRecorder::speechLike(seconds)};
        send(HotkeyEvent::pressed(autoMode));
        ASSERT_EQ(state(), QStringLiteral("recording(auto)"));
    }

    std::shared_ptr<AsyncTesting::Outcome<std::optional<DictationRecord>>> quit()
    {
        auto outcome = AsyncTesting::observe(controller->finishAtQuit(quitSeconds));
        settle();
        return outcome;
    }

    DictationRecords stored() const { return storedRecords(); }
};

// The key is still down at quit: the recording ends, is recognised within the quit's time and kept
// with its words in the history and on the clipboard; nothing is typed, even later.
TEST_F(DictationControllerQuit, ARecordingAtQuitIsRecognisedAndKept)
{
    transcriber->delaySeconds = 0.3;
    startHeld(1.5);

    const auto outcome = quit();
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_FALSE(recorder->recording);
    EXPECT_FALSE(outcome->ended);
    // Kept as soon as the words are known: formatting is not waited for.
    advance(0.3);

    ASSERT_TRUE(outcome->succeeded()) << qPrintable(outcome->failureText());
    const std::optional<DictationRecord> &kept = *outcome->value;
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->transcript, words);
    EXPECT_EQ(kept->output, PlainProse::tidy(words));
    EXPECT_EQ(kept->note, DictationController::keptAtQuitNote());
    EXPECT_EQ(kept->status, FormatResult::Status::fellBack);
    EXPECT_EQ(formatter->cancelledCalls, 1);
    EXPECT_EQ(transcriber->received.size(), 1u);
    EXPECT_EQ(transcriber->received.front().size(), FakeRecorder::speechLike(1.5).size());
    EXPECT_EQ(inserter->copies, QStringList {kept->output});
    ASSERT_EQ(stored().size(), 1);
    EXPECT_EQ(stored().first().id, kept->id);
    EXPECT_EQ(state(), QStringLiteral("idle"));

    advance(120);
    EXPECT_TRUE(inserter->plans.isEmpty());
    EXPECT_EQ(stored().size(), 1);
}

// The recogniser has not answered when the quit's time runs out, whether the quit came while
// recording or while recognising: a record without words says so, the recognition stops, the
// clipboard is left alone and no audio is kept.
TEST_F(DictationControllerQuit, ARecordingNotRecognisedInTimeIsKeptAsARecordThatSaysSo)
{
    for (const bool released : {false, true}) {
        SCOPED_TRACE(released ? "recognising at quit" : "recording at quit");
        transcriber->delaySeconds = 5;
        transcriber->cancelledCalls = 0;
        inserter->copies.clear();
        const qsizetype before = stored().size();
        startHeld(2.0);
        if (released) {
            send(HotkeyEvent::released(autoMode));
            ASSERT_EQ(state(), QStringLiteral("transcribing(auto)"));
            advance(1);
        }

        const auto outcome = quit();
        advance(quitSeconds - 0.01);
        EXPECT_FALSE(outcome->ended);
        advance(0.01);

        ASSERT_TRUE(outcome->succeeded()) << qPrintable(outcome->failureText());
        const std::optional<DictationRecord> &kept = *outcome->value;
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->transcript.isEmpty());
        EXPECT_TRUE(kept->output.isEmpty());
        EXPECT_EQ(kept->note, DictationController::unrecognisedAtQuitNote());
        EXPECT_EQ(kept->audioSeconds, 2.0);
        EXPECT_EQ(kept->appBundleIdentifier, frontmost->bundleIdentifier);
        EXPECT_EQ(transcriber->cancelledCalls, 1);
        EXPECT_TRUE(inserter->copies.isEmpty());
        EXPECT_TRUE(sampleSink->samples.isEmpty());
        ASSERT_EQ(stored().size(), before + 1);
        EXPECT_EQ(stored().last().note, DictationController::unrecognisedAtQuitNote());
        EXPECT_EQ(state(), QStringLiteral("idle"));

        advance(60);
        EXPECT_EQ(formatter->calls, 0);
        EXPECT_TRUE(inserter->plans.isEmpty());
        EXPECT_EQ(stored().size(), before + 1);
    }
}

// Nothing under way, or a recording too short to hold speech: nothing is kept and nothing waits.
TEST_F(DictationControllerQuit, NothingUnderWayOrTooShortKeepsNothing)
{
    const auto idle = quit();
    ASSERT_TRUE(idle->succeeded());
    EXPECT_FALSE(*idle->value);

    startHeld(0.05);
    const auto tooShort = quit();
    ASSERT_TRUE(tooShort->succeeded());
    EXPECT_FALSE(*tooShort->value);
    EXPECT_EQ(recorder->stops, 1);
    EXPECT_EQ(transcriber->calls, 0);
    EXPECT_TRUE(stored().isEmpty());
    EXPECT_EQ(state(), QStringLiteral("idle"));
}
