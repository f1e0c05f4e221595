#pragma once

// Spoken clips made at test time with espeak-ng, and the word error rate that recognition tests
// and the benchmark measure with.

#include <QString>
#include <vector>

namespace SpeechClips {

// The speech synthesisers clips are made with: espeak-ng's American English voice, or one of
// flite's 16 kHz voices (rms, kal16), which the stand-in recogniser understands far better as
// spoken commands; neither voice is heard right in every command.
enum class Voice { espeak, flite, fliteKal16 };

// `text` spoken by `voice`, as 16 kHz mono float samples. Throws std::runtime_error when the
// synthesiser is missing, fails or takes longer than 30 seconds.
std::vector<float> synthesise(const QString &text, Voice voice = Voice::espeak);

// The word-level edit distance from `reference` to `hypothesis` divided by the number of
// reference words; words are compared in lower case, punctuation apart.
double wordErrorRate(const QString &reference, const QString &hypothesis);

} // namespace SpeechClips
