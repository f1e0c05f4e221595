#include "WhisperEncoder.h"

#include "WhisperError.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"

#include <algorithm>

namespace Whisper {

namespace {

// Lays out a kernel-3, padding-1 convolution's inputs as rows of (channel, tap) columns, the
// order of the stored weights, so that the convolution becomes one matrix product.
std::vector<float> unfold(WhisperThreads &threads, const float *in, int inFrames, int channels,
                          int outFrames, int stride)
{
    std::vector<float> columns(size_t(outFrames) * channels * 3);
    threads.forRanges(size_t(outFrames), 16, [&](size_t t0, size_t t1) {
        for (size_t t = t0; t < t1; ++t) {
            float *row = columns.data() + t * channels * 3;
            for (int tap = 0; tap < 3; ++tap) {
                const int source = int(t) * stride + tap - 1;
                const bool inside = source >= 0 && source < inFrames;
                for (int c = 0; c < channels; ++c)
                    row[c * 3 + tap] = inside ? in[size_t(source) * channels + c] : 0.0f;
            }
        }
    });
    return columns;
}

} // namespace

WhisperEncoder::WhisperEncoder(const WhisperModel &model, WhisperThreads &threads)
    : model(model), threads(threads)
{ }

std::vector<float> WhisperEncoder::encode(const float *mel, int positions)
{
    const WhisperHyperParameters &h = model.hparams;
    if (positions < 1 || positions > h.nAudioCtx)
        throw WhisperError("audio context of " + std::to_string(positions) + " positions");
    const int width = h.nAudioState;
    const int frames = positions * 2;
    const size_t size = size_t(positions) * width;

    std::vector<float> convolved(size_t(frames) * width);
    {
        const auto columns = unfold(threads, mel, frames, h.nMels, frames, 1);
        WhisperOps::linear(threads, model.conv1, columns.data(), frames, convolved.data());
        WhisperOps::gelu(threads, convolved.data(), convolved.size());
    }
    std::vector<float> x(size);
    {
        const auto columns = unfold(threads, convolved.data(), frames, width, positions, 2);
        WhisperOps::linear(threads, model.conv2, columns.data(), positions, x.data());
        WhisperOps::gelu(threads, x.data(), x.size());
    }
    WhisperOps::addInPlace(threads, x.data(), model.encoderPositions.data(), size);

    std::vector<float> normed(size), q(size), k(size), v(size), mixed(size), projected(size);
    std::vector<float> hidden(size * 4);
    for (const WhisperEncoderBlock &block : model.encoderBlocks) {
        WhisperOps::layerNorm(threads, block.attnLn, x.data(), positions, width, normed.data());
        WhisperOps::linear(threads, block.attn.query, normed.data(), positions, q.data());
        WhisperOps::linear(threads, block.attn.key, normed.data(), positions, k.data());
        WhisperOps::linear(threads, block.attn.value, normed.data(), positions, v.data());
        WhisperOps::attention(threads, q.data(), k.data(), v.data(), positions, positions, width,
                              h.nAudioHead, mixed.data());
        WhisperOps::linear(threads, block.attn.out, mixed.data(), positions, projected.data());
        WhisperOps::addInPlace(threads, x.data(), projected.data(), size);

        WhisperOps::layerNorm(threads, block.mlpLn, x.data(), positions, width, normed.data());
        WhisperOps::linear(threads, block.mlpUp, normed.data(), positions, hidden.data());
        WhisperOps::gelu(threads, hidden.data(), hidden.size());
        WhisperOps::linear(threads, block.mlpDown, hidden.data(), positions, projected.data());
        WhisperOps::addInPlace(threads, x.data(), projected.data(), size);
    }
    WhisperOps::layerNorm(threads, model.encoderLn, x.data(), positions, width, normed.data());
    return normed;
}

} // namespace Whisper
