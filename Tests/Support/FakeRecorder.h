#pragma once

// A microphone for tests. Each start takes the next scripted recording (silence when none is
// left) as what the microphone has heard so far; `hear` adds more while it records, as speech
// arriving, and reports a level. `start` throws `startFailure` while one is set.
//
//   recorder.recordings = {FakeRecorder::speechLike(1.5)};
//   provider.send(HotkeyEvent::pressed(DictationMode::autoDetect));
//   recorder.hear(FakeRecorder::speechLike(0.5));

#include "Interfaces/Recorder.h"

#include <QList>
#include <exception>
#include <vector>

class FakeRecorder : public Recorder
{
public:
    void start() override;
    std::vector<float> stop() override;
    std::vector<float> snapshot() override;
    std::vector<float> samplesSince(size_t index) override;

    // Appends samples to the current recording and reports their level (the peak, 0…1).
    // Ignored when not recording.
    void hear(const std::vector<float> &samples);
    // Capture ends by itself, as when the sound server goes away: what was heard stays for stop,
    // nothing more is heard, and onFailure gets `reason`. Ignored when not recording.
    void fail(const QString &reason);

    // 16 kHz samples: nothing; a steady 440 Hz tone; a tone whose loudness rises and falls four
    // times a second, as syllables do.
    static std::vector<float> silence(double seconds);
    static std::vector<float> tone(double seconds, float amplitude = 0.3f);
    static std::vector<float> speechLike(double seconds, float amplitude = 0.3f);

    QList<std::vector<float>> recordings; // taken one per start
    std::exception_ptr startFailure; // thrown by start while set
    bool recording = false;
    int starts = 0; // calls to start, failed ones too
    int stops = 0;
    int snapshots = 0; // snapshot and samplesSince calls
    std::vector<float> samples; // the current (or last) recording

    static constexpr int sampleRate = 16000;
};
