#pragma once

#include <cstddef>

namespace Whisper {

// The element-wise passes of the encoder and decoder, in sixteen lanes on processors with
// AVX-512, eight with AVX2 and four otherwise (chosen once, at the first call). Each value's
// result depends only on the value (and, for sums, on the row), never on where a thread's
// range begins, so the outcome is the same at every thread count.
namespace WhisperVector {

// The largest of `count` values (count ≥ 1).
float maximum(const float *values, int count);

// row[i] = e^(row[i] - peak) for i < count (every row[i] ≤ peak); returns their sum.
float exponentiate(float *row, int count, float peak);

// values[i] *= factor.
void scale(float *values, size_t count, float factor);

// The exact (erf) GELU, in place.
void gelu(float *values, size_t count);

// y = (x - mean) / √(variance + 1e-5) · weight + bias over one row of `width` values.
void layerNorm(const float *x, int width, const float *weight, const float *bias, float *y);

// out[i] += in[i].
void add(float *out, const float *in, size_t count);

// The lane count in use: 16, 8 or 4.
int lanes();

} // namespace WhisperVector

} // namespace Whisper
