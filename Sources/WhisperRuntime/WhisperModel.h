#pragma once

#include "WhisperKernels.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace Whisper {

class WhisperThreads;

// Large weight blocks come on huge pages where the system offers them: fewer page faults while
// loading and fewer TLB misses while streaming the weights.
void *allocateWeights(size_t bytes);
void freeWeights(void *block, size_t bytes);

// Faults in the pages of a buffer that is about to be overwritten, spread over the threads, so
// that its first real use does not pay for them; the contents are left undefined.
void preparePages(WhisperThreads &threads, void *block, size_t bytes);

// Allocates without zero-filling: weights are written in full, in parallel, right after their
// allocation, so zero-filling would only fault every page in twice on one thread.
template<typename T> struct UninitializedAllocator : std::allocator<T>
{
    using value_type = T;
    template<typename U> struct rebind
    {
        using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template<typename U> UninitializedAllocator(const UninitializedAllocator<U> &) noexcept { }
    T *allocate(size_t count) { return static_cast<T *>(allocateWeights(count * sizeof(T))); }
    void deallocate(T *block, size_t count) { freeWeights(block, count * sizeof(T)); }
    template<typename U> void construct(U *place) noexcept { ::new (static_cast<void *>(place)) U; }
    template<typename U, typename... Args> void construct(U *place, Args &&...args)
    {
        ::new (static_cast<void *>(place)) U(std::forward<Args>(args)...);
    }
};

using WeightBuffer = std::vector<float, UninitializedAllocator<float>>;
using ByteBuffer = std::vector<unsigned char, UninitializedAllocator<unsigned char>>;

// A weight matrix in the file's own form (f32, f16 or quantised blocks), rows × columns.
struct WhisperMatrix
{
    WhisperTensorType type = WhisperTensorType::f32;
    int rows = 0;
    int columns = 0;
    size_t rowBytes = 0;
    ByteBuffer data;

    const unsigned char *row(size_t index) const { return data.data() + index * rowBytes; }
    // The whole matrix as floats, when it is stored as floats; null otherwise.
    const float *floats() const
    {
        return type == WhisperTensorType::f32 ? reinterpret_cast<const float *>(data.data())
                                              : nullptr;
    }
};

// The eleven numbers at the head of a model file, in file order.
struct WhisperHyperParameters
{
    int nVocab = 0;
    int nAudioCtx = 0;
    int nAudioState = 0;
    int nAudioHead = 0;
    int nAudioLayer = 0;
    int nTextCtx = 0;
    int nTextState = 0;
    int nTextHead = 0;
    int nTextLayer = 0;
    int nMels = 0;
    int ftype = 0;
};

// y = x·Wᵀ + b with W stored row-major as outputs × inputs; `bias` is empty when there is none.
struct WhisperLinear
{
    int inputs = 0;
    int outputs = 0;
    WhisperMatrix weight; // outputs × inputs
    WeightBuffer bias;
};

struct WhisperLayerNorm
{
    WeightBuffer weight;
    WeightBuffer bias;
};

struct WhisperAttention
{
    WhisperLinear query;
    WhisperLinear key;
    WhisperLinear value;
    WhisperLinear out;
};

struct WhisperEncoderBlock
{
    WhisperLayerNorm attnLn;
    WhisperAttention attn;
    WhisperLayerNorm mlpLn;
    WhisperLinear mlpUp;
    WhisperLinear mlpDown;
};

struct WhisperDecoderBlock
{
    WhisperLayerNorm attnLn;
    WhisperAttention attn;
    WhisperLayerNorm crossAttnLn;
    WhisperAttention crossAttn;
    WhisperLayerNorm mlpLn;
    WhisperLinear mlpUp;
    WhisperLinear mlpDown;
};

// A Whisper model read from a file in the ggml format. Weight matrices keep the file's own form;
// vectors and positional embeddings are held as f32.
struct WhisperModel
{
    WhisperHyperParameters hparams;
    int melCount = 0;
    int fftBins = 0;
    std::vector<float> melFilters; // melCount × fftBins
    std::vector<std::string> vocabulary; // token bytes by id, ordinary tokens only

    // Convolutions as linear maps over (input channel, kernel tap) columns.
    WhisperLinear conv1;
    WhisperLinear conv2;
    WeightBuffer encoderPositions; // nAudioCtx × nAudioState
    std::vector<WhisperEncoderBlock> encoderBlocks;
    WhisperLayerNorm encoderLn;

    WhisperMatrix tokenEmbedding; // nVocab × nTextState
    WeightBuffer decoderPositions; // nTextCtx × nTextState
    std::vector<WhisperDecoderBlock> decoderBlocks;
    WhisperLayerNorm decoderLn;

    size_t parameterCount = 0;
    size_t storedBytes = 0;

    // Reads and checks a model file; throws WhisperError naming what is wrong. `threads` may be
    // null (dequantisation then runs on the calling thread).
    static WhisperModel load(const std::string &path, WhisperThreads *threads = nullptr);
    static WhisperModel parse(std::span<const unsigned char> bytes,
                              WhisperThreads *threads = nullptr);

    // Bytes of weights this model holds in memory.
    size_t weightBytes() const { return storedBytes; }
};

} // namespace Whisper
