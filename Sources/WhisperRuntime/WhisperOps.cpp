#include "WhisperOps.h"

#include "WhisperKernels.h"
#include "WhisperThreads.h"

#include <algorithm>
#include <cblas.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace Whisper::WhisperOps {

namespace {

// Four lanes through the compiler's vector extensions (SSE on every x86-64).
using Lanes = float __attribute__((vector_size(16)));
using IntLanes = int32_t __attribute__((vector_size(16)));

// e^x for x ≤ 0 (relative error about 2e-7): 2^(x·log2 e) split into an integer power, put
// into the exponent bits, and a polynomial for the fraction.
Lanes expNonPositive(Lanes x)
{
    x = x < -87.0f ? Lanes {} - 87.0f : x;
    const Lanes t = x * 1.44269504088896341f;
    const Lanes magic = Lanes {} + 12582912.0f; // 1.5 · 2^23: rounds to an integer
    const Lanes shifted = t + magic;
    const Lanes n = shifted - magic;
    const Lanes f = t - n;
    Lanes p = Lanes {} + 1.535336188319500e-4f;
    p = p * f + 1.339887440266574e-3f;
    p = p * f + 9.618437357674640e-3f;
    p = p * f + 5.550332471162809e-2f;
    p = p * f + 2.402264791363012e-1f;
    p = p * f + 6.931472028550421e-1f;
    p = p * f + 1.0f;
    IntLanes bits;
    std::memcpy(&bits, &p, sizeof bits);
    IntLanes power;
    std::memcpy(&power, &shifted, sizeof power);
    bits += (power - 0x4b400000) << 23;
    Lanes result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// OpenBLAS picks its kernels by processor model when it is loaded, and on x86-64 models newer
// than its tables falls back to its SSE3 kernels, about a fifth of the speed. Where that has
// happened on a processor with AVX2 (or AVX-512), and the user has not named kernels, it is
// started again with the kernels the processor's features allow. Only builds that choose
// kernels at run time have these entry points.
extern "C" {
char *openblas_get_corename();
[[gnu::weak]] void gotoblas_dynamic_init();
[[gnu::weak]] void gotoblas_dynamic_quit();
}

void chooseBlasKernels()
{
#if defined(__x86_64__)
    if (!gotoblas_dynamic_init || !gotoblas_dynamic_quit || std::getenv("OPENBLAS_CORETYPE"))
        return;
    const char *current = openblas_get_corename();
    const std::string core = current ? current : "";
    if (core != "Prescott" && core != "Core2" && core != "Nehalem" && core != "Sandybridge")
        return;
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")
        && __builtin_cpu_supports("avx512cd");
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    if (!avx512 && !avx2)
        return;
    ::setenv("OPENBLAS_CORETYPE", avx512 ? "SkylakeX" : "Haswell", 0);
    gotoblas_dynamic_quit();
    gotoblas_dynamic_init();
#endif
}

} // namespace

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
constexpr int convertedRows = 32;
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
    auto addBias = [&](int row0, int row1, int col0, int col1) {
        if (!bias)
            return;
        for (int r = row0; r < row1; ++r)
            for (int c = col0; c < col1; ++c)
                out[size_t(r) * n + c] += bias[c];
    };
    // Split along rows when there are plenty (each thread then reads all weights once);
    // otherwise along outputs, which keeps weight reads disjoint.
    if (rows >= 32 * threads.count()) {
        threads.forRanges(size_t(rows), 16, [&](size_t r0, size_t r1) {
            gemmTransposed(int(r1 - r0), n, k, 1.0f, in + r0 * k, k, weights, k, out + r0 * n, n);
            addBias(int(r0), int(r1), 0, n);
        });
    } else {
        threads.forRanges(size_t(n), 64, [&](size_t c0, size_t c1) {
            gemmTransposed(rows, int(c1 - c0), k, 1.0f, in, k, weights + c0 * k, k, out + c0, n);
            addBias(0, rows, int(c0), int(c1));
        });
    }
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
        for (size_t r = r0; r < r1; ++r) {
            const float *x = in + r * width;
            float *y = out + r * width;
            double sum = 0;
            for (int i = 0; i < width; ++i)
                sum += x[i];
            const float mean = float(sum / width);
            double squares = 0;
            for (int i = 0; i < width; ++i)
                squares += double(x[i] - mean) * double(x[i] - mean);
            const float scale = float(1.0 / std::sqrt(squares / width + 1e-5));
            for (int i = 0; i < width; ++i)
                y[i] = (x[i] - mean) * scale * norm.weight[i] + norm.bias[i];
        }
    });
}

namespace {

// erf by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7), four lanes at a time.
Lanes geluLanes(Lanes x)
{
    const Lanes a = (x < 0.0f ? -x : x) * float(M_SQRT1_2);
    const Lanes t = 1.0f / (1.0f + 0.3275911f * a);
    Lanes p = 1.061405429f * t - 1.453152027f;
    p = p * t + 1.421413741f;
    p = p * t - 0.284496736f;
    p = p * t + 0.254829592f;
    p = p * t;
    const Lanes erf = 1.0f - p * expNonPositive(-a * a);
    return 0.5f * x * (1.0f + (x < 0.0f ? -erf : erf));
}

} // namespace

void geluRange(float *values, size_t count)
{
    constexpr size_t width = sizeof(Lanes) / sizeof(float);
    size_t i = 0;
    for (; i + width <= count; i += width) {
        Lanes x;
        std::memcpy(&x, values + i, sizeof x);
        x = geluLanes(x);
        std::memcpy(values + i, &x, sizeof x);
    }
    // The last few through the same lanes, so a value's result never depends on its position.
    if (i < count) {
        Lanes x {};
        std::memcpy(&x, values + i, (count - i) * sizeof(float));
        x = geluLanes(x);
        std::memcpy(values + i, &x, (count - i) * sizeof(float));
    }
}

void gelu(WhisperThreads &threads, float *values, size_t count)
{
    threads.forRanges(count, 4096,
                      [&](size_t begin, size_t end) { geluRange(values + begin, end - begin); });
}

namespace {

// row[i] = e^(row[i] - peak) for i < count; returns their sum.
float exponentiate(float *row, int count, float peak)
{
    constexpr int width = sizeof(Lanes) / sizeof(float);
    Lanes sums {};
    int i = 0;
    for (; i + width <= count; i += width) {
        Lanes x;
        std::memcpy(&x, row + i, sizeof x);
        x = expNonPositive(x - peak);
        sums += x;
        std::memcpy(row + i, &x, sizeof x);
    }
    float sum = 0;
    for (int lane = 0; lane < width; ++lane)
        sum += sums[lane];
    for (; i < count; ++i) {
        row[i] = std::exp(row[i] - peak);
        sum += row[i];
    }
    return sum;
}

} // namespace

void softmax(float *row, int count)
{
    const float peak = *std::max_element(row, row + count);
    const float inverse = 1.0f / exponentiate(row, count, peak);
    for (int i = 0; i < count; ++i)
        row[i] *= inverse;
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
    gemmTransposed(rows, visible, headWidth, scale, q + size_t(q0) * width + column, width,
                   headKeys, int(layout.rowStride), scores.data(), visible);
    for (int r = 0; r < rows; ++r) {
        float *row = scores.data() + size_t(r) * visible;
        int seen = visible;
        if (causalOffset >= 0) {
            seen = std::min(visible, causalOffset + q0 + r + 1);
            std::fill(row + seen, row + visible, 0.0f);
        }
        softmax(row, seen);
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, headWidth, visible, 1.0f,
                scores.data(), visible, headValues, int(layout.rowStride), 0.0f,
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
    const float peak = *std::max_element(scores.data(), scores.data() + keys);
    const float sum = exponentiate(scores.data(), keys, peak);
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
    // the two products and the softmax.
    constexpr int blockRows = 64;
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
        for (size_t i = begin; i < end; ++i)
            out[i] += in[i];
    });
}

} // namespace Whisper::WhisperOps
