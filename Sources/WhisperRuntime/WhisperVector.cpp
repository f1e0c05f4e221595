/*
 * Runs the element-wise float loops of the network, such as exponentials, GELU and layer
 * normalisation, on the widest vectors the processor offers. Each loop is written once as a
 * template over the lane count and compiled for 4, 8 and 16 lanes on x86-64, or for 4 alone
 * elsewhere. The public functions at the end go through a table of function pointers that is
 * picked on first use and then kept. A softmax calls them in order: the maximum of the row, the
 * exponentials relative to it, then a scaling by one over the returned sum.
 */
#include "WhisperVector.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace Whisper::WhisperVector {

namespace {

// Compiler vector types, whose operators work lane by lane. N / 2 doubles take as many bytes as N
// floats, so sums in doubles advance by half as many values per step.
template<int N> struct Vectors
{
    typedef float Floats __attribute__((vector_size(N * sizeof(float))));
    typedef int32_t Ints __attribute__((vector_size(N * sizeof(int32_t))));
    // Half as many doubles, for sums that must not lose precision.
    typedef float HalfFloats __attribute__((vector_size(N / 2 * sizeof(float))));
    typedef double Doubles __attribute__((vector_size(N / 2 * sizeof(double))));
};

// Inlining is forced so that each body is compiled with the instruction set of the entry point
// that calls it; as a separate function it would be built for the baseline.
#define WHISPER_INLINE inline __attribute__((always_inline))

// Going through memcpy puts no alignment demand on the address, so a row may start at any float.
template<typename V> WHISPER_INLINE V load(const float *from)
{
    V value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

template<typename V> WHISPER_INLINE void store(float *to, V value)
{
    std::memcpy(to, &value, sizeof value);
}

// e^x for x ≤ 0 (relative error about 2e-7): 2^(x·log2 e) split into an integer power, put
// into the exponent bits, and a polynomial for the fraction.
template<int N>
WHISPER_INLINE typename Vectors<N>::Floats expNonPositive(typename Vectors<N>::Floats x)
{
    using F = typename Vectors<N>::Floats;
    using I = typename Vectors<N>::Ints;
    // At this bound t is about -125.5 and rounds to -126, the lowest exponent of a normal float;
    // much lower values would run into the sign bit. Even -infinity therefore gives about 1.6e-38,
    // not 0.
    x = x < -87.0f ? F {} - 87.0f : x;
    const F t = x * 1.44269504088896341f;
    const F magic = F {} + 12582912.0f; // 1.5 · 2^23: rounds to an integer
    // Floats of this size lie 1 apart, so the sum rounds t to an integer and keeps it in its low
    // bits: x = -1 gives t = -1.4427, n = -1 and f = -0.4427. Options that let the compiler
    // simplify float sums would cancel `magic` and break this.
    const F shifted = t + magic;
    const F n = shifted - magic;
    const F f = t - n;
    F p = F {} + 1.535336188319500e-4f;
    p = p * f + 1.339887440266574e-3f;
    p = p * f + 9.618437357674640e-3f;
    p = p * f + 5.550332471162809e-2f;
    p = p * f + 2.402264791363012e-1f;
    p = p * f + 6.931472028550421e-1f;
    // Ending on exactly 1 makes e^0 exactly 1, so the peak of a row maps to 1.
    p = p * f + 1.0f;
    I bits;
    std::memcpy(&bits, &p, sizeof bits);
    I power;
    std::memcpy(&power, &shifted, sizeof power);
    // 0x4b400000 is the bit pattern of `magic`, so the difference is n as an integer. Added to the
    // exponent field it multiplies p by 2^n: for x = -1, 0.7358 · 2^-1 = 0.3679.
    bits += (power - 0x4b400000) << 23;
    F result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// erf by Abramowitz and Stegun 7.1.26 (absolute error below 1.5e-7).
template<int N> WHISPER_INLINE typename Vectors<N>::Floats geluLanes(typename Vectors<N>::Floats x)
{
    using F = typename Vectors<N>::Floats;
    // The approximation holds for a ≥ 0. Since erf is odd, it is taken of |x|/√2 and the sign is
    // put back in the last line; -a * a is then never positive, as expNonPositive requires.
    const F a = (x < 0.0f ? -x : x) * float(M_SQRT1_2);
    const F t = 1.0f / (1.0f + 0.3275911f * a);
    F p = 1.061405429f * t - 1.453152027f;
    p = p * t + 1.421413741f;
    p = p * t - 0.284496736f;
    p = p * t + 0.254829592f;
    p = p * t;
    const F erf = 1.0f - p * expNonPositive<N>(-a * a);
    // For x = 1, erf is 0.6827 and the result 0.5 · 1.6827 = 0.8413; for x = -1 it is -0.5 ·
    // 0.3173 = -0.1587.
    return 0.5f * x * (1.0f + (x < 0.0f ? -erf : erf));
}

template<int N> WHISPER_INLINE float maximumOf(const float *values, int count)
{
    using F = typename Vectors<N>::Floats;
    // Read unconditionally, so `count` must be at least 1.
    float peak = values[0];
    int i = 0;
    if (count >= N) {
        F peaks = load<F>(values);
        for (i = N; i + N <= count; i += N) {
            const F x = load<F>(values + i);
            peaks = x > peaks ? x : peaks;
        }
        for (int lane = 0; lane < N; ++lane)
            peak = peaks[lane] > peak ? peaks[lane] : peak;
    }
    for (; i < count; ++i)
        peak = values[i] > peak ? values[i] : peak;
    return peak;
}

// Replaces each value by e^(value - peak) and returns the sum, 0 for an empty row. No value may
// exceed `peak`, which also keeps the results from overflowing: {1, 2, 3} with peak 3 becomes
// {0.1353, 0.3679, 1} and returns 1.5032.
template<int N> WHISPER_INLINE float exponentiateRow(float *row, int count, float peak)
{
    using F = typename Vectors<N>::Floats;
    F sums {};
    int i = 0;
    for (; i + N <= count; i += N) {
        const F x = expNonPositive<N>(load<F>(row + i) - peak);
        sums += x;
        store(row + i, x);
    }
    // The rest through the same lanes, padded with values that give 0.
    if (i < count) {
        F x = F {} - 100.0f;
        std::memcpy(&x, row + i, size_t(count - i) * sizeof(float));
        x = expNonPositive<N>(x - peak);
        std::memcpy(row + i, &x, size_t(count - i) * sizeof(float));
        // The clamp in expNonPositive leaves the padding tiny but not 0, and a peak below -100
        // would make it large, so the spare lanes are cleared before they reach the sum.
        for (int lane = count - i; lane < N; ++lane)
            x[lane] = 0.0f;
        sums += x;
    }
    float sum = 0;
    for (int lane = 0; lane < N; ++lane)
        sum += sums[lane];
    return sum;
}

template<int N> WHISPER_INLINE void scaleRow(float *values, size_t count, float factor)
{
    using F = typename Vectors<N>::Floats;
    size_t i = 0;
    for (; i + N <= count; i += N)
        store(values + i, load<F>(values + i) * factor);
    // One multiplication rounds the same alone as in a lane, so this tail needs no padding, unlike
    // the one in geluRow.
    for (; i < count; ++i)
        values[i] *= factor;
}

template<int N> WHISPER_INLINE void geluRow(float *values, size_t count)
{
    using F = typename Vectors<N>::Floats;
    size_t i = 0;
    for (; i + N <= count; i += N)
        store(values + i, geluLanes<N>(load<F>(values + i)));
    // The last few through the same lanes, so a value's result never depends on its position.
    if (i < count) {
        F x {};
        std::memcpy(&x, values + i, (count - i) * sizeof(float));
        x = geluLanes<N>(x);
        std::memcpy(values + i, &x, (count - i) * sizeof(float));
    }
}

// Three passes: mean, variance, output. `y` may be `x`, since both sums are complete before the
// first write and each block is read before it is overwritten.
template<int N>
WHISPER_INLINE void layerNormRow(const float *x, int width, const float *weight, const float *bias,
                                 float *y)
{
    using F = typename Vectors<N>::Floats;
    using H = typename Vectors<N>::HalfFloats;
    using D = typename Vectors<N>::Doubles;
    constexpr int half = N / 2;
    D sums {};
    int i = 0;
    for (; i + half <= width; i += half)
        sums += __builtin_convertvector(load<H>(x + i), D);
    double sum = 0;
    for (int lane = 0; lane < half; ++lane)
        sum += sums[lane];
    for (; i < width; ++i)
        sum += x[i];
    const float mean = float(sum / width);
    D squares {};
    for (i = 0; i + half <= width; i += half) {
        // The difference is taken in float, as in the output pass; only the squares and their sum
        // use doubles.
        const D d = __builtin_convertvector(load<H>(x + i) - mean, D);
        squares += d * d;
    }
    double square = 0;
    for (int lane = 0; lane < half; ++lane)
        square += squares[lane];
    for (; i < width; ++i)
        square += double(x[i] - mean) * double(x[i] - mean);
    // The variance divides by the width, not width - 1. With eps inside the root, a row of equal
    // values gets a finite factor of about 316 and comes out as the bias. For {1, 3} the mean is
    // 2, the variance 1 and the factor 0.999995.
    const float factor = float(1.0 / std::sqrt(square / width + 1e-5));
    for (i = 0; i + N <= width; i += N)
        store(y + i, (load<F>(x + i) - mean) * factor * load<F>(weight + i) + load<F>(bias + i));
    for (; i < width; ++i)
        y[i] = (x[i] - mean) * factor * weight[i] + bias[i];
}

template<int N> WHISPER_INLINE void addRow(float *out, const float *in, size_t count)
{
    using F = typename Vectors<N>::Floats;
    size_t i = 0;
    for (; i + N <= count; i += N)
        store(out + i, load<F>(out + i) + load<F>(in + i));
    for (; i < count; ++i)
        out[i] += in[i];
}

// The entry points of one instruction set. WHISPER_PASSES fills this by position, so the order
// must match; the six signatures all differ, so swapped functions do not compile.
struct Passes
{
    int lanes;
    float (*maximum)(const float *, int);
    float (*exponentiate)(float *, int, float);
    void (*scale)(float *, size_t, float);
    void (*gelu)(float *, size_t);
    void (*layerNorm)(const float *, int, const float *, const float *, float *);
    void (*add)(float *, const float *, size_t);
};

// One set of entry points per instruction set; each inlines the shared bodies above.
#define WHISPER_PASSES(SUFFIX, N, TARGET)                                                          \
    TARGET float maximum##SUFFIX(const float *v, int c)                                            \
    {                                                                                              \
        return maximumOf<N>(v, c);                                                                 \
    }                                                                                              \
    TARGET float exponentiate##SUFFIX(float *r, int c, float p)                                    \
    {                                                                                              \
        return exponentiateRow<N>(r, c, p);                                                        \
    }                                                                                              \
    TARGET void scale##SUFFIX(float *v, size_t c, float f)                                         \
    {                                                                                              \
        scaleRow<N>(v, c, f);                                                                      \
    }                                                                                              \
    TARGET void gelu##SUFFIX(float *v, size_t c)                                                   \
    {                                                                                              \
        geluRow<N>(v, c);                                                                          \
    }                                                                                              \
    TARGET void layerNorm##SUFFIX(const float *x, int w, const float *g, const float *b, float *y) \
    {                                                                                              \
        layerNormRow<N>(x, w, g, b, y);                                                            \
    }                                                                                              \
    TARGET void add##SUFFIX(float *o, const float *i, size_t c)                                    \
    {                                                                                              \
        addRow<N>(o, i, c);                                                                        \
    }                                                                                              \
    const Passes passes##SUFFIX {N,                                                                \
                                 maximum##SUFFIX,                                                  \
                                 exponentiate##SUFFIX,                                             \
                                 scale##SUFFIX,                                                    \
                                 gelu##SUFFIX,                                                     \
                                 layerNorm##SUFFIX,                                                \
                                 add##SUFFIX};

#define WHISPER_PLAIN
// With an empty target this set uses only the instructions the whole program is built for, which
// makes it the fallback.
WHISPER_PASSES(Plain, 4, WHISPER_PLAIN)
#if defined(__x86_64__)
WHISPER_PASSES(Avx2, 8, __attribute__((target("avx2,fma"))))
WHISPER_PASSES(Avx512, 16, __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma"))))
#endif

const Passes &choose()
{
#if defined(__x86_64__)
    // Fills in the data the feature tests read, so they also work during static initialisation.
    __builtin_cpu_init();
    // Widest first, since such a processor would pass the AVX2 test as well. The 16-lane set is
    // compiled for all four AVX-512 parts, so one missing part rules it out.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq"))
        return passesAvx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        return passesAvx2;
#endif
    return passesPlain;
}

const Passes &passes()
{
    // C++ runs this initialiser once even when several threads arrive together, and later calls
    // get the same table, so the lane count stays fixed for the process.
    static const Passes &chosen = choose();
    return chosen;
}

} // namespace

float maximum(const float *values, int count)
{
    return passes().maximum(values, count);
}

float exponentiate(float *row, int count, float peak)
{
    return passes().exponentiate(row, count, peak);
}

void scale(float *values, size_t count, float factor)
{
    passes().scale(values, count, factor);
}

void gelu(float *values, size_t count)
{
    passes().gelu(values, count);
}

void layerNorm(const float *x, int width, const float *weight, const float *bias, float *y)
{
    passes().layerNorm(x, width, weight, bias, y);
}

// The arrays must be the same or not overlap at all: with a partial overlap the result would
// depend on the lane count.
void add(float *out, const float *in, size_t count)
{
    passes().add(out, in, count);
}

// Gives 4, 8 or 16; if no other function has run yet, this call makes the choice.
int lanes()
{
    return passes().lanes;
}

} // namespace Whisper::WhisperVector
