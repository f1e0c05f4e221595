#pragma once

#include "WhisperModel.h"
#include "WhisperOps.h"

#include <cstddef>
#include <span>
#include <vector>

namespace Whisper {

class WhisperThreads;

// Where the decoding loop gets its logits from: the text decoder, or a script in tests.
class WhisperLogitSource
{
public:
    virtual ~WhisperLogitSource() = default;
    // Forgets every token fed so far.
    virtual void reset() = 0;
    // Feeds tokens after those fed so far and returns the logits (one row of nVocab values per
    // entry of `rows`, an index into `tokens`).
    virtual std::vector<float> feed(std::span<const int> tokens, std::span<const size_t> rows) = 0;
};

// The text decoder with its key/value cache; cross-attention keys and values are computed once
// per window by setAudio.
class WhisperDecoder : public WhisperLogitSource
{
public:
    WhisperDecoder(const WhisperModel &model, WhisperThreads &threads);

    void setAudio(const float *encoded, int positions);
    void reset() override;
    std::vector<float> feed(std::span<const int> tokens, std::span<const size_t> rows) override;

    int tokenCount() const { return fed; }

private:
    // The layers on the embedded rows x of n tokens (several, or one).
    void prefill(float *x, int n);
    void step(float *x);
    // A step's parts: one token's product added in, its self- and cross-attention.
    void addProduct(const WhisperLinear &layer, const float *in, float *out);

    // Room for the whole text context, not zero-filled: only the pages of positions fed so far
    // become resident. The cross-attention rows for a full window are prepared at construction.
    struct LayerCache
    {
        WeightBuffer keys; // nTextCtx × width
        WeightBuffer values;
        WeightBuffer crossKeys; // nAudioCtx × width
        WeightBuffer crossValues;
    };

    // Cross-attention keys and values are stored head by head: head h's row p at
    // h · crossHeadStride() + p · headWidth.
    size_t crossHeadStride() const
    {
        return size_t(model.hparams.nAudioCtx)
            * size_t(model.hparams.nTextState / model.hparams.nTextHead);
    }
    // A token's cross-attention per head runs over this many runs of keys.
    static constexpr int crossRuns = 4;

    void stepSelfAttention(const WhisperDecoderBlock &block, LayerCache &cache, const float *normed,
                           float *q, float *mixed);
    void stepCrossAttention(const WhisperDecoderBlock &block, const LayerCache &cache,
                            const float *normed, float *q, float *mixed, float *runOutputs);

    const WhisperModel &model;
    WhisperThreads &threads;
    std::vector<LayerCache> caches;
    std::vector<float> stepBuffer; // a token's intermediates
    std::vector<WhisperOps::AttentionPart> runParts;
    int audioPositions = 0;
    int fed = 0;
};

} // namespace Whisper
