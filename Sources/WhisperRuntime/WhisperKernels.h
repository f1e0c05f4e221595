#pragma once

#include <cstddef>
#include <cstdint>

namespace Whisper {

// Tensor types of the ggml format.
enum class WhisperTensorType : int32_t { f32 = 0, f16 = 1, q4_0 = 2, q5_0 = 6, q5_1 = 7, q8_0 = 8 };

// Half-precision bits to float, as stored in the format (IEEE 754 binary16).
float halfToFloat(uint16_t bits);

// Row kernels on weights kept in their stored form. Quantised rows are runs of 32-value blocks.
// Every result is computed the same way whichever thread computes it, and `dot` equals
// `dotFloats` on the row that `dequantiseRow` gives, so one row's outcome never depends on the
// path or on how work is split. AVX2 with FMA and F16C is used where the processor has it, and
// AVX-512 (the same sums, bit for bit) where it has that.
namespace WhisperKernels {

constexpr int blockValues = 32;

// Bytes of `columns` values of a type, or 0 when a quantised row is not a whole number of blocks.
size_t rowBytes(WhisperTensorType type, int64_t columns);

// Whether `columns` values at `row` are all finite (for quantised blocks: their scales).
bool finite(WhisperTensorType type, const unsigned char *row, int64_t columns);

// The row as floats, exactly as the format defines them.
void dequantiseRow(WhisperTensorType type, const unsigned char *row, int columns, float *out);

// Σ row[i]·x[i] over `columns` values.
float dot(WhisperTensorType type, const unsigned char *row, int columns, const float *x);

// `dot` of `count` rows, `stride` bytes apart, each into out[r]: the same sums, faster.
void dotRows(WhisperTensorType type, const unsigned char *rows, size_t stride, int count,
             int columns, const float *x, float *out);

// Σ a[i]·b[i], summed in the same order as `dot`.
float dotFloats(const float *a, const float *b, int columns);

// Whether the vectorised kernels run on this processor.
bool vectorised();

} // namespace WhisperKernels

} // namespace Whisper
