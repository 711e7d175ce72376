#include "image/ContrastNormalisation_neon.h"

#if defined(__aarch64__)
#include <arm_neon.h>

namespace kvr::neon {
namespace {

// The window sums of two pixels, exact as 64-bit integers and converted
// as the portable loop converts them.
inline float64x2_t windowSums(const int64_t* t, const int64_t* b, size_t side, size_t x) {
    const int64x2_t v = vaddq_s64(vsubq_s64(vsubq_s64(vld1q_s64(b + x + side), vld1q_s64(t + x + side)),
                                            vld1q_s64(b + x)),
                                  vld1q_s64(t + x));
    return vcvtq_f64_s64(v);
}

}  // namespace

size_t normaliseRow(const int64_t* top, const int64_t* bottom, const int64_t* topSq, const int64_t* bottomSq,
                    size_t side, const uint8_t* blurred, size_t w, double count, double minVariance, double spread,
                    uint8_t* out) {
    const float64x2_t n = vdupq_n_f64(count), floorVar = vdupq_n_f64(minVariance), scale = vdupq_n_f64(spread);
    const float64x2_t mid = vdupq_n_f64(128.0), low = vdupq_n_f64(0.0), high = vdupq_n_f64(255.0);
    size_t x = 0;
    for (; x + 2 <= w; x += 2) {
        const float64x2_t mean = vdivq_f64(windowSums(top, bottom, side, x), n);
        const float64x2_t variance = vsubq_f64(vdivq_f64(windowSums(topSq, bottomSq, side, x), n), vmulq_f64(mean, mean));
        // std::max(variance, floor): the floor only where variance is below it.
        const float64x2_t kept = vbslq_f64(vcltq_f64(variance, floorVar), floorVar, variance);
        const float64x2_t sd = vsqrtq_f64(kept);
        const float64x2_t pixel = {static_cast<double>(blurred[x]), static_cast<double>(blurred[x + 1])};
        const float64x2_t v = vaddq_f64(mid, vdivq_f64(vmulq_f64(scale, vsubq_f64(pixel, mean)), sd));
        // lround: to nearest, halves away from zero; then the clamp to a byte.
        const float64x2_t r = vminq_f64(vmaxq_f64(vrndaq_f64(v), low), high);
        const int64x2_t bytes = vcvtq_s64_f64(r);
        out[x] = static_cast<uint8_t>(vgetq_lane_s64(bytes, 0));
        out[x + 1] = static_cast<uint8_t>(vgetq_lane_s64(bytes, 1));
    }
    return x;
}

}  // namespace kvr::neon
#endif
