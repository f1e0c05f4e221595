#include "WhisperEncoder.h"

#include "WhisperError.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"

#include <algorithm>

namespace Whisper {

namespace {

// Lays out a kernel-3, padding-1 convolution's inputs as rows of (channel, tap) columns, the
// order of the stored weights, so that the convolution becomes one matrix product.
void unfold(WhisperThreads &threads, const float *in, int inFrames, int channels, int outFrames,
            int stride, std::vector<float> &columns)
{
    columns.resize(size_t(outFrames) * channels * 3);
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

    // Buffers are kept between calls: fresh ones would be faulted in page by page every window.
    Buffers &b = buffers;
    for (std::vector<float> *buffer : {&b.x, &b.normed, &b.q, &b.k, &b.v, &b.mixed, &b.projected})
        buffer->resize(size);
    b.hidden.resize(std::max(size * 4, size_t(frames) * width));
    std::vector<float> &x = b.x, &normed = b.normed, &q = b.q, &k = b.k, &v = b.v, &mixed = b.mixed,
                       &projected = b.projected, &hidden = b.hidden;

    unfold(threads, mel, frames, h.nMels, frames, 1, b.columns);
    WhisperOps::linear(threads, model.conv1, b.columns.data(), frames, hidden.data());
    WhisperOps::gelu(threads, hidden.data(), size_t(frames) * width);
    unfold(threads, hidden.data(), frames, width, positions, 2, b.columns);
    WhisperOps::linear(threads, model.conv2, b.columns.data(), positions, x.data());
    WhisperOps::gelu(threads, x.data(), size);
    WhisperOps::addInPlace(threads, x.data(), model.encoderPositions.data(), size);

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
        WhisperOps::gelu(threads, hidden.data(), size * 4);
        WhisperOps::linear(threads, block.mlpDown, hidden.data(), positions, projected.data());
        WhisperOps::addInPlace(threads, x.data(), projected.data(), size);
    }
    std::vector<float> encoded(size);
    WhisperOps::layerNorm(threads, model.encoderLn, x.data(), positions, width, encoded.data());
    return encoded;
}

} // namespace Whisper
