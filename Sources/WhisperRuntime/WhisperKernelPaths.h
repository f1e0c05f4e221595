#pragma once

// The kernels behind WhisperKernels.h, one file for each instruction set: the portable ones
// (also the tails the vector ones leave), AVX2 and AVX-512. WhisperKernels.cpp picks one.

#include "WhisperKernels.h"

#include <cstring>

#if defined(__x86_64__)
#define WHISPER_VECTOR_TARGET __attribute__((target("avx2,fma,f16c")))
#define WHISPER_WIDE_TARGET                                                                        \
    __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx2,fma,f16c")))
#endif

namespace Whisper::WhisperKernels::Paths {

using Type = WhisperTensorType;
constexpr int block = blockValues;

inline uint16_t u16(const unsigned char *p)
{
    uint16_t value;
    std::memcpy(&value, p, 2);
    return value;
}

// Bytes of one stored block of a quantised type, 0 for the others.
size_t blockBytes(Type type);

// Every half-precision value as a float: a lookup beats converting bit by bit.
const float *halfTable();

// ---------------------------------------------------------------- portable
void dequantiseScalar(Type type, const unsigned char *row, int columns, float *out);
float dotScalar(Type type, const unsigned char *row, int columns, const float *x);
float dotFloatsScalar(const float *a, const float *b, int columns);
// The values after the last whole block of a row, dotted one by one.
float tailDot(Type type, const unsigned char *row, int whole, int columns, const float *x);

#if defined(__x86_64__)
// ---------------------------------------------------------------- AVX2
WHISPER_VECTOR_TARGET void dequantiseVector(Type type, const unsigned char *row, int columns,
                                            float *out);
WHISPER_VECTOR_TARGET float dotVector(Type type, const unsigned char *row, int columns,
                                      const float *x);
WHISPER_VECTOR_TARGET void dotRowsVector(Type type, const unsigned char *rows, size_t stride,
                                         int count, int columns, const float *x, float *out);
WHISPER_VECTOR_TARGET float dotFloatsVector(const float *a, const float *b, int columns);

// ---------------------------------------------------------------- AVX-512 (the AVX2 sums)
WHISPER_WIDE_TARGET float dotWide(Type type, const unsigned char *row, int columns, const float *x);
WHISPER_WIDE_TARGET void dotRowsWide(Type type, const unsigned char *rows, size_t stride, int count,
                                     int columns, const float *x, float *out);
#endif

} // namespace Whisper::WhisperKernels::Paths
