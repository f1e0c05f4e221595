#include "WhisperEncoder.h"

#include "WhisperError.h"
#include "WhisperGemm.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"

#include <algorithm>

namespace Whisper {

namespace {

// Lays out a kernel-3, padding-1 convolution's inputs as rows of (channel, tap) columns, the
// order of the stored weights, so that the convolution becomes one matrix product.
void unfold(WhisperThreads &threads, const float *in, int inFrames, int channels, int outFrames,
            int stride, float *columns)
{
    threads.forRanges(size_t(outFrames), 16, [&](size_t t0, size_t t1) {
        for (size_t t = t0; t < t1; ++t) {
            float *row = columns + t * channels * 3;
            for (int tap = 0; tap < 3; ++tap) {
                const int source = int(t) * stride + tap - 1;
                const bool inside = source >= 0 && source < inFrames;
                for (int c = 0; c < channels; ++c)
                    row[c * 3 + tap] = inside ? in[size_t(source) * channels + c] : 0.0f;
            }
        }
    });
}

// Floats of the arena for `positions` positions: x, normed, q, k, v and four widths of hidden
// while the blocks run; before them x, the first convolution's output (two frames per position)
// and the unfolded columns of one convolution at a time.
size_t arenaSize(const WhisperHyperParameters &h, int positions)
{
    const size_t size = size_t(positions) * h.nAudioState;
    const size_t conv1Columns = size_t(positions) * 2 * h.nMels * 3;
    return std::max(9 * size, 3 * size + std::max(3 * size, conv1Columns));
}

} // namespace

WhisperEncoder::WhisperEncoder(const WhisperModel &model, WhisperThreads &threads)
    : model(model), threads(threads), arena(arenaSize(model.hparams, model.hparams.nAudioCtx))
{
    preparePages(threads, arena.data(), arena.size() * sizeof(float));
    size_t converted = std::max(WhisperOps::convertedFloats(model.conv1.weight),
                                WhisperOps::convertedFloats(model.conv2.weight));
    for (const WhisperEncoderBlock &block : model.encoderBlocks)
        for (const WhisperLinear *layer : {&block.attn.query, &block.attn.key, &block.attn.value,
                                           &block.attn.out, &block.mlpUp, &block.mlpDown})
            converted = std::max(converted, WhisperOps::convertedFloats(layer->weight));
    threads.scratch(converted);
}

std::vector<float> WhisperEncoder::encode(const float *mel, int positions)
{
    const WhisperHyperParameters &h = model.hparams;
    if (positions < 1 || positions > h.nAudioCtx)
        throw WhisperError("audio context of " + std::to_string(positions) + " positions");
    const int width = h.nAudioState;
    const int frames = positions * 2;
    const size_t size = size_t(positions) * width;
    const WhisperGemm::SharedTeam team(threads);

    float *x = arena.data();
    float *normed = x + size;
    float *q = x + 2 * size;
    float *k = x + 3 * size;
    float *v = x + 4 * size;
    float *hidden = x + 5 * size;
    // The convolutions: the first one's output in place of normed and q, the columns after it.
    float *convolved = x + size;
    float *columns = x + 3 * size;
    unfold(threads, mel, frames, h.nMels, frames, 1, columns);
    WhisperOps::linear(threads, model.conv1, columns, frames, convolved);
    WhisperOps::gelu(threads, convolved, size_t(frames) * width);
    unfold(threads, convolved, frames, width, positions, 2, columns);
    WhisperOps::linear(threads, model.conv2, columns, positions, x);
    WhisperOps::gelu(threads, x, size);
    WhisperOps::addInPlace(threads, x, model.encoderPositions.data(), size);

    // Attention writes its output over q, and projections over normed, once each is read.
    for (const WhisperEncoderBlock &block : model.encoderBlocks) {
        WhisperOps::layerNorm(threads, block.attnLn, x, positions, width, normed);
        WhisperOps::linear(threads, block.attn.query, normed, positions, q);
        WhisperOps::linear(threads, block.attn.key, normed, positions, k);
        WhisperOps::linear(threads, block.attn.value, normed, positions, v);
        WhisperOps::attention(threads, q, k, v, positions, positions, width, h.nAudioHead, q);
        WhisperOps::linear(threads, block.attn.out, q, positions, normed);
        WhisperOps::addInPlace(threads, x, normed, size);

        WhisperOps::layerNorm(threads, block.mlpLn, x, positions, width, normed);
        WhisperOps::linear(threads, block.mlpUp, normed, positions, hidden);
        WhisperOps::gelu(threads, hidden, size * 4);
        WhisperOps::linear(threads, block.mlpDown, hidden, positions, normed);
        WhisperOps::addInPlace(threads, x, normed, size);
    }
    std::vector<float> encoded(size);
    WhisperOps::layerNorm(threads, model.encoderLn, x, positions, width, encoded.data());
    return encoded;
}

} // namespace Whisper
