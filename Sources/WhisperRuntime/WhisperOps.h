#pragma once

#include "WhisperModel.h"

#include <cstddef>
#include <string>

namespace Whisper {

class WhisperThreads;

// The numeric building blocks of the encoder and decoder. Matrices are row-major; every
// function spreads its work over `threads`, except products of many rows, which are one call of
// the product library (WhisperGemm) with as many threads inside.
namespace WhisperOps {

// OpenBLAS's own threads are switched off once per process (a product that wants them asks for
// them per call), after its kernels are chosen by the processor's features.
void useSingleThreadedBlas();

// Loads OpenBLAS's kernels again with the widest the processor's features allow, when those in
// use (the library's own pick, or the model the environment names) are narrower. Part of
// useSingleThreadedBlas; call it only while no product runs.
void chooseBlasKernels();
// The processor model whose kernels OpenBLAS uses ("Haswell", "SkylakeX", ...).
std::string blasCore();

// C (m × n, leading dimension ldc) = alpha · A (m × k) · Bᵀ where B is n × k.
void gemmTransposed(int m, int n, int k, float alpha, const float *a, int lda, const float *b,
                    int ldb, float *c, int ldc);

// From this many rows on, a product (of a matrix small enough to convert) is one library call.
constexpr int libraryRows = 32;

// out (rows × matrix.rows) = in (rows × matrix.columns) · matrixᵀ, plus `bias` unless it is
// null, with the matrix in its stored form. Below 32 rows each output is computed the same way
// whatever the thread count; from 32 rows on the library may sum in an order that follows it.
void product(WhisperThreads &threads, const WhisperMatrix &matrix, const float *bias,
             const float *in, int rows, float *out);

// Floats of the f32 copy that `product` makes of the matrix for a product of many rows (in the
// threads' scratch buffer), or 0 when it multiplies the stored form directly.
size_t convertedFloats(const WhisperMatrix &matrix);

// out[c - c0] = row c of the matrix · in (+ bias[c]) for c in [c0, c1): the one-row product of
// `product` for a range of its outputs, computed exactly as `product` computes them.
void rowRange(const WhisperMatrix &matrix, const float *bias, const float *in, size_t c0, size_t c1,
              float *out);

// out (rows × outputs) = in (rows × inputs) · Wᵀ + bias.
void linear(WhisperThreads &threads, const WhisperLinear &layer, const float *in, int rows,
            float *out);

// Normalises each row of `in` (rows × width) into `out` with eps 1e-5.
void layerNorm(WhisperThreads &threads, const WhisperLayerNorm &norm, const float *in, int rows,
               int width, float *out);

// The exact (erf) GELU, in place; each value's result is the same wherever it lies.
void gelu(WhisperThreads &threads, float *values, size_t count);
void geluRange(float *values, size_t count);

// In-place softmax of one row; returns nothing, the row sums to 1.
void softmax(float *row, int count);

// Where each head's keys and values lie: row r of head h starts at h · headStride + r · rowStride.
struct HeadLayout
{
    size_t headStride;
    size_t rowStride;
};

// Multi-head attention: out[i] = softmax(q[i]·Kᵀ/√d)·V per head, for `queries` rows of q against
// `keys` rows of k and v (all with leading dimension `width`, or k and v laid out as `layout`
// says). With `causalOffset` ≥ 0, query i sees only keys up to causalOffset + i. `out` may be
// `q`: each query row is read before its output is written.
void attention(WhisperThreads &threads, const float *q, const float *k, const float *v, int queries,
               int keys, int width, int heads, float *out, int causalOffset = -1);
void attention(WhisperThreads &threads, const float *q, const float *k, const float *v,
               HeadLayout layout, int queries, int keys, int width, int heads, float *out,
               int causalOffset = -1);

// One query row against `keys` rows for one head: the output columns of that head, computed
// exactly as `attention` computes a query that sees every key.
void attendOne(const float *q, const float *k, const float *v, int keys, int width, int heads,
               int head, float *out);

// One head's query (headWidth values) against a run of `keys` key and value rows, `rowStride`
// apart: out = Σ e^(s - peak)·v over the scores s = q·k/√headWidth, unnormalised.
struct AttentionPart
{
    float peak;
    float sum; // Σ e^(s - peak); 0 for an empty run
};
AttentionPart attendPart(const float *q, const float *k, const float *v, size_t rowStride, int keys,
                         int headWidth, float *out);

// The attention output of one head from its parts (outs: count × headWidth), combined in order.
void combineParts(const AttentionPart *parts, const float *outs, int count, int headWidth,
                  float *out);

// out += in, element by element.
void addInPlace(WhisperThreads &threads, float *out, const float *in, size_t count);

} // namespace WhisperOps

} // namespace Whisper
