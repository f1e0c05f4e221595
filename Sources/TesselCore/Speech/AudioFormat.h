#pragma once

// The sample format of every recording (16 kHz mono 32-bit floats) and the loudness questions
// asked about one. Loudness is measured on non-overlapping 20 ms frames (320 samples) as the
// root mean square in 32-bit floating point. Everything here is pure and thread-safe.

#include "Speech/SpeechPresence.h"

#include <cstddef>
#include <vector>

namespace AudioFormat {

inline constexpr double sampleRate = 16000;
inline constexpr double minimumDuration = 0.3; // seconds
inline constexpr std::size_t frameLength = 320; // samples in one loudness frame (20 ms)

// Length in seconds.
double duration(const std::vector<float> &samples);
// The energies of the frames of [from, to): (to - from) / 320 frames, the first starting at
// `from`, a final partial frame ignored. `to` is clamped to the samples.
std::vector<float> frameEnergies(const std::vector<float> &samples, std::size_t from,
                                 std::size_t to);
// At least six frames stand clearly above the recording's own floor.
bool containsSpeech(const std::vector<float> &samples);
SpeechPresence presence(const std::vector<float> &samples);

} // namespace AudioFormat
