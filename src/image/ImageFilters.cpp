#include "image/ImageFilters.h"

#include "image/ImageFilters_neon.h"
#include "image/VectorUnits.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstring>
#include <memory>

#if defined(__SSE2__) && !defined(KVR_PORTABLE_KERNELS)
#define KVR_FILTERS_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KVR_FILTERS_X86 1
#endif

namespace kvr {
namespace {

// Far beyond any smoothing the detectors ask for; keeps an absurd sigma from
// sizing a huge kernel.
constexpr double kMaxKernelRadius = 65535.0;

size_t area(int32_t width, int32_t height) { return static_cast<size_t>(width) * static_cast<size_t>(height); }

#ifdef KVR_FILTERS_X86
// The column sums of convolveColumns for rows y0 ... on eight rows a lane with
// AVX: per row the same single-precision multiply, then add, for k = -R to R.
// Returns the first row left for the narrower loops.
__attribute__((target("avx2"))) int32_t columnSumsAvx2(const float* column, const float* kernel, int32_t radius,
                                                       int32_t height, float* out) {
    int32_t y = 0;
    for (; y + 32 <= height; y += 32) {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        const float* base = column + (y + radius);
        for (int32_t k = -radius; k <= radius; ++k) {
            const __m256 weight = _mm256_set1_ps(kernel[k + radius]);
            const float* samples = base - k;
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(weight, _mm256_loadu_ps(samples)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(weight, _mm256_loadu_ps(samples + 8)));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(weight, _mm256_loadu_ps(samples + 16)));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(weight, _mm256_loadu_ps(samples + 24)));
        }
        _mm256_storeu_ps(out + y, a0);
        _mm256_storeu_ps(out + y + 8, a1);
        _mm256_storeu_ps(out + y + 16, a2);
        _mm256_storeu_ps(out + y + 24, a3);
    }
    for (; y + 16 <= height; y += 16) {
        __m256 low = _mm256_setzero_ps(), high = _mm256_setzero_ps();
        const float* base = column + (y + radius);
        for (int32_t k = -radius; k <= radius; ++k) {
            const __m256 weight = _mm256_set1_ps(kernel[k + radius]);
            low = _mm256_add_ps(low, _mm256_mul_ps(weight, _mm256_loadu_ps(base - k)));
            high = _mm256_add_ps(high, _mm256_mul_ps(weight, _mm256_loadu_ps(base - k + 8)));
        }
        _mm256_storeu_ps(out + y, low);
        _mm256_storeu_ps(out + y + 8, high);
    }
    return y;
}

// Stores lane i of rows r0 ... r7 as the eight floats at dst + i * dstStride
// (an 8 x 8 transpose).
__attribute__((target("avx2"))) inline void storeTransposed(float* dst, size_t dstStride, __m256 r0, __m256 r1,
                                                            __m256 r2, __m256 r3, __m256 r4, __m256 r5, __m256 r6,
                                                            __m256 r7) {
    const __m256 t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpackhi_ps(r0, r1);
    const __m256 t2 = _mm256_unpacklo_ps(r2, r3), t3 = _mm256_unpackhi_ps(r2, r3);
    const __m256 t4 = _mm256_unpacklo_ps(r4, r5), t5 = _mm256_unpackhi_ps(r4, r5);
    const __m256 t6 = _mm256_unpacklo_ps(r6, r7), t7 = _mm256_unpackhi_ps(r6, r7);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    _mm256_storeu_ps(dst, _mm256_permute2f128_ps(u0, u4, 0x20));
    _mm256_storeu_ps(dst + dstStride, _mm256_permute2f128_ps(u1, u5, 0x20));
    _mm256_storeu_ps(dst + 2 * dstStride, _mm256_permute2f128_ps(u2, u6, 0x20));
    _mm256_storeu_ps(dst + 3 * dstStride, _mm256_permute2f128_ps(u3, u7, 0x20));
    _mm256_storeu_ps(dst + 4 * dstStride, _mm256_permute2f128_ps(u0, u4, 0x31));
    _mm256_storeu_ps(dst + 5 * dstStride, _mm256_permute2f128_ps(u1, u5, 0x31));
    _mm256_storeu_ps(dst + 6 * dstStride, _mm256_permute2f128_ps(u2, u6, 0x31));
    _mm256_storeu_ps(dst + 7 * dstStride, _mm256_permute2f128_ps(u3, u7, 0x31));
}

// Every column of 8-column blocks at once, eight columns a lane: each block's
// rows (edge-replicated) are copied once into `rows`, eight rows' sums are
// formed side by side with the very multiply, then add, for k = -R to R of
// the single-column loop, and an 8 x 8 transpose stores each column's eight
// outputs as one run of the transposed result. Returns the columns done
// (a multiple of eight); the rest take the per-column loops.
__attribute__((target("avx2"))) int32_t columnBlocksAvx2(float* dst, int32_t dstStride, const float* src, int32_t width,
                                                         int32_t height, int32_t srcStride, const float* kernel,
                                                         int32_t radius, std::vector<float>& rows) {
    const size_t stride = static_cast<size_t>(dstStride);
    const int32_t span = height + 2 * radius;
    rows.resize(static_cast<size_t>(span) * 8);
    float* __restrict buffer = rows.data();
    int32_t c0 = 0;
    for (; c0 + 8 <= width; c0 += 8) {
        for (int32_t j = 0; j < span; ++j) {
            const int32_t row = std::clamp(j - radius, 0, height - 1);
            _mm256_storeu_ps(buffer + 8 * static_cast<size_t>(j),
                             _mm256_loadu_ps(src + static_cast<size_t>(row) * srcStride + c0));
        }
        float* out = dst + static_cast<size_t>(c0) * stride;
        int32_t y = 0;
        for (; y + 8 <= height; y += 8) {
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
                   a3 = _mm256_setzero_ps(), a4 = _mm256_setzero_ps(), a5 = _mm256_setzero_ps(),
                   a6 = _mm256_setzero_ps(), a7 = _mm256_setzero_ps();
            // Row y + r, tap k reads padded row y + r + R - k.
            const float* base = buffer + 8 * static_cast<size_t>(y + radius);
            for (int32_t k = -radius; k <= radius; ++k) {
                const __m256 weight = _mm256_set1_ps(kernel[k + radius]);
                const float* s = base - 8 * static_cast<std::ptrdiff_t>(k);
                a0 = _mm256_add_ps(a0, _mm256_mul_ps(weight, _mm256_loadu_ps(s)));
                a1 = _mm256_add_ps(a1, _mm256_mul_ps(weight, _mm256_loadu_ps(s + 8)));
                a2 = _mm256_add_ps(a2, _mm256_mul_ps(weight, _mm256_loadu_ps(s + 16)));
                a3 = _mm256_add_ps(a3, _mm256_mul_ps(weight, _mm256_loadu_ps(s + 24)));
                a4 = _mm256_add_ps(a4, _mm256_mul_ps(weight, _mm256_loadu_ps(s + 32)));
                a5 = _mm256_add_ps(a5, _mm256_mul_ps(weight, _mm256_loadu_ps(s + 40)));
                a6 = _mm256_add_ps(a6, _mm256_mul_ps(weight, _mm256_loadu_ps(s + 48)));
                a7 = _mm256_add_ps(a7, _mm256_mul_ps(weight, _mm256_loadu_ps(s + 56)));
            }
            storeTransposed(out + y, stride, a0, a1, a2, a3, a4, a5, a6, a7);
        }
        for (; y < height; ++y) {
            __m256 a = _mm256_setzero_ps();
            const float* base = buffer + 8 * static_cast<size_t>(y + radius);
            for (int32_t k = -radius; k <= radius; ++k)
                a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_set1_ps(kernel[k + radius]),
                                                   _mm256_loadu_ps(base - 8 * static_cast<std::ptrdiff_t>(k))));
            alignas(32) float lanes[8];
            _mm256_store_ps(lanes, a);
            for (size_t i = 0; i < 8; ++i) out[i * stride + static_cast<size_t>(y)] = lanes[i];
        }
    }
    return c0;
}

const bool kHaveAvx2 = haveAvx2();
#endif
#if defined(__aarch64__)
const bool kHaveNeon = haveNeonFloat();
#endif

}  // namespace

std::vector<float> gaussianKernel(double sigma) {
    if (!(sigma > 0.0) || !std::isfinite(sigma)) return {1.0f};
    const int32_t radius = static_cast<int32_t>(std::min(std::ceil(3.0 * sigma), kMaxKernelRadius));
    std::vector<float> kernel(2 * static_cast<size_t>(radius) + 1);
    kernel[radius] = 1.0f;
    float sum = 1.0f;
    for (int32_t i = 1; i <= radius; ++i) {
        const double ratio = i / sigma;
        const double g = std::exp(-0.5 * (ratio * ratio));
        kernel[radius - i] = static_cast<float>(g);
        kernel[radius + i] = static_cast<float>(g);
        // The sum takes the double value of each tap, rounded to float per step.
        sum = static_cast<float>(static_cast<double>(sum) + 2.0 * g);
    }
    for (float& k : kernel) k /= sum;
    return kernel;
}

void convolveColumns(float* dst, int32_t dstStride, const float* src, int32_t width, int32_t height,
                     int32_t srcStride, const float* kernel, int32_t radius) {
    if (!dst || !src || !kernel || width <= 0 || height <= 0 || radius < 0) return;
    // One padded copy of the column (edge replication); the sum over k runs
    // from -R to R for every output in that order.
    std::vector<float> column(static_cast<size_t>(height) + 2 * static_cast<size_t>(radius));
    int32_t first = 0;
#ifdef KVR_FILTERS_X86
    // Blocks of eight columns in one pass each; both ways give the same bits.
    if (kHaveAvx2) first = columnBlocksAvx2(dst, dstStride, src, width, height, srcStride, kernel, radius, column);
#endif
    for (int32_t c = first; c < width; ++c) {
        for (int32_t j = 0; j < height + 2 * radius; ++j) {
            const int32_t row = std::clamp(j - radius, 0, height - 1);
            column[j] = src[static_cast<size_t>(row) * srcStride + c];
        }
        // Every row sums its taps from k = -R to R.
        float* out = dst + static_cast<size_t>(c) * dstStride;
        int32_t y = 0;
#ifdef KVR_FILTERS_X86
        if (kHaveAvx2) y = columnSumsAvx2(column.data(), kernel, radius, height, out);
#endif
#if defined(__aarch64__)
        if (kHaveNeon) y = neon::columnSums(column.data(), kernel, radius, height, out);
#endif
#ifdef KVR_FILTERS_SSE2
        // The same single-precision multiply and add per row, four rows a
        // lane; independent sums hide the latency of the additions.
        for (; y + 16 <= height; y += 16) {
            __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
            const float* base = column.data() + (y + radius);
            for (int32_t k = -radius; k <= radius; ++k) {
                const __m128 weight = _mm_set1_ps(kernel[k + radius]);
                const float* samples = base - k;  // s(y - k) is column[y - k + R]
                a0 = _mm_add_ps(a0, _mm_mul_ps(weight, _mm_loadu_ps(samples)));
                a1 = _mm_add_ps(a1, _mm_mul_ps(weight, _mm_loadu_ps(samples + 4)));
                a2 = _mm_add_ps(a2, _mm_mul_ps(weight, _mm_loadu_ps(samples + 8)));
                a3 = _mm_add_ps(a3, _mm_mul_ps(weight, _mm_loadu_ps(samples + 12)));
            }
            _mm_storeu_ps(out + y, a0);
            _mm_storeu_ps(out + y + 4, a1);
            _mm_storeu_ps(out + y + 8, a2);
            _mm_storeu_ps(out + y + 12, a3);
        }
        for (; y + 8 <= height; y += 8) {
            __m128 low = _mm_setzero_ps(), high = _mm_setzero_ps();
            const float* base = column.data() + (y + radius);
            for (int32_t k = -radius; k <= radius; ++k) {
                const __m128 weight = _mm_set1_ps(kernel[k + radius]);
                // s(y - k) is column[y - k + R].
                low = _mm_add_ps(low, _mm_mul_ps(weight, _mm_loadu_ps(base - k)));
                high = _mm_add_ps(high, _mm_mul_ps(weight, _mm_loadu_ps(base - k + 4)));
            }
            _mm_storeu_ps(out + y, low);
            _mm_storeu_ps(out + y + 4, high);
        }
#endif
        for (; y < height; ++y) {
            float sum = 0.0f;
            for (int32_t k = -radius; k <= radius; ++k) sum += kernel[k + radius] * column[y + radius - k];
            out[y] = sum;
        }
    }
}

void smoothGaussian(float* out, int32_t outStride, const float* in, int32_t width, int32_t height,
                    int32_t inStride, double sigmaX, double sigmaY) {
    if (!out || !in || width <= 0 || height <= 0) return;
    const std::vector<float> kernelY = gaussianKernel(sigmaY);
    const std::vector<float> kernelX = sigmaX == sigmaY ? kernelY : gaussianKernel(sigmaX);
    const int32_t radiusY = static_cast<int32_t>(kernelY.size() / 2);
    const int32_t radiusX = static_cast<int32_t>(kernelX.size() / 2);
    // Pass 1 leaves the image transposed (row stride = height); pass 2 smooths
    // the other direction and transposes it back. The input is fully read
    // before the output is written, so both may be one buffer.
    // Pass 1 writes every element, so the scratch is not zero-filled first.
    const std::unique_ptr<float[]> transposed(new float[area(width, height)]);
    convolveColumns(transposed.get(), height, in, width, height, inStride, kernelY.data(), radiusY);
    convolveColumns(out, outStride, transposed.get(), height, width, height, kernelX.data(), radiusX);
}

void upsample2x(float* dst, const float* src, int32_t width, int32_t height) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const size_t outStride = 2 * static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        const float* row = src + static_cast<size_t>(y) * width;
        const float* below = src + static_cast<size_t>(std::min(y + 1, height - 1)) * width;
        float* out0 = dst + 2 * static_cast<size_t>(y) * outStride;
        float* out1 = out0 + outStride;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t right = std::min(x + 1, width - 1);
            const float a = row[x];
            const float b = row[right];
            const float c = below[x];
            const float d = below[right];
            out0[2 * x] = a;
            out0[2 * x + 1] = (a + b) * 0.5f;
            out1[2 * x] = (a + c) * 0.5f;
            out1[2 * x + 1] = (a + b + c + d) * 0.25f;
        }
    }
}

void upsample2x(uint8_t* dst, const uint8_t* src, int32_t width, int32_t height) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const size_t outStride = 2 * static_cast<size_t>(width);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = src + static_cast<size_t>(y) * width;
        const uint8_t* below = src + static_cast<size_t>(std::min(y + 1, height - 1)) * width;
        uint8_t* out0 = dst + 2 * static_cast<size_t>(y) * outStride;
        uint8_t* out1 = out0 + outStride;
        for (int32_t x = 0; x < width; ++x) {
            const int32_t right = std::min(x + 1, width - 1);
            const int32_t a = row[x];
            const int32_t b = row[right];
            const int32_t c = below[x];
            const int32_t d = below[right];
            out0[2 * x] = static_cast<uint8_t>(a);
            out0[2 * x + 1] = static_cast<uint8_t>(static_cast<float>(a + b) * 0.5f);
            out1[2 * x] = static_cast<uint8_t>(static_cast<float>(a + c) * 0.5f);
            out1[2 * x + 1] = static_cast<uint8_t>(static_cast<float>(a + b + c + d) * 0.25f);
        }
    }
}

void downsample(float* dst, const float* src, int32_t width, int32_t height, int32_t octave) {
    if (!dst || !src || width <= 0 || height <= 0 || octave < 0) return;
    if (octave == 0) {
        std::memcpy(dst, src, sizeof(float) * area(width, height));
        return;
    }
    if (octave >= 31) return;  // the result is empty
    const int32_t step = int32_t{1} << octave;
    const int32_t rows = height / step;
    for (int32_t r = 0; r < rows; ++r) {
        const float* row = src + static_cast<size_t>(r) * step * width;
        for (int32_t x = 0; x < width - step + 1; x += step) *dst++ = row[x];
    }
}

}  // namespace kvr
