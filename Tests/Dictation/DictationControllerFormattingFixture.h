#pragma once

// The controller fixture for the formatting tests: dictations through the talk key whose words
// go to the formatter, with or without the recogniser's early transcripts.

#include "Support/ControllerFixture.h"

namespace FormattingWords {

inline const QString equation = QStringLiteral("x squared plus one");

} // namespace FormattingWords

class DictationControllerFormatting : public ControllerFixture
{
protected:
    DictationControllerFormatting()
    {
        // The words are formatted once the key is up; the speculation tests turn this on.
        changeSettings([](TesselSettings &s) { s.transcribeWhileSpeaking = false; });
    }

    // Holds the key of `mode` a second over speech the recogniser hears as `words` in
    // `transcribeSeconds`, then runs until the formatter has the words (or they went past it).
    void startFormatting(const QString &words, DictationMode mode, double transcribeSeconds = 0)
    {
        transcriber->script.push_back(words);
        transcriber->delays.push_back(transcribeSeconds);
        recorder->recordings = {FakeRecorder::speechLike(1.0)};
        send(HotkeyEvent::pressed(mode));
        advance(1.0);
        send(HotkeyEvent::released(mode));
        advance(transcribeSeconds);
        pastRecognition();
    }
    // The same, then the work runs to its end: the formatter answers without a delay.
    void format(const QString &words, DictationMode mode, double transcribeSeconds = 0)
    {
        startFormatting(words, mode, transcribeSeconds);
        finishWork();
    }
    // Runs until the recording's words were handed on.
    void pastRecognition()
    {
        EXPECT_TRUE(reach([&] {
            return controller->state().kind() != DictationState::Kind::transcribing;
        })) << "the words were never recognised";
    }

    // An equation waits for confirmation, so the finished record shows in the state.
    void confirmEquations()
    {
        changeSettings([&](TesselSettings &s) { s.confirmBeforePasteEquation = true; });
    }
    const DictationRecord *waitingRecord() const
    {
        return controller->state().kind() == DictationState::Kind::confirming
            ? controller->state().record()
            : nullptr;
    }

    // --- Early transcripts ---

    // The recogniser transcribes the recording while the key is held.
    void transcribeWhileSpeaking()
    {
        changeSettings([](TesselSettings &s) { s.transcribeWhileSpeaking = true; });
    }
    // Speech, then a pause long enough for an early transcript of it.
    static std::vector<float> speechThenPause()
    {
        std::vector<float> samples = FakeRecorder::speechLike(1.0);
        const std::vector<float> pause = FakeRecorder::silence(0.5);
        samples.insert(samples.end(), pause.begin(), pause.end());
        return samples;
    }
    // Presses the key of `mode` over speech and a pause that the recogniser, at its first look
    // at the recording, hears as `early`; the key stays down.
    void pressOverSpeech(const QString &early, DictationMode mode)
    {
        transcriber->script.push_back(early);
        recorder->recordings = {speechThenPause()};
        send(HotkeyEvent::pressed(mode));
        advance(controller->limits().incrementalPollSeconds);
    }
    // More speech and a pause while the key is down, heard as `words` at the next look.
    void speakOn(const QString &words)
    {
        transcriber->script.push_back(words);
        recorder->hear(speechThenPause());
        advance(controller->limits().incrementalPollSeconds);
    }
};
