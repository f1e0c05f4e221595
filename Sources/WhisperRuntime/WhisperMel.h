#pragma once

#include <span>
#include <vector>

namespace Whisper {

class WhisperThreads;
struct WhisperModel;

// Log-mel spectrogram, frame-major: values[frame · mels + mel].
struct WhisperLogMel
{
    int frames = 0;
    int mels = 0;
    std::vector<float> values;
};

namespace WhisperMel {

constexpr int sampleRate = 16000;
constexpr int fftSize = 400;
constexpr int hopLength = 160;
constexpr int windowFrames = 3000; // 30 seconds
constexpr int windowSamples = windowFrames * hopLength;

// The log-mel of the samples followed by one window of silence (so every window that starts
// inside the audio is complete), with the file's filters (mels × 201); normalised over the whole.
WhisperLogMel compute(std::span<const float> samples, const WhisperModel &model,
                      WhisperThreads &threads);

} // namespace WhisperMel

} // namespace Whisper
