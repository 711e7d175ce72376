// Image filters: the Gaussian kernel, the transposing column convolution,
// separable smoothing, doubling and decimation by powers of two. They build
// the Gaussian pyramid of the difference-of-Gaussians engine and the smoothed
// frame of the Kvrf detector's crop mode; the 8-bit doubling serves the
// box-filter detector. Float images are row-major with an explicit row stride
// (in elements) where one is taken; 8-bit images have no gaps between rows.
// The rounding of every step is fixed: pyramid values, and through them the
// stored descriptors, depend on it.
#pragma once

#include <cstdint>
#include <vector>

namespace kvr {

// Normalised float kernel of length 2R + 1 with R = ceil(3 sigma); [1.0] for
// sigma 0 (and for a sigma that is not a positive finite number).
std::vector<float> gaussianKernel(double sigma);

// Convolves every column of src (width x height, row stride srcStride) with
// the kernel of half-width radius, replicating the first and last rows, and
// stores the result transposed: source column c, row y goes to
// dst[c * dstStride + y]. Single-precision accumulation, k from -R to R.
void convolveColumns(float* dst, int32_t dstStride, const float* src, int32_t width, int32_t height,
                     int32_t srcStride, const float* kernel, int32_t radius);

// Separable Gaussian smoothing; out and in may be the same buffer.
void smoothGaussian(float* out, int32_t outStride, const float* in, int32_t width, int32_t height,
                    int32_t inStride, double sigmaX, double sigmaY);

// Bilinear doubling of a width x height image into 2 width x 2 height; the
// last column and row are replicated.
void upsample2x(float* dst, const float* src, int32_t width, int32_t height);
// 8-bit variant: integer sums scaled by 0.5 or 0.25 in float, truncated.
void upsample2x(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height);

// Keeps every 2^octave-th pixel of every 2^octave-th row; the result is
// (width >> octave) x (height >> octave), rows without gaps. Octave 0 copies.
void downsample(float* dst, const float* src, int32_t width, int32_t height, int32_t octave);

}  // namespace kvr
