#include "image/ContrastNormalisation.h"

#include "image/ContrastNormalisation_neon.h"
#include "image/VectorUnits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#if defined(__SSE2__) && !defined(KVR_PORTABLE_KERNELS)
#include <emmintrin.h>
#endif

namespace kvr {
namespace {

int32_t clampIndex(int32_t v, int32_t n) { return std::clamp(v, 0, n - 1); }

#if defined(__x86_64__) || defined(__i386__)
#define KVR_CONTRAST_X86 1
// The window sums of four pixels from the integral rows above (t) and below
// (b) the windows. Each sum is below 2^31, so the low halves of the 64-bit
// lanes hold it exactly.
__attribute__((target("avx2"))) inline __m256d windowSums(const int64_t* t, const int64_t* b, size_t side,
                                                        size_t x) {
    const __m256i tl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x));
    const __m256i tr = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + x + side));
    const __m256i bl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
    const __m256i br = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x + side));
    const __m256i v = _mm256_sub_epi64(_mm256_add_epi64(_mm256_sub_epi64(br, tr), tl), bl);
    const __m256i low = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    return _mm256_cvtepi32_pd(_mm256_castsi256_si128(low));
}

// One row of the output, four pixels at a time, with the scalar loop's
// operations in its order: mean, variance, the floored spread, the scaled
// difference, then lround (truncation, plus one away from zero where the
// dropped part is at least a half) and the clamp to a byte. Returns how
// many pixels it did; the scalar loop does the rest.
__attribute__((target("avx2"))) size_t normaliseRowAvx2(const int64_t* top, const int64_t* bottom,
                                                      const int64_t* topSq, const int64_t* bottomSq, size_t side,
                                                      const uint8_t* blurred, size_t w, double count,
                                                      const ContrastOptions& options, uint8_t* out) {
    const __m256d n = _mm256_set1_pd(count), floorVar = _mm256_set1_pd(options.minVariance);
    const __m256d spread = _mm256_set1_pd(options.spread), mid = _mm256_set1_pd(128.0);
    const __m256d half = _mm256_set1_pd(0.5), minusHalf = _mm256_set1_pd(-0.5), one = _mm256_set1_pd(1.0);
    const __m256d low = _mm256_setzero_pd(), high = _mm256_set1_pd(255.0);
    size_t x = 0;
    for (; x + 4 <= w; x += 4) {
        const __m256d mean = _mm256_div_pd(windowSums(top, bottom, side, x), n);
        const __m256d variance = _mm256_sub_pd(_mm256_div_pd(windowSums(topSq, bottomSq, side, x), n), _mm256_mul_pd(mean, mean));
        // std::max(variance, floor): the floor only where variance is below it.
        const __m256d kept = _mm256_blendv_pd(variance, floorVar, _mm256_cmp_pd(variance, floorVar, _CMP_LT_OQ));
        const __m256d sd = _mm256_sqrt_pd(kept);
        int32_t four = 0;
        std::memcpy(&four, blurred + x, sizeof four);
        const __m256d pixel = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(four)));
        const __m256d v = _mm256_add_pd(mid, _mm256_div_pd(_mm256_mul_pd(spread, _mm256_sub_pd(pixel, mean)), sd));
        __m256d r = _mm256_round_pd(v, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d dropped = _mm256_sub_pd(v, r);
        r = _mm256_add_pd(r, _mm256_and_pd(_mm256_cmp_pd(dropped, half, _CMP_GE_OQ), one));
        r = _mm256_sub_pd(r, _mm256_and_pd(_mm256_cmp_pd(dropped, minusHalf, _CMP_LE_OQ), one));
        r = _mm256_min_pd(_mm256_max_pd(r, low), high);
        const __m128i bytes = _mm256_cvttpd_epi32(r);
        alignas(16) int32_t values[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(values), bytes);
        for (size_t k = 0; k < 4; ++k) out[x + k] = static_cast<uint8_t>(values[k]);
    }
    return x;
}
#endif

}  // namespace

void normaliseContrast(const uint8_t* pixels, int32_t width, int32_t height, const ContrastOptions& options,
                       std::vector<uint8_t>& out, bool portable) {
    ContrastScratch scratch;
    normaliseContrast(pixels, width, height, options, out, scratch, portable);
}

void normaliseContrast(const uint8_t* pixels, int32_t width, int32_t height, const ContrastOptions& options,
                       std::vector<uint8_t>& out, ContrastScratch& scratch, bool portable) {
    out.clear();
    if (!pixels || width <= 0 || height <= 0) return;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    std::vector<uint8_t>& blurred = scratch.blurred;
    blurred.resize(w * h);
    constexpr int32_t kBinomial[3] = {1, 2, 1};
    const auto clampedPixel = [&](int32_t x, int32_t y) {
        int32_t s = 0;
        for (int32_t j = -1; j <= 1; ++j)
            for (int32_t i = -1; i <= 1; ++i)
                s += kBinomial[j + 1] * kBinomial[i + 1] *
                     pixels[static_cast<size_t>(clampIndex(y + j, height)) * w +
                            static_cast<size_t>(clampIndex(x + i, width))];
        blurred[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = static_cast<uint8_t>((s + 8) / 16);
    };
    for (int32_t y = 0; y < height; ++y) {
        if (!(y > 0 && y + 1 < height)) {
            for (int32_t x = 0; x < width; ++x) clampedPixel(x, y);
            continue;
        }
        clampedPixel(0, y);
        // Inside the frame no neighbour is clamped: the same integer sum
        // without the index clamps.
        const uint8_t* c = pixels + static_cast<size_t>(y) * w;
        const uint8_t* a = c - w;
        const uint8_t* b = c + w;
        uint8_t* to = blurred.data() + static_cast<size_t>(y) * w;
        int32_t x = 1;
#if defined(__SSE2__) && !defined(KVR_PORTABLE_KERNELS)
        // Sixteen pixels a step in 16-bit lanes: the sums (at most 16 * 255)
        // and the rounding shift are exact, as the integer loop's are.
        if (!portable) {
            const __m128i zero = _mm_setzero_si128(), eight = _mm_set1_epi16(8);
            const auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
            // p[-1] + 2 p[0] + p[1] in words, for the low and the high eight.
            const auto triple = [&](const uint8_t* p, __m128i& low, __m128i& high) {
                const __m128i l = load(p - 1), m = load(p), r = load(p + 1);
                low = _mm_add_epi16(_mm_add_epi16(_mm_unpacklo_epi8(l, zero), _mm_unpacklo_epi8(r, zero)),
                                    _mm_slli_epi16(_mm_unpacklo_epi8(m, zero), 1));
                high = _mm_add_epi16(_mm_add_epi16(_mm_unpackhi_epi8(l, zero), _mm_unpackhi_epi8(r, zero)),
                                     _mm_slli_epi16(_mm_unpackhi_epi8(m, zero), 1));
            };
            for (; x + 17 <= width; x += 16) {
                __m128i al, ah, cl, ch, bl, bh;
                triple(a + x, al, ah);
                triple(c + x, cl, ch);
                triple(b + x, bl, bh);
                const __m128i low = _mm_srli_epi16(
                    _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(al, bl), _mm_slli_epi16(cl, 1)), eight), 4);
                const __m128i high = _mm_srli_epi16(
                    _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(ah, bh), _mm_slli_epi16(ch, 1)), eight), 4);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(to + x), _mm_packus_epi16(low, high));
            }
        }
#endif
        for (; x + 1 < width; ++x) {
            const int32_t s = a[x - 1] + 2 * a[x] + a[x + 1] + 2 * (c[x - 1] + 2 * c[x] + c[x + 1]) + b[x - 1] +
                              2 * b[x] + b[x + 1];
            to[x] = static_cast<uint8_t>((s + 8) / 16);
        }
        if (width > 1) clampedPixel(width - 1, y);
    }

    // Integral images over the edge-extended frame give every window's sums.
    const int32_t r = std::max(options.radius, 0);
    const size_t ew = w + 2 * static_cast<size_t>(r), eh = h + 2 * static_cast<size_t>(r);
    std::vector<int64_t>& sum = scratch.sum;
    std::vector<int64_t>& sq = scratch.squares;
    sum.resize((ew + 1) * (eh + 1));
    sq.resize((ew + 1) * (eh + 1));
    // The loop below writes every entry but those of the first row and the
    // first column, which stay zero.
    std::fill(sum.begin(), sum.begin() + static_cast<std::ptrdiff_t>(ew + 1), 0);
    std::fill(sq.begin(), sq.begin() + static_cast<std::ptrdiff_t>(ew + 1), 0);
    for (size_t y = 1; y <= eh; ++y) sum[y * (ew + 1)] = sq[y * (ew + 1)] = 0;
    // Each row's running sums first (the edge columns repeat the first and
    // last pixel), then the row above added in a loop of its own that the
    // compiler vectorises: integer sums, the same entries.
    for (size_t y = 0; y < eh; ++y) {
        int64_t rowSum = 0, rowSq = 0;
        const size_t sy = static_cast<size_t>(clampIndex(static_cast<int32_t>(y) - r, height));
        const uint8_t* source = blurred.data() + sy * w;
        int64_t* __restrict sums = sum.data() + (y + 1) * (ew + 1) + 1;
        int64_t* __restrict squares = sq.data() + (y + 1) * (ew + 1) + 1;
        const auto add = [&](size_t x, int64_t v) {
            rowSum += v;
            rowSq += v * v;
            sums[x] = rowSum;
            squares[x] = rowSq;
        };
        const size_t left = std::min(static_cast<size_t>(r), ew);
        size_t x = 0;
        for (; x < left; ++x) add(x, source[0]);
        for (; x < left + w && x < ew; ++x) add(x, source[x - left]);
        for (; x < ew; ++x) add(x, source[w - 1]);
        const int64_t* __restrict sumsAbove = sums - (ew + 1);
        const int64_t* __restrict squaresAbove = squares - (ew + 1);
        for (size_t i = 0; i < ew; ++i) {
            sums[i] += sumsAbove[i];
            squares[i] += squaresAbove[i];
        }
    }
    const size_t side = 2 * static_cast<size_t>(r) + 1;
    const double count = static_cast<double>(side * side);
    auto box = [&](const std::vector<int64_t>& t, size_t x, size_t y) {
        return t[(y + side) * (ew + 1) + x + side] - t[y * (ew + 1) + x + side] - t[(y + side) * (ew + 1) + x] +
               t[y * (ew + 1) + x];
    };
    out.resize(w * h);
#ifdef KVR_CONTRAST_X86
    // The vector rows need a positive floor, so that no spread is zero, and
    // window sums below 2^31 (a window of squares is at most side^2 255^2).
    const bool vector = haveAvx2() && !portable && options.minVariance > 0 && side * side * 255 * 255 < (size_t{1} << 31);
#elif defined(__aarch64__)
    // The NEON rows convert the 64-bit sums whole; they need the positive floor.
    const bool vector = haveNeonFloat() && !portable && options.minVariance > 0;
#else
    [[maybe_unused]] const bool vector = false;
#endif
    (void)portable;
    for (size_t y = 0; y < h; ++y) {
        size_t done = 0;
#ifdef KVR_CONTRAST_X86
        if (vector)
            done = normaliseRowAvx2(sum.data() + y * (ew + 1), sum.data() + (y + side) * (ew + 1),
                                    sq.data() + y * (ew + 1), sq.data() + (y + side) * (ew + 1), side,
                                    blurred.data() + y * w, w, count, options, out.data() + y * w);
#elif defined(__aarch64__)
        if (vector)
            done = neon::normaliseRow(sum.data() + y * (ew + 1), sum.data() + (y + side) * (ew + 1),
                                      sq.data() + y * (ew + 1), sq.data() + (y + side) * (ew + 1), side,
                                      blurred.data() + y * w, w, count, options.minVariance, options.spread,
                                      out.data() + y * w);
#endif
        for (size_t x = done; x < w; ++x) {
            const double mean = static_cast<double>(box(sum, x, y)) / count;
            const double variance = static_cast<double>(box(sq, x, y)) / count - mean * mean;
            const double sd = std::sqrt(std::max(variance, options.minVariance));
            const double v = 128.0 + options.spread * (static_cast<double>(blurred[y * w + x]) - mean) / sd;
            out[y * w + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
}

}  // namespace kvr
