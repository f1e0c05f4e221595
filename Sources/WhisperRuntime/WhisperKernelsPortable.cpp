/*
 * Holds the plain C++ kernels, which work without vector instructions and also serve the vector
 * paths for rows' leftover values. Quantised blocks are expanded 32 values at a time into a small
 * buffer and fed to eight running sums, while values beyond the last whole block gather in a
 * separate tail that is added at the end. The block sizes and the half-precision table are kept
 * here for the other kernels too.
 */
#include "WhisperKernelPaths.h"

#include <vector>

namespace Whisper::WhisperKernels::Paths {

namespace {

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
            // Low nibbles hold values 0 to 15 and high nibbles 16 to 31. A first byte of 0xA3
            // gives y[0] = (3 - 8)·d = -5d and y[16] = (10 - 8)·d = 2d.
            y[j] = float((p[2 + j] & 0x0f) - 8) * d;
            y[j + 16] = float((p[2 + j] >> 4) - 8) * d;
        }
    } else {
        const bool withMin = type == Type::q5_1;
        const float d = halfToFloat(u16(p));
        const float m = withMin ? halfToFloat(u16(p + 2)) : 0.0f;
        // A q5_1 block has a two-byte minimum after the scale, which moves the fifth bits from
        // byte 2 to byte 4; the nibbles follow those four bytes.
        const unsigned char *high = p + (withMin ? 4 : 2);
        const unsigned char *low = high + 4;
        uint32_t h;
        std::memcpy(&h, high, 4);
        for (int j = 0; j < 16; ++j) {
            // Nibble 3 with its fifth bit set is 19, which yields 3d for q5_0 and 19d + m for
            // q5_1.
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
        // Lanes are added in index order and the tail last; another order could round differently.
        float sum = 0;
        for (float lane : lanes)
            sum += lane;
        return sum + tail;
    }
};

} // namespace

// Every half-precision value as a float: a lookup beats converting bit by bit.
const float *halfTable()
{
    // Built once, on first use, with initialisation that C++ makes safe across threads. The vector
    // is not changed afterwards, so the returned pointer stays valid.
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
    // Bytes per 32 values: q8_0 is 2 + 32, q5_0 is 2 + 4 + 16, q5_1 is 2 + 2 + 4 + 16 and q4_0 is
    // 2 + 16. Zero tells rowBytes that a type has no blocks.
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

// Uses the same lanes and separate tail as dotScalar, which is what makes the two results equal
// for equal values.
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
            // Copied rather than cast, because the row is raw bytes with no promise of float
            // alignment.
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
    // blockBytes gives 0 for f16, so its chunk size of 64 bytes is worked out here.
    const size_t bytes = type == Type::f16 ? size_t(block) * 2 : blockBytes(type);
    for (int i = 0; i < whole; i += block) {
        dequantiseScalar(type, row + size_t(i / block) * bytes, block, values);
        sums.add(values, x + i);
    }
    float tail = 0;
    const float *halves = halfTable();
    // Runs for f16 rows alone, as quantised rows end on a block boundary.
    for (int i = whole; i < columns; ++i)
        tail += halves[u16(row + 2 * size_t(i))] * x[i];
    return sums.total(tail);
}

float tailDot(Type type, const unsigned char *row, int whole, int columns, const float *x)
{
    float tail = 0;
    if (whole < columns) {
        // whole is the last multiple of 32 not above columns, so at most 31 values are left and
        // the buffer suffices.
        float values[block];
        const size_t width = type == Type::f32 ? 4 : 2;
        dequantiseScalar(type, row + size_t(whole) * width, columns - whole, values);
        for (int i = whole; i < columns; ++i)
            tail += values[i - whole] * x[i];
    }
    return tail;
}

} // namespace Whisper::WhisperKernels::Paths
