/*
 * Runs the text decoder over a growing token sequence and returns logits for chosen positions.
 * setAudio computes each layer's cross-attention keys and values once per window; feed then embeds
 * new tokens, sends them through all layers and projects the requested rows onto the vocabulary.
 * Several tokens go through prefill, a single one through step, and both append to the same
 * self-attention caches. The member fed counts the tokens cached so far and is the write offset
 * for the next ones. setAudio must come before feed, and either setAudio or reset starts a new
 * sequence.
 */
#include "WhisperDecoder.h"

#include "WhisperError.h"
#include "WhisperGemm.h"
#include "WhisperKernels.h"
#include "WhisperOps.h"
#include "WhisperThreads.h"

#include <algorithm>
#include <cstring>

namespace Whisper {

// Every cache gets its full size here, so feeding tokens never grows one: 448 text positions of
// width 384 take 172032 floats each for keys and values. Rows beyond fed hold nothing meaningful.
WhisperDecoder::WhisperDecoder(const WhisperModel &model, WhisperThreads &threads)
    : model(model), threads(threads), caches(model.decoderBlocks.size())
{
    const size_t size = size_t(model.hparams.nTextCtx) * model.hparams.nTextState;
    const size_t cross = size_t(model.hparams.nAudioCtx) * model.hparams.nTextState;
    for (LayerCache &cache : caches) {
        cache.keys.resize(size);
        cache.values.resize(size);
        cache.crossKeys.resize(cross);
        cache.crossValues.resize(cross);
        preparePages(threads, cache.crossKeys.data(), cross * sizeof(float));
        preparePages(threads, cache.crossValues.data(), cross * sizeof(float));
    }
    // setAudio multiplies a full window's rows by the cross-attention keys and values.
    for (const WhisperDecoderBlock &block : model.decoderBlocks)
        threads.scratch(std::max(WhisperOps::convertedFloats(block.crossAttn.key.weight),
                                 WhisperOps::convertedFloats(block.crossAttn.value.weight)));
}

// Replaces the audio that cross-attention reads and starts a new token sequence. Shorter audio
// fills only the front of each head's block; the stride between heads stays the same, and
// audioPositions limits what is read.
void WhisperDecoder::setAudio(const float *encoded, int positions)
{
    // Refusing zero also matters to feed, which takes audioPositions of 0 to mean that no audio
    // was set.
    if (positions < 1 || positions > model.hparams.nAudioCtx)
        throw WhisperError("audio context of " + std::to_string(positions) + " positions");
    // Stored head by head, so that a head's keys and values are each one contiguous run.
    const int width = model.hparams.nTextState;
    const int heads = model.hparams.nTextHead;
    const size_t headWidth = size_t(width / heads);
    const WhisperGemm::SharedTeam team(threads);
    // One scratch buffer serves keys and values of all layers, so each store call must finish its
    // copying before the next begins.
    std::vector<float> rows(size_t(positions) * width);
    auto store = [&](const WhisperLinear &layer, float *target) {
        WhisperOps::linear(threads, layer, encoded, positions, rows.data());
        threads.run(size_t(heads), [&](size_t head) {
            // With width 384 and 6 heads a head is 64 wide: position 5 of head 2 is read from 5 *
            // 384 + 128 = 2048 in rows and written 320 floats into that head's block.
            float *block = target + head * crossHeadStride();
            for (size_t p = 0; p < size_t(positions); ++p)
                std::memcpy(block + p * headWidth, rows.data() + p * width + head * headWidth,
                            headWidth * sizeof(float));
        });
    };
    for (size_t i = 0; i < caches.size(); ++i) {
        const WhisperAttention &cross = model.decoderBlocks[i].crossAttn;
        store(cross.key, caches[i].crossKeys.data());
        store(cross.value, caches[i].crossValues.data());
    }
    audioPositions = positions;
    // The cached self-attention rows were computed against the previous audio. Setting the count
    // to zero is enough to drop them, since they are overwritten before they are read again.
    fed = 0;
}

// Starts a new sequence on the same audio: the cross-attention keys and values stay, and the next
// token fed takes position 0.
void WhisperDecoder::reset()
{
    fed = 0;
}

// Takes n embedded rows through all layers at once, updating x in place. It reads fed as the
// offset of the first new row but leaves advancing it to feed, because every layer needs the same
// offset.
void WhisperDecoder::prefill(float *x, int n)
{
    const WhisperHyperParameters &h = model.hparams;
    const int width = h.nTextState;
    const size_t size = size_t(n) * width;
    // A prefill long enough for the library's products runs all its work on the library's team.
    const WhisperGemm::SharedTeam team(threads, n >= WhisperOps::libraryRows);
    std::vector<float> normed(size), q(size), mixed(size), projected(size), hidden(size * 4);
    for (size_t layer = 0; layer < caches.size(); ++layer) {
        const WhisperDecoderBlock &block = model.decoderBlocks[layer];
        LayerCache &cache = caches[layer];
        // New rows go right behind the cached ones: with fed at 10 and width 384 they start at
        // float 3840. feed has already checked that they fit.
        float *keys = cache.keys.data() + size_t(fed) * width;
        float *values = cache.values.data() + size_t(fed) * width;

        WhisperOps::layerNorm(threads, block.attnLn, x, n, width, normed.data());
        WhisperOps::linear(threads, block.attn.query, normed.data(), n, q.data());
        WhisperOps::linear(threads, block.attn.key, normed.data(), n, keys);
        WhisperOps::linear(threads, block.attn.value, normed.data(), n, values);
        // The keys and values of the new rows must be in the cache by now, because attention runs
        // over all fed + n rows, old and new.
        WhisperOps::attention(threads, q.data(), cache.keys.data(), cache.values.data(), n, fed + n,
                              width, h.nTextHead, mixed.data(), fed);
        WhisperOps::linear(threads, block.attn.out, mixed.data(), n, projected.data());
        WhisperOps::addInPlace(threads, x, projected.data(), size);

        WhisperOps::layerNorm(threads, block.crossAttnLn, x, n, width, normed.data());
        WhisperOps::linear(threads, block.crossAttn.query, normed.data(), n, q.data());
        // Cross-attention data lies head by head, unlike the self-attention cache, so the call
        // passes two strides: from head to head, and from one position to the next within a head.
        WhisperOps::attention(threads, q.data(), cache.crossKeys.data(), cache.crossValues.data(),
                              {crossHeadStride(), size_t(width / h.nTextHead)}, n, audioPositions,
                              width, h.nTextHead, mixed.data());
        WhisperOps::linear(threads, block.crossAttn.out, mixed.data(), n, projected.data());
        WhisperOps::addInPlace(threads, x, projected.data(), size);

        WhisperOps::layerNorm(threads, block.mlpLn, x, n, width, normed.data());
        WhisperOps::linear(threads, block.mlpUp, normed.data(), n, hidden.data());
        WhisperOps::gelu(threads, hidden.data(), hidden.size());
        WhisperOps::linear(threads, block.mlpDown, hidden.data(), n, projected.data());
        WhisperOps::addInPlace(threads, x, projected.data(), size);
    }
}

// out[c] += row c of the matrix · in + bias[c], in ranges over the threads.
void WhisperDecoder::addProduct(const WhisperLinear &layer, const float *in, float *out)
{
    const float *bias = layer.bias.empty() ? nullptr : layer.bias.data();
    threads.forRanges(size_t(layer.weight.rows), 32, [&](size_t c0, size_t c1) {
        // Products go through a small stack buffer, so no thread allocates: a range of 160 rows is
        // done as 64, 64 and 32. Since every row reads all of in while other threads add to out,
        // the two must not overlap.
        float products[64];
        for (size_t c = c0; c < c1; c += 64) {
            const size_t end = std::min(c1, c + 64);
            WhisperOps::rowRange(layer.weight, bias, in, c, end, products);
            for (size_t i = c; i < end; ++i)
                out[i] += products[i - c];
        }
    });
}

// Self-attention: a head's query, key and value, then its attention, in one call when the heads
// share out evenly over the threads; otherwise the rows of all three first, in even ranges, then
// the heads' attention (the same values either way).
void WhisperDecoder::stepSelfAttention(const WhisperDecoderBlock &block, LayerCache &cache,
                                       const float *normed, float *q, float *mixed)
{
    const int width = model.hparams.nTextState;
    const int heads = model.hparams.nTextHead;
    const int headWidth = width / heads;
    float *keys = cache.keys.data() + size_t(fed) * width;
    float *values = cache.values.data() + size_t(fed) * width;
    // For example, 6 heads on 3 threads give each thread two whole heads, while 4 threads would
    // leave some idle and take the path below.
    if (heads % threads.count() == 0) {
        auto headRows = [&](const WhisperLinear &layer, int head, float *out) {
            const size_t c0 = size_t(head) * headWidth;
            WhisperOps::rowRange(layer.weight, layer.bias.empty() ? nullptr : layer.bias.data(),
                                 normed, c0, c0 + headWidth, out + c0);
        };
        // A head's attention needs only its own columns of query, key and value, so a task can
        // compute them and go on without waiting for other heads. With heads 64 wide, head 2 owns
        // columns 128 to 191.
        threads.run(size_t(heads), [&](size_t head) {
            headRows(block.attn.query, int(head), q);
            headRows(block.attn.key, int(head), keys);
            headRows(block.attn.value, int(head), values);
            WhisperOps::attendOne(q, cache.keys.data(), cache.values.data(), fed + 1, width, heads,
                                  int(head), mixed);
        });
        return;
    }
    const WhisperLinear *layers[] = {&block.attn.query, &block.attn.key, &block.attn.value};
    float *outputs[] = {q, keys, values};
    // Treats the three matrices as one list of 3 * width rows, so a range may cross from one into
    // the next. With width 384, range 320 to 448 gives query rows 320 to 383, then key rows 0 to
    // 63.
    threads.forRanges(size_t(width) * 3, 32, [&](size_t r0, size_t r1) {
        while (r0 < r1) {
            const size_t which = r0 / width;
            const size_t c0 = r0 - which * width;
            const size_t c1 = std::min(size_t(width), c0 + (r1 - r0));
            const WhisperLinear &layer = *layers[which];
            WhisperOps::rowRange(layer.weight, layer.bias.empty() ? nullptr : layer.bias.data(),
                                 normed, c0, c1, outputs[which] + c0);
            r0 += c1 - c0;
        }
    });
    // A separate parallel call, because a head's rows may have come from several threads and must
    // all be finished first.
    threads.run(size_t(heads), [&](size_t head) {
        WhisperOps::attendOne(q, cache.keys.data(), cache.values.data(), fed + 1, width, heads,
                              int(head), mixed);
    });
}

// Cross-attention: the query, then each head's keys in a fixed number of runs (the same runs and
// order at every thread count), so that every thread has work whatever the number of heads.
// runOutputs holds crossRuns rows of a head's width for each head.
void WhisperDecoder::stepCrossAttention(const WhisperDecoderBlock &block, const LayerCache &cache,
                                        const float *normed, float *q, float *mixed,
                                        float *runOutputs)
{
    const int width = model.hparams.nTextState;
    const int heads = model.hparams.nTextHead;
    const int headWidth = width / heads;
    const WhisperLinear &query = block.crossAttn.query;
    threads.forRanges(size_t(width), 32, [&](size_t c0, size_t c1) {
        WhisperOps::rowRange(query.weight, query.bias.empty() ? nullptr : query.bias.data(), normed,
                             c0, c1, q + c0);
    });
    // Rounded up so that the runs cover every position; the last ones may be short or empty. If
    // crossRuns were 4, 5 positions would give runs of 2, 2, 1 and 0, the clamping below keeping
    // the bounds at 5.
    const int runKeys = (audioPositions + crossRuns - 1) / crossRuns;
    threads.run(size_t(heads) * crossRuns, [&](size_t task) {
        const size_t head = task / crossRuns;
        const int k0 = std::min(audioPositions, int(task % crossRuns) * runKeys);
        const int k1 = std::min(audioPositions, k0 + runKeys);
        const size_t offset = head * crossHeadStride() + size_t(k0) * headWidth;
        // Each task writes only its own slot in runParts and its own row in runOutputs, so the
        // tasks need no locking.
        runParts[task]
            = WhisperOps::attendPart(q + head * headWidth, cache.crossKeys.data() + offset,
                                     cache.crossValues.data() + offset, size_t(headWidth), k1 - k0,
                                     headWidth, runOutputs + task * headWidth);
    });
    // Merged on the calling thread once all runs are done, always in run order, so rounding does
    // not vary with the thread count.
    for (int head = 0; head < heads; ++head)
        WhisperOps::combineParts(runParts.data() + size_t(head) * crossRuns,
                                 runOutputs + size_t(head) * crossRuns * headWidth, crossRuns,
                                 headWidth, mixed + size_t(head) * headWidth);
}

// One token: per layer six parallel calls, each fusing the work between two points where every
// thread needs every other thread's outputs. Each output is computed exactly as the general
// path computes it, whatever the thread count.
void WhisperDecoder::step(float *x)
{
    const WhisperHyperParameters &h = model.hparams;
    const int width = h.nTextState;
    // Seven widths hold normed, q, mixed and the four-wide hidden layer; the rest is runOutputs,
    // where crossRuns rows per head add up to crossRuns widths. The size is the same on every
    // call, so only the first one allocates.
    stepBuffer.resize(size_t(width) * (7 + crossRuns));
    runParts.resize(size_t(h.nTextHead) * crossRuns);
    float *normed = stepBuffer.data();
    float *q = normed + width;
    float *mixed = q + width;
    float *hidden = mixed + width;
    float *runOutputs = hidden + 4 * width;

    for (size_t layer = 0; layer < caches.size(); ++layer) {
        const WhisperDecoderBlock &block = model.decoderBlocks[layer];
        LayerCache &cache = caches[layer];

        WhisperOps::layerNorm(threads, block.attnLn, x, 1, width, normed);
        stepSelfAttention(block, cache, normed, q, mixed);
        // Adds straight into x, which is the residual connection; prefill does the same through a
        // projected buffer.
        addProduct(block.attn.out, mixed, x);

        WhisperOps::layerNorm(threads, block.crossAttnLn, x, 1, width, normed);
        stepCrossAttention(block, cache, normed, q, mixed, runOutputs);
        addProduct(block.crossAttn.out, mixed, x);

        WhisperOps::layerNorm(threads, block.mlpLn, x, 1, width, normed);
        const WhisperLinear &up = block.mlpUp;
        threads.forRanges(size_t(up.weight.rows), 32, [&](size_t c0, size_t c1) {
            WhisperOps::rowRange(up.weight, up.bias.empty() ? nullptr : up.bias.data(), normed, c0,
                                 c1, hidden + c0);
            // The activation works on each value alone, so a thread can apply it to its own range
            // at once, without waiting for the rest of the hidden layer.
            WhisperOps::geluRange(hidden + c0, c1 - c0);
        });
        addProduct(block.mlpDown, hidden, x);
    }
}

// Appends the tokens to the sequence and returns nVocab logits for each entry of rows, in the
// order asked. The entries index this call's tokens, not the whole sequence: after 10 cached
// tokens, row 0 is the token at position 10.
std::vector<float> WhisperDecoder::feed(std::span<const int> tokens, std::span<const size_t> rows)
{
    const WhisperHyperParameters &h = model.hparams;
    const int n = int(tokens.size());
    if (audioPositions == 0)
        throw WhisperError("the decoder has no audio to attend to");
    if (n == 0)
        return {};
    // Keeps the cache writes and the position lookup in bounds: with a context of 448 and 440
    // tokens fed, 8 more fit and 9 throw.
    if (fed + n > h.nTextCtx)
        throw WhisperError("token sequence longer than the text context of "
                           + std::to_string(h.nTextCtx));
    const int width = h.nTextState;
    const size_t size = size_t(n) * width;

    std::vector<float> x(size);
    for (int i = 0; i < n; ++i) {
        if (tokens[i] < 0 || tokens[i] >= h.nVocab)
            throw WhisperError("token id " + std::to_string(tokens[i]) + " is out of range");
        float *row = x.data() + size_t(i) * width;
        WhisperKernels::dequantiseRow(model.tokenEmbedding.type,
                                      model.tokenEmbedding.row(size_t(tokens[i])), width, row);
        // Positions continue from the cached tokens, so a sequence fed in pieces gets the same
        // position embeddings as one fed whole.
        const float *position = model.decoderPositions.data() + size_t(fed + i) * width;
        for (int c = 0; c < width; ++c)
            row[c] += position[c];
    }

    if (n == 1)
        step(x.data());
    else
        prefill(x.data(), n);
    // Moves only after all layers are done, since both paths use the old value as their write
    // offset.
    fed += n;

    // Logits only for the rows asked for: the vocabulary product dominates a decoding step.
    std::vector<float> selected(rows.size() * width);
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r] >= size_t(n))
            throw WhisperError("logit row out of range");
        // Packs the requested rows together, so the final norm and the vocabulary product run over
        // these alone.
        std::memcpy(selected.data() + r * width, x.data() + rows[r] * width, width * sizeof(float));
    }
    std::vector<float> finalNormed(selected.size());
    WhisperOps::layerNorm(threads, model.decoderLn, selected.data(), int(rows.size()), width,
                          finalNormed.data());
    std::vector<float> logits(rows.size() * size_t(h.nVocab));
    // The token embedding doubles as the output projection.
    WhisperOps::product(threads, model.tokenEmbedding, nullptr, finalNormed.data(),
                        int(rows.size()), logits.data());
    return logits;
}

} // namespace Whisper
