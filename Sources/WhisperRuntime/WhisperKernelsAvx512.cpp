#include "WhisperKernelLanes.h"

#if defined(__x86_64__)

// Sixteen lanes hold what two of the AVX2 kernels' eight-lane sums hold (elements 0-15 and 16-31
// of every chunk), each lane takes the same products in the same order and the lanes are folded
// the same way, so these give the AVX2 kernels' sums bit for bit with half the instructions.

namespace Whisper::WhisperKernels::Paths {

namespace {

// Values 0-15 of a chunk in v[0], 16-31 in v[1], the same values the AVX2 chunkVector gives. The
// type is a template argument so that the row loops below carry no branch on it and keep their sums
// in registers.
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

// The fold of the AVX2 `total`: lanes 0-7 and 8-15 of each wide sum are the four eight-lane sums.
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

} // namespace

WHISPER_WIDE_TARGET float dotWide(Type type, const unsigned char *row, int columns, const float *x)
{
    return withType(type, [&]<Type T>() { return dotWideOf<T>(row, columns, x); });
}

WHISPER_WIDE_TARGET void dotRowsWide(Type type, const unsigned char *rows, size_t stride, int count,
                                     int columns, const float *x, float *out)
{
    withType(type, [&]<Type T>() { dotRowsWideOf<T>(rows, stride, count, columns, x, out); });
}

} // namespace Whisper::WhisperKernels::Paths

#endif
