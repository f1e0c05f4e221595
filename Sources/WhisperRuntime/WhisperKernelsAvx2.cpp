/*
 * Expands and multiplies stored rows with eight-lane AVX2 vectors. chunkVector turns 32 stored
 * values into four vectors, and the row loops either write those out or accumulate them into four
 * separate sums that total joins in a fixed order. Leftover values of plain float rows go to the
 * scalar helpers. The exported functions turn the run-time type into a template argument once per
 * call, so the inner loops carry no branch on it.
 */
#include "WhisperKernelLanes.h"

#if defined(__x86_64__)

namespace Whisper::WhisperKernels::Paths {

namespace {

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
        // The two-byte scale comes first and the 32 signed bytes start at byte 2, eight of them to
        // each vector.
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
            // Bits 0 to 15 of h are the fifth bits of values 0 to 15, and bits 16 to 31 those of
            // values 16 to 31. A nibble of 3 whose bit is set becomes 3 | 16 = 19.
            lo = _mm_or_si128(
                lo, _mm_and_si128(bitsToBytes(h, _mm_set_epi64x(0x0101010101010101, 0)), sixteen));
            hi = _mm_or_si128(
                hi,
                _mm_and_si128(
                    bitsToBytes(h, _mm_set_epi64x(0x0303030303030303, 0x0202020202020202)),
                    sixteen));
        }
        // Types without a minimum store values shifted to be non-negative. Removing the shift
        // gives -8 to 7 for q4_0 and -16 to 15 for q5_0, both within a signed byte; q5_1 keeps 0
        // to 31 and adds its minimum after scaling.
        if constexpr (!withMin) {
            const __m128i offset = _mm_set1_epi8(five ? 16 : 8);
            lo = _mm_sub_epi8(lo, offset);
            hi = _mm_sub_epi8(hi, offset);
        }
        // widen reads the low eight bytes, so the upper half of each register is shifted down to
        // form the second and fourth groups.
        const __m128i parts[4] = {lo, _mm_srli_si128(lo, 8), hi, _mm_srli_si128(hi, 8)};
        if constexpr (withMin) {
            const __m256 m = _mm256_set1_ps(halfScale(p + 2));
            // The AVX-512 chunkWide applies scale and minimum in the same two steps; changing one
            // alone would end the bit-for-bit match.
            for (int i = 0; i < 4; ++i)
                v[i] = _mm256_add_ps(_mm256_mul_ps(widen(parts[i]), d), m);
        } else {
            for (int i = 0; i < 4; ++i)
                v[i] = _mm256_mul_ps(widen(parts[i]), d);
        }
    }
}

template<Type type>
WHISPER_VECTOR_TARGET void dequantiseVectorOf(const unsigned char *row, int columns, float *out)
{
    const size_t bytes = chunkBytes(type);
    // Rounds down to whole chunks: 70 columns give 64 here and leave 6 for the tail.
    const int whole = columns / block * block;
    for (int i = 0; i < whole; i += block) {
        __m256 v[4];
        chunkVector<type>(row + size_t(i / block) * bytes, v);
        for (int j = 0; j < 4; ++j)
            _mm256_storeu_ps(out + i + 8 * j, v[j]);
    }
    // Just f32 and f16 rows can have a tail, since quantised rows are whole blocks, so a value is
    // 4 or 2 bytes wide here.
    if (whole < columns) {
        const size_t width = type == Type::f32 ? 4 : 2;
        dequantiseScalar(type, row + size_t(whole) * width, columns - whole, out + whole);
    }
}

// Floating-point addition depends on its order, so the pairing (0 + 1) + (2 + 3) is part of the
// result. The AVX-512 totalWide repeats it and has to change together with it.
WHISPER_VECTOR_TARGET inline float total(const __m256 sums[4], float tail)
{
    return fold(_mm256_add_ps(_mm256_add_ps(sums[0], sums[1]), _mm256_add_ps(sums[2], sums[3])),
                tail);
}

template<Type type>
WHISPER_VECTOR_TARGET float dotVectorOf(const unsigned char *row, int columns, const float *x)
{
    const size_t bytes = chunkBytes(type);
    const int whole = columns / block * block;
    // Four independent sums let fused multiply-adds overlap instead of each waiting for the one
    // before. Sum j takes elements 8j to 8j+7 of every chunk.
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
    // The paired loop has no tail handling, so it runs just when the columns are whole chunks;
    // otherwise every row falls through to the single-row loop below.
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
            // Both rows to prefetch must exist. With 10 rows, r = 4 fetches rows 8 and 9, and r =
            // 6 fetches nothing.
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
        // With no leftover columns the tail is zero, the same value tailDot returns to
        // dotVectorOf, so both routes agree.
        out[r] = total(sa, 0.0f);
        out[r + 1] = total(sb, 0.0f);
    }
    // Takes the odd last row, or all rows when the columns leave a tail.
    for (; r < count; ++r)
        out[r] = dotVectorOf<type>(rows + size_t(r) * stride, columns, x);
}

} // namespace

WHISPER_VECTOR_TARGET void dequantiseVector(Type type, const unsigned char *row, int columns,
                                            float *out)
{
    withType(type, [&]<Type T>() { dequantiseVectorOf<T>(row, columns, out); });
}

WHISPER_VECTOR_TARGET float dotVector(Type type, const unsigned char *row, int columns,
                                      const float *x)
{
    return withType(type, [&]<Type T>() { return dotVectorOf<T>(row, columns, x); });
}

WHISPER_VECTOR_TARGET void dotRowsVector(Type type, const unsigned char *rows, size_t stride,
                                         int count, int columns, const float *x, float *out)
{
    withType(type, [&]<Type T>() { dotRowsVectorOf<T>(rows, stride, count, columns, x, out); });
}

// An array of floats has the layout of an f32 row, so sharing dotVector gives both the same
// summation order.
WHISPER_VECTOR_TARGET float dotFloatsVector(const float *a, const float *b, int columns)
{
    return dotVector(Type::f32, reinterpret_cast<const unsigned char *>(a), columns, b);
}

} // namespace Whisper::WhisperKernels::Paths

#endif
