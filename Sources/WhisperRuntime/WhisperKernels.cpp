/*
 * Converts half-precision values, sizes and checks stored rows, and routes each row operation to a
 * kernel the processor can run. Dispatchers try the AVX-512 path first where they have one, then
 * AVX2, and end in the portable path, the only one used outside x86-64. The choice rests on a
 * level detected at first use and kept from then on, so a given operation takes the same route on
 * every call and every thread.
 */
#include "WhisperKernels.h"
#include "WhisperKernelPaths.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace Whisper {

float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h & 0x8000) << 16;
    const uint32_t exponent = (h >> 10) & 0x1f;
    const uint32_t mantissa = h & 0x3ff;
    if (exponent == 0) {
        // Zero and subnormals have no implicit leading one, so the value is mantissa × 2^-24.
        // Negating the result also keeps negative zero, which has a sign bit and no mantissa.
        const float value = std::ldexp(float(mantissa), -24);
        return sign ? -value : value;
    }
    // An all-ones exponent is infinity or NaN; the mantissa moves along, so a NaN stays a NaN.
    if (exponent == 31)
        return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));
    // Rebiases the exponent from 15 to 127, hence 112, and widens the mantissa from 10 to 23 bits.
    // For 0x3c00 the exponent 15 becomes 127, which gives 1.0.
    return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
}

namespace WhisperKernels {

using namespace Paths;

namespace {

#if defined(__x86_64__)

// 0: portable, 1: AVX2, 2: AVX-512 (same sums as AVX2).
int detectLevel()
{
    __builtin_cpu_init();
    // All three are required together, because the AVX2 kernels also use fused multiply-add and
    // half-precision conversion instructions.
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
            // An all-ones exponent means infinity or NaN, whatever the sign and mantissa.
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
        // The stored integers cannot be non-finite, so only the scale at byte 0 and, for q5_1, the
        // minimum at byte 2 need a look.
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
