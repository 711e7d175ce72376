// The NEON (Advanced SIMD) form of the last step of normaliseContrast on
// 64-bit ARM, two pixels at a time in double lanes with the portable loop's
// operations in its order. 32-bit NEON has no double lanes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvr::neon {

// One row of the output from the integral rows above (top) and below
// (bottom) the windows of `side` pixels; returns how many pixels it did, the
// portable loop does the rest. minVariance must be positive.
size_t normaliseRow(const int64_t* top, const int64_t* bottom, const int64_t* topSq, const int64_t* bottomSq,
                    size_t side, const uint8_t* blurred, size_t w, double count, double minVariance, double spread,
                    uint8_t* out);

}  // namespace kvr::neon
