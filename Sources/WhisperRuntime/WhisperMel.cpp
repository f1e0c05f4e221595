/*
 * Turns audio samples into a normalised log-mel spectrogram. Frames are cut from the padded signal
 * in chunks that run in parallel, and each chunk goes through a matrix product with a windowed DFT
 * basis, squared magnitudes, the model's mel filters and a logarithm. A second pass then scales
 * all values against the overall peak, so it can start only once every chunk is done.
 */
#include "WhisperMel.h"

#include "WhisperModel.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <limits>

namespace Whisper::WhisperMel {

namespace {

// A real signal's spectrum is mirrored, so 400 / 2 + 1 = 201 bins carry all of it; the model
// loader insists on the same filter width.
constexpr int bins = fftSize / 2 + 1;

// The real DFT as a matrix: row n holds cos(2πkn/N) for the bins k, then −sin(2πkn/N), each
// already multiplied by the periodic Hann window's value at n.
const std::vector<float> &windowedDft()
{
    static const std::vector<float> basis = [] {
        std::vector<float> m(size_t(fftSize) * bins * 2);
        for (int n = 0; n < fftSize; ++n) {
            const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * n / fftSize);
            for (int k = 0; k < bins; ++k) {
                // Reducing k·n modulo the transform size leaves the angle equivalent but below 2π,
                // which keeps the sine and cosine accurate.
                const double angle = 2.0 * M_PI * double((int64_t(k) * n) % fftSize) / fftSize;
                m[size_t(n) * bins * 2 + k] = float(window * std::cos(angle));
                m[size_t(n) * bins * 2 + bins + k] = float(-window * std::sin(angle));
            }
        }
        return m;
    }();
    return basis;
}

} // namespace

WhisperLogMel compute(std::span<const float> samples, const WhisperModel &model,
                      WhisperThreads &threads)
{
    const std::vector<float> &basis = windowedDft();
    const int64_t total = int64_t(samples.size()) + windowSamples;
    // Frames are centred on multiples of the hop with the signal reflected at its ends; the
    // last centred frame is dropped, leaving total / hop frames.
    auto sampleAt = [&](int64_t index) -> float {
        // Mirrors without repeating the end sample: index -3 reads 3, and index total reads total
        // - 2.
        if (index < 0)
            index = -index;
        if (index >= total)
            index = 2 * (total - 1) - index;
        return index < int64_t(samples.size()) ? samples[size_t(index)] : 0.0f;
    };

    WhisperLogMel mel;
    mel.mels = model.melCount;
    // One second of audio gives (16000 + 480000) / 160 = 3100 frames.
    mel.frames = int(total / hopLength);
    mel.values.resize(size_t(mel.frames) * mel.mels);
    constexpr int chunk = 64;
    // Rounds up, so 3100 frames make 49 chunks, the last with 28 frames.
    const int chunks = (mel.frames + chunk - 1) / chunk;
    threads.run(size_t(chunks), [&](size_t index) {
        const int first = int(index) * chunk;
        const int count = std::min(chunk, mel.frames - first);
        std::vector<float> frames(size_t(count) * fftSize);
        for (int f = 0; f < count; ++f)
            for (int n = 0; n < fftSize; ++n)
                frames[size_t(f) * fftSize + n]
                    = sampleAt(int64_t(first + f) * hopLength + n - fftSize / 2);
        std::vector<float> spectrum(size_t(count) * bins * 2);
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, count, bins * 2, fftSize, 1.0f,
                    frames.data(), fftSize, basis.data(), bins * 2, 0.0f, spectrum.data(),
                    bins * 2);
        std::vector<float> power(size_t(count) * bins);
        for (int f = 0; f < count; ++f)
            for (int k = 0; k < bins; ++k) {
                const float re = spectrum[size_t(f) * bins * 2 + k];
                const float im = spectrum[size_t(f) * bins * 2 + bins + k];
                power[size_t(f) * bins + k] = re * re + im * im;
            }
        // Each chunk writes its own range of frames, so the workers need no lock.
        float *out = mel.values.data() + size_t(first) * mel.mels;
        WhisperOps::gemmTransposed(count, mel.mels, bins, 1.0f, power.data(), bins,
                                   model.melFilters.data(), bins, out, mel.mels);
        // The floor keeps silence from producing minus infinity; the lowest logarithm is -10.
        for (size_t i = 0; i < size_t(count) * mel.mels; ++i)
            out[i] = std::log10(std::max(out[i], 1e-10f));
    });
    const float peak = *std::max_element(mel.values.begin(), mel.values.end());
    threads.forRanges(mel.values.size(), 1 << 14, [&](size_t begin, size_t end) {
        // Values over 8 below the peak are raised to that limit. With a peak of 1.5, a value of
        // -10 becomes (-6.5 + 4) / 4 = -0.625 and the peak itself 1.375.
        for (size_t i = begin; i < end; ++i)
            mel.values[i] = (std::max(mel.values[i], peak - 8.0f) + 4.0f) / 4.0f;
    });
    return mel;
}

} // namespace Whisper::WhisperMel
