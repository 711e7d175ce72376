// The NEON (Advanced SIMD) form of convolveColumns' sums on 64-bit ARM: the
// same single-precision multiply, then add, per row and tap as the portable
// loop, four rows a lane. 32-bit NEON flushes subnormal floats to zero, so
// 32-bit ARM keeps the portable loop.
#pragma once

#include <cstdint>

namespace kvr::neon {

// The column sums of rows 0 .. of one padded column into out; returns the
// first row left for the portable loop.
int32_t columnSums(const float* column, const float* kernel, int32_t radius, int32_t height, float* out);

}  // namespace kvr::neon
