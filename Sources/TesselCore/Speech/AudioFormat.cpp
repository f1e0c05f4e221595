/*
 * Measures how loud a recording is and judges from that whether it holds speech. frameEnergies
 * reduces the samples to one value per frame, loudness ranks these values to find a quiet floor, a
 * loud level and the number of frames above a threshold, and containsSpeech and presence each
 * apply their own test to the result. All limits are on the scale of the float samples.
 */
#include "AudioFormat.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace AudioFormat {

namespace {

constexpr float silentPeak = 0.003f;
constexpr float lowestFloor = 0.0001f;
constexpr float lowestSpeechThreshold = 0.0025f;
// Together 120 ms; the frames need not be adjacent.
constexpr int fewestLoudFrames = 6;

struct Loudness
{
    float floor; // 10th percentile, at least lowestFloor
    float upper; // 90th percentile
    int loudFrames; // frames strictly above the speech threshold
};

// Nothing for a silent recording.
std::optional<Loudness> loudness(const std::vector<float> &samples)
{
    // Less than one frame gives no energies, and back() below needs at least one.
    if (samples.size() < frameLength)
        return std::nullopt;
    const std::vector<float> energies = frameEnergies(samples, 0, samples.size());
    std::vector<float> sorted = energies;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t m = sorted.size();
    if (sorted.back() < silentPeak)
        return std::nullopt;
    // With 50 frames this is sorted[5], and the upper level is sorted[45]. The lower bound also
    // keeps the division in presence away from zero.
    const float floor = std::max(sorted[m / 10], lowestFloor);
    // A floor of 0.001 doubles to 0.002, so the threshold stays at 0.0025; a floor of 0.002 raises
    // it to 0.004.
    const float threshold = std::max(2 * floor, lowestSpeechThreshold);
    const auto loud = std::count_if(energies.begin(), energies.end(),
                                    [threshold](float e) { return e > threshold; });
    return Loudness {floor, sorted[(m * 9) / 10], int(loud)};
}

} // namespace

double duration(const std::vector<float> &samples)
{
    return double(samples.size()) / sampleRate;
}

std::vector<float> frameEnergies(const std::vector<float> &samples, std::size_t from,
                                 std::size_t to)
{
    to = std::min(to, samples.size());
    std::vector<float> energies;
    // Also keeps the unsigned subtraction below from wrapping round.
    if (from >= to)
        return energies;
    // 1000 samples make 3 frames, and the last 40 samples are left out.
    const std::size_t count = (to - from) / frameLength;
    energies.reserve(count);
    for (std::size_t frame = 0; frame < count; ++frame) {
        const float *first = samples.data() + from + frame * frameLength;
        float sum = 0;
        for (std::size_t i = 0; i < frameLength; ++i)
            sum += first[i] * first[i];
        energies.push_back(std::sqrt(sum / float(frameLength)));
    }
    return energies;
}

bool containsSpeech(const std::vector<float> &samples)
{
    const std::optional<Loudness> level = loudness(samples);
    return level && level->loudFrames >= fewestLoudFrames;
}

SpeechPresence presence(const std::vector<float> &samples)
{
    const std::optional<Loudness> level = loudness(samples);
    if (!level)
        return SpeechPresence::silent;
    // Written so that a ratio that is not a number also counts as steady.
    const float ratio = level->upper / level->floor;
    if (!(ratio >= 2))
        return SpeechPresence::steady;
    // Enough contrast alone is not varying: with fewer than six loud frames it still counts as
    // steady.
    return level->loudFrames >= fewestLoudFrames ? SpeechPresence::varying : SpeechPresence::steady;
}

} // namespace AudioFormat
