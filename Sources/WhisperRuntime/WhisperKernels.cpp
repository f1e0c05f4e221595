#include "WhisperKernels.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
// GCC 12 reports the AVX-512 headers' deliberately undefined vectors as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define WHISPER_VECTOR_TARGET __attribute__((target("avx2,fma,f16c")))
#define WHISPER_WIDE_TARGET                                                                        \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma,f16c")))
#endif

namespace Whisper {

float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1f;
    const uint32_t mantissa = h & 0x3ff;
    if (exponent == 0) {
        const float value = std::ldexp(float(mantissa), -24);
        return sign ? -value : value;
    }
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

namespace WhisperKernels {

namespace {

using Type = WhisperTensorType;
constexpr int block = blockValues;

uint16_t u16(const unsigned char *p)
{
    uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}

// Every half-precision value as a float: a lookup beats converting bit by bit.
const float *halfTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> values(65536);
        for (uint32_t bits = 0; bits < 65536; ++bits)
            values[bits] = halfToFloat(uint16_t(bits));
        return values;
    }();
    return table.data();
}

size_t blockBytes(Type type)
{
    switch (type) {
    case Type::q8_0:
        return 34;
    case Type::q5_0:
        return 22;
    case Type::q5_1:
        return 24;
    case Type::q4_0:
        return 18;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- portable kernels

// 32 values of block `p` into y.
void blockScalar(Type type, const unsigned char *p, float *y)
{
    if (type == Type::q8_0) {
        const float d = halfToFloat(u16(p));
        for (int j = 0; j < 32; ++j)
            y[j] = float(int8_t(p[2 + j])) * d;
    } else if (type == Type::q4_0) {
        const float d = halfToFloat(u16(p));
        for (int j = 0; j < 16; ++j) {
            y[j] = float((p[2 + j] & 0x0f) - 8) * d;
            y[j + 16] = float((p[2 + j] >> 4) - 8) * d;
        }
    } else {
        const bool withMin = type == Type::q5_1;
        const float d = halfToFloat(u16(p));
        const float m = withMin ? halfToFloat(u16(p + 2)) : 0.0f;
        const unsigned char *high = p + (withMin ? 4 : 2);
        const unsigned char *low = high + 4;
        uint32_t h;
        std::memcpy(&h, high, 4);
        for (int j = 0; j < 16; ++j) {
            const int q0 = (low[j] & 0x0f) | int(((h >> j) & 1u) << 4);
            const int q1 = (low[j] >> 4) | int(((h >> (j + 16)) & 1u) << 4);
            if (withMin) {
                y[j] = float(q0) * d + m;
                y[j + 16] = float(q1) * d + m;
            } else {
                y[j] = float(q0 - 16) * d;
                y[j + 16] = float(q1 - 16) * d;
            }
        }
    }
}

void dequantiseScalar(Type type, const unsigned char *row, int columns, float *out)
{
    if (type == Type::f32) {
        std::memcpy(out, row, size_t(columns) * 4);
    } else if (type == Type::f16) {
        const float *halves = halfTable();
        for (int i = 0; i < columns; ++i)
            out[i] = halves[u16(row + 2 * size_t(i))];
    } else {
        const size_t bytes = blockBytes(type);
        for (int b = 0; b < columns / block; ++b)
            blockScalar(type, row + size_t(b) * bytes, out + size_t(b) * block);
    }
}

// Eight running sums, element i of a chunk going to sum i % 8, then the tail.
struct ScalarSums
{
    float lanes[8] {};
    void add(const float *w, const float *x)
    {
        for (int i = 0; i < block; ++i)
            lanes[i % 8] += w[i] * x[i];
    }
    float total(float tail) const
    {
        float sum = 0;
        for (float lane : lanes)
            sum += lane;
        return sum + tail;
    }
};

float dotFloatsScalar(const float *a, const float *b, int columns)
{
    ScalarSums sums;
    int i = 0;
    for (; i + block <= columns; i += block)
        sums.add(a + i, b + i);
    float tail = 0;
    for (; i < columns; ++i)
        tail += a[i] * b[i];
    return sums.total(tail);
}

float dotScalar(Type type, const unsigned char *row, int columns, const float *x)
{
    if (type == Type::f32) {
        float values[block];
        ScalarSums sums;
        int i = 0;
        for (; i + block <= columns; i += block) {
            std::memcpy(values, row + size_t(i) * 4, sizeof values);
            sums.add(values, x + i);
        }
        float tail = 0;
        for (; i < columns; ++i) {
            float value;
            std::memcpy(&value, row + size_t(i) * 4, 4);
            tail += value * x[i];
        }
        return sums.total(tail);
    }
    float values[block];
    ScalarSums sums;
    const int whole = columns / block * block;
    const size_t bytes = type == Type::f16 ? size_t(block) * 2 : blockBytes(type);
    for (int i = 0; i < whole; i += block) {
        dequantiseScalar(type, row + size_t(i / block) * bytes, block, values);
        sums.add(values, x + i);
    }
    float tail = 0;
    const float *halves = halfTable();
    for (int i = whole; i < columns; ++i)
        tail += halves[u16(row + 2 * size_t(i))] * x[i];
    return sums.total(tail);
}

// ---------------------------------------------------------------- AVX2 kernels

#if defined(__x86_64__)

WHISPER_VECTOR_TARGET inline __m256 widen(__m128i bytes)
{
    return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
}

WHISPER_VECTOR_TARGET inline float halfScale(const unsigned char *p)
{
    return _cvtsh_ss(u16(p));
}

// Each byte 0xff where the matching bit of the 16 bits is set, 0 otherwise.
WHISPER_VECTOR_TARGET inline __m128i bitsToBytes(uint32_t bits, __m128i spread)
{
    const __m128i copied = _mm_shuffle_epi8(_mm_set1_epi32(int(bits)), spread);
    const __m128i others = _mm_set1_epi64x(0x7fbfdfeff7fbfdfe);
    return _mm_cmpeq_epi8(_mm_or_si128(copied, others), _mm_set1_epi64x(-1));
}

// Calls body.template operator()<T>() with the stored type as a template argument.
template<typename Body> inline auto withType(Type type, Body &&body)
{
    switch (type) {
    case Type::f32:
        return body.template operator()<Type::f32>();
    case Type::f16:
        return body.template operator()<Type::f16>();
    case Type::q8_0:
        return body.template operator()<Type::q8_0>();
    case Type::q5_0:
        return body.template operator()<Type::q5_0>();
    case Type::q5_1:
        return body.template operator()<Type::q5_1>();
    case Type::q4_0:
        break;
    }
    return body.template operator()<Type::q4_0>();
}

// Where a four- or five-bit block keeps its fields, and its 32 four-bit values as bytes: values
// 0-15 in lo, 16-31 in hi.
template<Type type> struct NibbleBlock
{
    static constexpr bool five = type != Type::q4_0;
    static constexpr bool withMin = type == Type::q5_1;
    static constexpr size_t highBits = withMin ? 4 : 2;
    static constexpr size_t nibbles = withMin ? 8 : five ? 6 : 2;

    WHISPER_VECTOR_TARGET static void split(const unsigned char *p, __m128i &lo, __m128i &hi)
    {
        const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + nibbles));
        const __m128i low4 = _mm_set1_epi8(0x0f);
        lo = _mm_and_si128(raw, low4);
        hi = _mm_and_si128(_mm_srli_epi16(raw, 4), low4);
    }
};

// 32 values of a chunk as four vectors of eight (elements 8i to 8i+7 in v[i]).
template<Type type>
WHISPER_VECTOR_TARGET inline void chunkVector(const unsigned char *p, __m256 v[4])
{
    if constexpr (type == Type::f32) {
        for (int i = 0; i < 4; ++i)
            v[i] = _mm256_loadu_ps(reinterpret_cast<const float *>(p) + 8 * i);
    } else if constexpr (type == Type::f16) {
        for (int i = 0; i < 4; ++i)
            v[i] = _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)));
    } else if constexpr (type == Type::q8_0) {
        const __m256 d = _mm256_set1_ps(halfScale(p));
        for (int i = 0; i < 4; ++i)
            v[i] = _mm256_mul_ps(
                widen(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + 2 + 8 * i))), d);
    } else {
        using Block = NibbleBlock<type>;
        constexpr bool five = Block::five;
        constexpr bool withMin = Block::withMin;
        const __m256 d = _mm256_set1_ps(halfScale(p));
        __m128i lo, hi;
        Block::split(p, lo, hi);
        if constexpr (five) {
            uint32_t h;
            std::memcpy(&h, p + Block::highBits, 4);
            const __m128i sixteen = _mm_set1_epi8(0x10);
            lo = _mm_or_si128(
                lo, _mm_and_si128(bitsToBytes(h, _mm_set_epi64x(0x0101010101010101, 0)), sixteen));
            hi = _mm_or_si128(
                hi,
                _mm_and_si128(
                    bitsToBytes(h, _mm_set_epi64x(0x0303030303030303, 0x0202020202020202)),
                    sixteen));
        }
        if constexpr (!withMin) {
            const __m128i offset = _mm_set1_epi8(five ? 16 : 8);
            lo = _mm_sub_epi8(lo, offset);
            hi = _mm_sub_epi8(hi, offset);
        }
        const __m128i parts[4] = {lo, _mm_srli_si128(lo, 8), hi, _mm_srli_si128(hi, 8)};
        if constexpr (withMin) {
            const __m256 m = _mm256_set1_ps(halfScale(p + 2));
            for (int i = 0; i < 4; ++i)
                v[i] = _mm256_add_ps(_mm256_mul_ps(widen(parts[i]), d), m);
        } else {
            for (int i = 0; i < 4; ++i)
                v[i] = _mm256_mul_ps(widen(parts[i]), d);
        }
    }
}

size_t chunkBytes(Type type)
{
    return type == Type::f32 ? 128 : type == Type::f16 ? 64 : blockBytes(type);
}

template<Type type>
WHISPER_VECTOR_TARGET void dequantiseVectorOf(const unsigned char *row, int columns, float *out)
{
    const size_t bytes = chunkBytes(type);
    const int whole = columns / block * block;
    for (int i = 0; i < whole; i += block) {
        __m256 v[4];
        chunkVector<type>(row + size_t(i / block) * bytes, v);
        for (int j = 0; j < 4; ++j)
            _mm256_storeu_ps(out + i + 8 * j, v[j]);
    }
    if (whole < columns) {
        const size_t width = type == Type::f32 ? 4 : 2;
        dequantiseScalar(type, row + size_t(whole) * width, columns - whole, out + whole);
    }
}

WHISPER_VECTOR_TARGET void dequantiseVector(Type type, const unsigned char *row, int columns,
                                            float *out)
{
    withType(type, [&]<Type T>() { dequantiseVectorOf<T>(row, columns, out); });
}

// The eight lanes of `all` added in a fixed order, then the tail.
WHISPER_VECTOR_TARGET inline float fold(__m256 all, float tail)
{
    __m128 half = _mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1));
    half = _mm_add_ps(half, _mm_movehl_ps(half, half));
    half = _mm_add_ss(half, _mm_movehdup_ps(half));
    return _mm_cvtss_f32(half) + tail;
}

WHISPER_VECTOR_TARGET inline float total(const __m256 sums[4], float tail)
{
    return fold(_mm256_add_ps(_mm256_add_ps(sums[0], sums[1]), _mm256_add_ps(sums[2], sums[3])),
                tail);
}

// The values after the last whole block of a row, dotted one by one.
float tailDot(Type type, const unsigned char *row, int whole, int columns, const float *x)
{
    float tail = 0;
    if (whole < columns) {
        float values[block];
        const size_t width = type == Type::f32 ? 4 : 2;
        dequantiseScalar(type, row + size_t(whole) * width, columns - whole, values);
        for (int i = whole; i < columns; ++i)
            tail += values[i - whole] * x[i];
    }
    return tail;
}

template<Type type>
WHISPER_VECTOR_TARGET float dotVectorOf(const unsigned char *row, int columns, const float *x)
{
    const size_t bytes = chunkBytes(type);
    const int whole = columns / block * block;
    __m256 sums[4]
        = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    for (int i = 0; i < whole; i += block) {
        __m256 v[4];
        chunkVector<type>(row + size_t(i / block) * bytes, v);
        for (int j = 0; j < 4; ++j)
            sums[j] = _mm256_fmadd_ps(v[j], _mm256_loadu_ps(x + i + 8 * j), sums[j]);
    }
    const float tail = tailDot(type, row, whole, columns, x);
    return total(sums, tail);
}

WHISPER_VECTOR_TARGET float dotVector(Type type, const unsigned char *row, int columns,
                                      const float *x)
{
    return withType(type, [&]<Type T>() { return dotVectorOf<T>(row, columns, x); });
}

// Two rows at a time against the same x, each summed exactly as dotVector sums it; rows a few
// ahead are prefetched, since a decoding step streams every weight from memory once.
template<Type type>
WHISPER_VECTOR_TARGET void dotRowsVectorOf(const unsigned char *rows, size_t stride, int count,
                                           int columns, const float *x, float *out)
{
    const size_t bytes = chunkBytes(type);
    const int whole = columns / block * block;
    constexpr int ahead = 4;
    int r = 0;
    for (; r + 2 <= count && whole == columns; r += 2) {
        const unsigned char *a = rows + size_t(r) * stride;
        const unsigned char *b = a + stride;
        const unsigned char *next = a + ahead * stride;
        __m256 sa[4]
            = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        __m256 sb[4]
            = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        for (int i = 0; i < whole; i += block) {
            const size_t offset = size_t(i / block) * bytes;
            if (r + ahead + 1 < count) {
                _mm_prefetch(reinterpret_cast<const char *>(next + offset), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char *>(next + stride + offset), _MM_HINT_T0);
            }
            __m256 va[4], vb[4];
            chunkVector<type>(a + offset, va);
            chunkVector<type>(b + offset, vb);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) {
                const __m256 xj = _mm256_loadu_ps(x + i + 8 * j);
                sa[j] = _mm256_fmadd_ps(va[j], xj, sa[j]);
                sb[j] = _mm256_fmadd_ps(vb[j], xj, sb[j]);
            }
        }
        out[r] = total(sa, 0.0f);
        out[r + 1] = total(sb, 0.0f);
    }
    for (; r < count; ++r)
        out[r] = dotVectorOf<type>(rows + size_t(r) * stride, columns, x);
}

WHISPER_VECTOR_TARGET void dotRowsVector(Type type, const unsigned char *rows, size_t stride,
                                         int count, int columns, const float *x, float *out)
{
    withType(type, [&]<Type T>() { dotRowsVectorOf<T>(rows, stride, count, columns, x, out); });
}

// ---------------------------------------------------------------- AVX-512 kernels
//
// Sixteen lanes hold what two of the eight-lane sums above hold (elements 0-15 and 16-31 of
// every chunk), each lane takes the same products in the same order and the lanes are folded
// the same way, so these give the AVX2 kernels' sums bit for bit with half the instructions.

// Values 0-15 of a chunk in v[0], 16-31 in v[1], the same values chunkVector gives. The type is
// a template argument so that the row loops below carry no branch on it and keep their sums in
// registers.
template<Type type> WHISPER_WIDE_TARGET inline void chunkWide(const unsigned char *p, __m512 v[2])
{
    if constexpr (type == Type::f32) {
        v[0] = _mm512_loadu_ps(p);
        v[1] = _mm512_loadu_ps(p + 64);
    } else if constexpr (type == Type::f16) {
        v[0] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
        v[1] = _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)));
    } else if constexpr (type == Type::q8_0) {
        const __m512 d = _mm512_set1_ps(halfScale(p));
        for (int i = 0; i < 2; ++i)
            v[i] = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(
                                     reinterpret_cast<const __m128i *>(p + 2 + 16 * i)))),
                                 d);
    } else {
        using Block = NibbleBlock<type>;
        constexpr bool withMin = Block::withMin;
        const __m512 d = _mm512_set1_ps(halfScale(p));
        __m128i lo, hi;
        Block::split(p, lo, hi);
        // Byte j holds value j.
        __m256i q = _mm256_set_m128i(hi, lo);
        if constexpr (Block::five) {
            // Bit j of h is the fifth bit of value j; q5_0 then subtracts 16 from every value.
            uint32_t h;
            std::memcpy(&h, p + Block::highBits, 4);
            const __m256i sixteen = _mm256_set1_epi8(16);
            q = withMin ? _mm256_mask_add_epi8(q, __mmask32(h), q, sixteen)
                        : _mm256_mask_sub_epi8(q, __mmask32(~h), q, sixteen);
        } else {
            q = _mm256_sub_epi8(q, _mm256_set1_epi8(8));
        }
        const __m128i parts[2] = {_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)};
        if constexpr (withMin) {
            const __m512 m = _mm512_set1_ps(halfScale(p + 2));
            for (int i = 0; i < 2; ++i)
                v[i] = _mm512_add_ps(
                    _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(parts[i])), d), m);
        } else {
            for (int i = 0; i < 2; ++i)
                v[i] = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(parts[i])), d);
        }
    }
}

// The fold of `total`: lanes 0-7 and 8-15 of each wide sum are the four eight-lane sums.
WHISPER_WIDE_TARGET inline float totalWide(__m512 low, __m512 high, float tail)
{
    return fold(
        _mm256_add_ps(_mm256_add_ps(_mm512_castps512_ps256(low), _mm512_extractf32x8_ps(low, 1)),
                      _mm256_add_ps(_mm512_castps512_ps256(high), _mm512_extractf32x8_ps(high, 1))),
        tail);
}

template<Type type>
WHISPER_WIDE_TARGET float dotWideOf(const unsigned char *row, int columns, const float *x)
{
    const size_t bytes = chunkBytes(type);
    const int whole = columns / block * block;
    __m512 low = _mm512_setzero_ps(), high = _mm512_setzero_ps();
    for (int i = 0; i < whole; i += block) {
        __m512 v[2];
        chunkWide<type>(row + size_t(i / block) * bytes, v);
        low = _mm512_fmadd_ps(v[0], _mm512_loadu_ps(x + i), low);
        high = _mm512_fmadd_ps(v[1], _mm512_loadu_ps(x + i + 16), high);
    }
    const float tail = tailDot(type, row, whole, columns, x);
    return totalWide(low, high, tail);
}

WHISPER_WIDE_TARGET float dotWide(Type type, const unsigned char *row, int columns, const float *x)
{
    return withType(type, [&]<Type T>() { return dotWideOf<T>(row, columns, x); });
}

// `count` rows at a time against the same x, with the rows a few ahead prefetched.
template<Type type, int count>
WHISPER_WIDE_TARGET inline void dotRowGroupWide(const unsigned char *rows, size_t stride,
                                                bool prefetch, int columns, const float *x,
                                                float *out)
{
    const size_t bytes = chunkBytes(type);
    const unsigned char *next = rows + count * stride;
    __m512 low[count], high[count];
#pragma GCC unroll 8
    for (int r = 0; r < count; ++r)
        low[r] = high[r] = _mm512_setzero_ps();
    for (int i = 0; i < columns; i += block) {
        const size_t offset = size_t(i / block) * bytes;
        if (prefetch)
#pragma GCC unroll 8
            for (int r = 0; r < count; ++r)
                _mm_prefetch(reinterpret_cast<const char *>(next + r * stride + offset),
                             _MM_HINT_T0);
        const __m512 x0 = _mm512_loadu_ps(x + i);
        const __m512 x1 = _mm512_loadu_ps(x + i + 16);
#pragma GCC unroll 8
        for (int r = 0; r < count; ++r) {
            __m512 v[2];
            chunkWide<type>(rows + r * stride + offset, v);
            low[r] = _mm512_fmadd_ps(v[0], x0, low[r]);
            high[r] = _mm512_fmadd_ps(v[1], x1, high[r]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < count; ++r)
        out[r] = totalWide(low[r], high[r], 0.0f);
}

template<Type type>
WHISPER_WIDE_TARGET void dotRowsWideOf(const unsigned char *rows, size_t stride, int count,
                                       int columns, const float *x, float *out)
{
    constexpr int group = 4;
    int r = 0;
    if (columns % block == 0) {
        for (; r + group <= count; r += group)
            dotRowGroupWide<type, group>(rows + size_t(r) * stride, stride, r + 2 * group <= count,
                                         columns, x, out + r);
        for (; r + 2 <= count; r += 2)
            dotRowGroupWide<type, 2>(rows + size_t(r) * stride, stride, false, columns, x, out + r);
    }
    for (; r < count; ++r)
        out[r] = dotWideOf<type>(rows + size_t(r) * stride, columns, x);
}

WHISPER_WIDE_TARGET void dotRowsWide(Type type, const unsigned char *rows, size_t stride, int count,
                                     int columns, const float *x, float *out)
{
    withType(type, [&]<Type T>() { dotRowsWideOf<T>(rows, stride, count, columns, x, out); });
}

WHISPER_VECTOR_TARGET float dotFloatsVector(const float *a, const float *b, int columns)
{
    return dotVector(Type::f32, reinterpret_cast<const unsigned char *>(a), columns, b);
}

// 0: portable, 1: AVX2, 2: AVX-512 (same sums as AVX2).
int detectLevel()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")
        || !__builtin_cpu_supports("f16c"))
        return 0;
    const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")
        && __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
    return wide ? 2 : 1;
}

#else

int detectLevel()
{
    return 0;
}

#endif

int level()
{
    static const int detected = detectLevel();
    return detected;
}

bool useVector()
{
    return level() > 0;
}

bool useWide()
{
    return level() > 1;
}

} // namespace

size_t rowBytes(WhisperTensorType type, int64_t columns)
{
    if (type == Type::f32)
        return size_t(columns) * 4;
    if (type == Type::f16)
        return size_t(columns) * 2;
    if (columns % block != 0 || blockBytes(type) == 0)
        return 0;
    return size_t(columns / block) * blockBytes(type);
}

bool finite(WhisperTensorType type, const unsigned char *row, int64_t columns)
{
    if (type == Type::f32) {
        for (int64_t i = 0; i < columns; ++i) {
            uint32_t bits;
            std::memcpy(&bits, row + i * 4, 4);
            if ((bits & 0x7f800000u) == 0x7f800000u)
                return false;
        }
        return true;
    }
    auto halfFinite = [](uint16_t bits) { return (bits & 0x7c00) != 0x7c00; };
    if (type == Type::f16) {
        for (int64_t i = 0; i < columns; ++i)
            if (!halfFinite(u16(row + i * 2)))
                return false;
        return true;
    }
    const size_t bytes = blockBytes(type);
    for (int64_t b = 0; b < columns / block; ++b) {
        const unsigned char *p = row + size_t(b) * bytes;
        if (!halfFinite(u16(p)) || (type == Type::q5_1 && !halfFinite(u16(p + 2))))
            return false;
    }
    return true;
}

void dequantiseRow(WhisperTensorType type, const unsigned char *row, int columns, float *out)
{
#if defined(__x86_64__)
    if (useVector())
        return dequantiseVector(type, row, columns, out);
#endif
    dequantiseScalar(type, row, columns, out);
}

float dot(WhisperTensorType type, const unsigned char *row, int columns, const float *x)
{
#if defined(__x86_64__)
    if (useWide())
        return dotWide(type, row, columns, x);
    if (useVector())
        return dotVector(type, row, columns, x);
#endif
    return dotScalar(type, row, columns, x);
}

void dotRows(WhisperTensorType type, const unsigned char *rows, size_t stride, int count,
             int columns, const float *x, float *out)
{
#if defined(__x86_64__)
    if (useWide())
        return dotRowsWide(type, rows, stride, count, columns, x, out);
    if (useVector())
        return dotRowsVector(type, rows, stride, count, columns, x, out);
#endif
    for (int r = 0; r < count; ++r)
        out[r] = dotScalar(type, rows + size_t(r) * stride, columns, x);
}

float dotFloats(const float *a, const float *b, int columns)
{
#if defined(__x86_64__)
    if (useWide())
        return dotWide(Type::f32, reinterpret_cast<const unsigned char *>(a), columns, b);
    if (useVector())
        return dotFloatsVector(a, b, columns);
#endif
    return dotFloatsScalar(a, b, columns);
}

bool vectorised()
{
    return useVector();
}

} // namespace WhisperKernels

} // namespace Whisper
