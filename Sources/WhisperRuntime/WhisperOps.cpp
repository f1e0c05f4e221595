#include "WhisperOps.h"

#include "WhisperGemm.h"
#include "WhisperKernels.h"
#include "WhisperThreads.h"
#include "WhisperVector.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Whisper::WhisperOps {

namespace {

// OpenBLAS picks its kernels by processor model when it is loaded: on x86-64 models newer than
// its tables it falls back to its SSE3 kernels, and on other makers' processors with AVX-512 it
// takes its AVX2 kernels, at half the speed; an environment may also name an older model
// (OPENBLAS_CORETYPE=Haswell) than the processor is. Where the kernels in use are not the
// widest the processor's features allow, they are loaded again with those, and the environment
// is given back as it was for the programs this process starts. The one-row products come out
// the same with either. Only builds that choose kernels at run time have these entry points.
extern "C" {
char *openblas_get_corename();
[[gnu::weak]] void gotoblas_dynamic_init();
[[gnu::weak]] void gotoblas_dynamic_quit();
}

// The widest kernels for this processor's features, when those in use are narrower.
const char *widerBlasCore()
{
#if defined(__x86_64__)
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")
        && __builtin_cpu_supports("avx512cd");
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    const char *current = openblas_get_corename();
    const std::string core = current ? current : "";
    const bool wideCore = core == "SkylakeX" || core == "Cooperlake" || core == "SapphireRapids";
    const bool oldCore
        = core == "Prescott" || core == "Core2" || core == "Nehalem" || core == "Sandybridge";
    if (avx512 && !wideCore)
        return "SkylakeX";
    if (avx2 && !avx512 && oldCore)
        return "Haswell";
#endif
    return nullptr;
}

} // namespace

void chooseBlasKernels()
{
    if (!gotoblas_dynamic_init || !gotoblas_dynamic_quit)
        return;
    const char *wanted = widerBlasCore();
    if (!wanted)
        return;
    const char *named = std::getenv("OPENBLAS_CORETYPE");
    const std::optional<std::string> given
        = named ? std::optional<std::string>(named) : std::nullopt;
    ::setenv("OPENBLAS_CORETYPE", wanted, 1);
    gotoblas_dynamic_quit();
    gotoblas_dynamic_init();
    if (given)
        ::setenv("OPENBLAS_CORETYPE", given->c_str(), 1);
    else
        ::unsetenv("OPENBLAS_CORETYPE");
}

std::string blasCore()
{
    const char *core = openblas_get_corename();
    return core ? core : "";
}

void useSingleThreadedBlas()
{
    static std::once_flag once;
    std::call_once(once, [] {
        chooseBlasKernels();
        openblas_set_num_threads(1);
    });
}

void gemmTransposed(int m, int n, int k, float alpha, const float *a, int lda, const float *b,
                    int ldb, float *c, int ldc)
{
    if (m == 1)
        cblas_sgemv(CblasRowMajor, CblasNoTrans, n, k, alpha, b, ldb, a, 1, 0.0f, c, 1);
    else
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, alpha, a, lda, b, ldb, 0.0f,
                    c, ldc);
}

namespace {

// From this many input rows on, a matrix in a compact form is converted to f32 once and
// multiplied on OpenBLAS; below, each weight row is converted in the cache and dotted with
// every input row, so the weights are read once, in their compact form.
constexpr int convertedRows = libraryRows;
// Larger matrices (the vocabulary) are never converted: the copy would cost more than it saves.
constexpr size_t largestConverted = size_t(8) << 20;

} // namespace

void rowRange(const WhisperMatrix &matrix, const float *bias, const float *in, size_t c0, size_t c1,
              float *out)
{
    WhisperKernels::dotRows(matrix.type, matrix.row(c0), matrix.rowBytes, int(c1 - c0),
                            matrix.columns, in, out);
    if (bias)
        for (size_t c = c0; c < c1; ++c)
            out[c - c0] += bias[c];
}

namespace {

void rowProducts(WhisperThreads &threads, const WhisperMatrix &matrix, const float *bias,
                 const float *in, int rows, float *out)
{
    const int n = matrix.rows;
    const int k = matrix.columns;
    threads.forRanges(size_t(n), 32, [&](size_t c0, size_t c1) {
        if (rows == 1)
            return rowRange(matrix, bias, in, c0, c1, out + c0);
        thread_local std::vector<float> weights;
        weights.resize(size_t(k));
        for (size_t c = c0; c < c1; ++c) {
            WhisperKernels::dequantiseRow(matrix.type, matrix.row(c), k, weights.data());
            for (int r = 0; r < rows; ++r)
                out[size_t(r) * n + c]
                    = WhisperKernels::dotFloats(weights.data(), in + size_t(r) * k, k)
                    + (bias ? bias[c] : 0.0f);
        }
    });
}

} // namespace

size_t convertedFloats(const WhisperMatrix &matrix)
{
    const size_t floats = size_t(matrix.rows) * size_t(matrix.columns);
    return matrix.floats() || floats > largestConverted ? 0 : floats;
}

void product(WhisperThreads &threads, const WhisperMatrix &matrix, const float *bias,
             const float *in, int rows, float *out)
{
    const int n = matrix.rows;
    const int k = matrix.columns;
    if (rows < convertedRows || size_t(n) * size_t(k) > largestConverted)
        return rowProducts(threads, matrix, bias, in, rows, out);

    const float *weights = matrix.floats();
    if (!weights) {
        float *target = threads.scratch(size_t(n) * size_t(k));
        threads.forRanges(size_t(n), 16, [&](size_t c0, size_t c1) {
            for (size_t c = c0; c < c1; ++c)
                WhisperKernels::dequantiseRow(matrix.type, matrix.row(c), k,
                                              target + c * size_t(k));
        });
        weights = target;
    }
    // The bias is written first and the product added to it: no second pass over the output.
    if (bias)
        threads.forRanges(size_t(rows), 64, [&](size_t r0, size_t r1) {
            for (size_t r = r0; r < r1; ++r)
                std::memcpy(out + r * n, bias, size_t(n) * sizeof(float));
        });
    // One call for the whole product, its threads inside the library: every thread packs only
    // its own share of the weights.
    WhisperGemm::multiplyTransposed(WhisperGemm::library(), threads.count(), rows, n, k, in, k,
                                    weights, k, out, n, bias != nullptr);
}

void linear(WhisperThreads &threads, const WhisperLinear &layer, const float *in, int rows,
            float *out)
{
    product(threads, layer.weight, layer.bias.empty() ? nullptr : layer.bias.data(), in, rows, out);
}

void layerNorm(WhisperThreads &threads, const WhisperLayerNorm &norm, const float *in, int rows,
               int width, float *out)
{
    threads.forRanges(size_t(rows), 8, [&](size_t r0, size_t r1) {
        for (size_t r = r0; r < r1; ++r)
            WhisperVector::layerNorm(in + r * width, width, norm.weight.data(), norm.bias.data(),
                                     out + r * width);
    });
}

void geluRange(float *values, size_t count)
{
    WhisperVector::gelu(values, count);
}

void gelu(WhisperThreads &threads, float *values, size_t count)
{
    threads.forRanges(count, 4096,
                      [&](size_t begin, size_t end) { geluRange(values + begin, end - begin); });
}

void softmax(float *row, int count)
{
    const float peak = WhisperVector::maximum(row, count);
    WhisperVector::scale(row, size_t(count), 1.0f / WhisperVector::exponentiate(row, count, peak));
}

namespace {

// Rows q0 to q0 + rows of one head's attention (see `attention`).
void attendBlock(const float *q, const float *k, const float *v, HeadLayout layout, int q0,
                 int rows, int keys, int width, int heads, int head, float *out, int causalOffset)
{
    const int headWidth = width / heads;
    const float scale = 1.0f / std::sqrt(float(headWidth));
    const int visible = causalOffset >= 0 ? std::min(keys, causalOffset + q0 + rows) : keys;
    thread_local std::vector<float> scores;
    if (scores.size() < size_t(rows) * visible)
        scores.resize(size_t(rows) * visible);
    const size_t column = size_t(head) * headWidth;
    const float *headKeys = k + size_t(head) * layout.headStride;
    const float *headValues = v + size_t(head) * layout.headStride;
    const WhisperGemm::Library library = WhisperGemm::library();
    if (rows == 1)
        gemmTransposed(rows, visible, headWidth, scale, q + size_t(q0) * width + column, width,
                       headKeys, int(layout.rowStride), scores.data(), visible);
    else
        WhisperGemm::multiplyHere(library, true, rows, visible, headWidth, scale,
                                  q + size_t(q0) * width + column, width, headKeys,
                                  int(layout.rowStride), scores.data(), visible);
    for (int r = 0; r < rows; ++r) {
        float *row = scores.data() + size_t(r) * visible;
        int seen = visible;
        if (causalOffset >= 0) {
            seen = std::min(visible, causalOffset + q0 + r + 1);
            std::fill(row + seen, row + visible, 0.0f);
        }
        softmax(row, seen);
    }
    WhisperGemm::multiplyHere(library, false, rows, headWidth, visible, 1.0f, scores.data(),
                              visible, headValues, int(layout.rowStride),
                              out + size_t(q0) * width + column, width);
}

} // namespace

void attendOne(const float *q, const float *k, const float *v, int keys, int width, int heads,
               int head, float *out)
{
    attendBlock(q, k, v, {size_t(width) / heads, size_t(width)}, 0, 1, keys, width, heads, head,
                out, -1);
}

AttentionPart attendPart(const float *q, const float *k, const float *v, size_t rowStride, int keys,
                         int headWidth, float *out)
{
    if (keys <= 0) {
        std::fill(out, out + headWidth, 0.0f);
        return {-std::numeric_limits<float>::infinity(), 0.0f};
    }
    thread_local std::vector<float> scores;
    if (scores.size() < size_t(keys))
        scores.resize(size_t(keys));
    const float scale = 1.0f / std::sqrt(float(headWidth));
    cblas_sgemv(CblasRowMajor, CblasNoTrans, keys, headWidth, scale, k, int(rowStride), q, 1, 0.0f,
                scores.data(), 1);
    const float peak = WhisperVector::maximum(scores.data(), keys);
    const float sum = WhisperVector::exponentiate(scores.data(), keys, peak);
    cblas_sgemv(CblasRowMajor, CblasTrans, keys, headWidth, 1.0f, v, int(rowStride), scores.data(),
                1, 0.0f, out, 1);
    return {peak, sum};
}

void combineParts(const AttentionPart *parts, const float *outs, int count, int headWidth,
                  float *out)
{
    float peak = -std::numeric_limits<float>::infinity();
    for (int i = 0; i < count; ++i)
        peak = std::max(peak, parts[i].peak);
    std::fill(out, out + headWidth, 0.0f);
    float sum = 0;
    for (int i = 0; i < count; ++i) {
        if (parts[i].sum == 0.0f)
            continue;
        const float weight = std::exp(parts[i].peak - peak);
        sum += parts[i].sum * weight;
        for (int c = 0; c < headWidth; ++c)
            out[c] += outs[size_t(i) * headWidth + c] * weight;
    }
    const float inverse = 1.0f / sum;
    for (int c = 0; c < headWidth; ++c)
        out[c] *= inverse;
}

void attention(WhisperThreads &threads, const float *q, const float *k, const float *v, int queries,
               int keys, int width, int heads, float *out, int causalOffset)
{
    attention(threads, q, k, v, {size_t(width) / heads, size_t(width)}, queries, keys, width, heads,
              out, causalOffset);
}

void attention(WhisperThreads &threads, const float *q, const float *k, const float *v,
               HeadLayout layout, int queries, int keys, int width, int heads, float *out,
               int causalOffset)
{
    // Tasks are (head, block of queries); a block's scores stay in the core's cache between
    // the two products and the softmax. Blocks of 128 rows measured faster than 64 (the keys
    // and values are packed once per block) and fit a second-level cache of 1 MB.
    constexpr int blockRows = 128;
    const int blocks = (queries + blockRows - 1) / blockRows;
    threads.run(size_t(heads) * blocks, [&](size_t task) {
        const int head = int(task) / blocks;
        const int q0 = (int(task) % blocks) * blockRows;
        attendBlock(q, k, v, layout, q0, std::min(blockRows, queries - q0), keys, width, heads,
                    head, out, causalOffset);
    });
}

void addInPlace(WhisperThreads &threads, float *out, const float *in, size_t count)
{
    threads.forRanges(count, 1 << 14, [&](size_t begin, size_t end) {
        WhisperVector::add(out + begin, in + begin, end - begin);
    });
}

} // namespace Whisper::WhisperOps
