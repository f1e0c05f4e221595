#pragma once

// The recording lifecycle on virtual time with the shared doubles: processing and insertion
// stay in their first wait, so each test sees the state the lifecycle left.

#include "Support/ControllerFixture.h"

#include <utility>

namespace LifecycleTesting {

inline constexpr auto autoMode = DictationMode::autoDetect;
inline constexpr auto dictateMode = DictationMode::dictate;
inline constexpr auto equationMode = DictationMode::equation;

inline DictationRecord someRecord()
{
    DictationRecord record;
    record.transcript = QStringLiteral("hello");
    record.output = QStringLiteral("Hello.");
    return record;
}

} // namespace LifecycleTesting

class Lifecycle : public ControllerFixture
{
public:
    // Processing and insertion have tests of their own: here they stay in their first wait, so
    // each test sees the state the lifecycle left.
    Lifecycle()
    {
        transcriber->delaySeconds = 1e9;
        inserter->delaySeconds = 1e9;
    }
    // Counts of the collaborator calls, so a test compares what changed in one line.
    QString calls() const
    {
        return QStringLiteral("start %1, stop %2, mute %3, restore %4, speaker stop %5")
            .arg(recorder->starts)
            .arg(recorder->stops)
            .arg(muter->mutes)
            .arg(muter->restores)
            .arg(speaker->stops);
    }
    void resetCounts()
    {
        recorder->starts = recorder->stops = 0;
        muter->mutes = muter->restores = 0;
        speaker->stops = 0;
        states.clear();
    }
    // A held recording with a second of speech already heard.
    void startHeld(DictationMode mode = LifecycleTesting::autoMode)
    {
        recorder->recordings = {FakeRecorder::speechLike(1.0)};
        send(HotkeyEvent::pressed(mode));
    }
    // The record of the dictation under way, once its work ended: the recogniser's wait runs
    // out and the result goes in at once.
    DictationRecord finishedRecord()
    {
        inserter->delaySeconds = 0;
        advance(std::exchange(transcriber->delaySeconds, 0));
        finishWork();
        EXPECT_TRUE(controller->lastRecord()) << "no record was made";
        return controller->lastRecord().value_or(DictationRecord {});
    }
    // The note of the dictation under way, once its work ended.
    QString finishedNote() { return finishedRecord().note.value_or(QString()); }
    // A finished recording whose processing has not ended.
    void startTranscribing()
    {
        startHeld();
        send(HotkeyEvent::released(LifecycleTesting::autoMode));
        ASSERT_EQ(state(), "transcribing(auto)");
    }
};
