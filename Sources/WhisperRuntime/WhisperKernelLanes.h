#pragma once

// What the AVX2 and AVX-512 kernels share: a block's bits as bytes, the fold of eight lanes and
// the switch from a stored type to a template argument.

#include "WhisperKernelPaths.h"

#if defined(__x86_64__)
// GCC 12 reports the AVX-512 headers' deliberately undefined vectors as uninitialised.
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>

namespace Whisper::WhisperKernels::Paths {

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

inline size_t chunkBytes(Type type)
{
    return type == Type::f32 ? 128 : type == Type::f16 ? 64 : blockBytes(type);
}

// The eight lanes of `all` added in a fixed order, then the tail.
WHISPER_VECTOR_TARGET inline float fold(__m256 all, float tail)
{
    __m128 half = _mm_add_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1));
    half = _mm_add_ps(half, _mm_movehl_ps(half, half));
    half = _mm_add_ss(half, _mm_movehdup_ps(half));
    return _mm_cvtss_f32(half) + tail;
}

} // namespace Whisper::WhisperKernels::Paths

#endif
