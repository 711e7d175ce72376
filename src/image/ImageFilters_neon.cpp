#include "image/ImageFilters_neon.h"

#if defined(__aarch64__)
#include <arm_neon.h>

namespace kvr::neon {

int32_t columnSums(const float* column, const float* kernel, int32_t radius, int32_t height, float* out) {
    int32_t y = 0;
    // Four independent sums hide the latency of the additions. vmulq and
    // vaddq stay two roundings: the build forbids contracting them.
    for (; y + 16 <= height; y += 16) {
        float32x4_t a0 = vdupq_n_f32(0.0f), a1 = a0, a2 = a0, a3 = a0;
        const float* base = column + (y + radius);
        for (int32_t k = -radius; k <= radius; ++k) {
            const float32x4_t weight = vdupq_n_f32(kernel[k + radius]);
            const float* samples = base - k;  // s(y - k) is column[y - k + R]
            a0 = vaddq_f32(a0, vmulq_f32(weight, vld1q_f32(samples)));
            a1 = vaddq_f32(a1, vmulq_f32(weight, vld1q_f32(samples + 4)));
            a2 = vaddq_f32(a2, vmulq_f32(weight, vld1q_f32(samples + 8)));
            a3 = vaddq_f32(a3, vmulq_f32(weight, vld1q_f32(samples + 12)));
        }
        vst1q_f32(out + y, a0);
        vst1q_f32(out + y + 4, a1);
        vst1q_f32(out + y + 8, a2);
        vst1q_f32(out + y + 12, a3);
    }
    for (; y + 4 <= height; y += 4) {
        float32x4_t a = vdupq_n_f32(0.0f);
        const float* base = column + (y + radius);
        for (int32_t k = -radius; k <= radius; ++k)
            a = vaddq_f32(a, vmulq_f32(vdupq_n_f32(kernel[k + radius]), vld1q_f32(base - k)));
        vst1q_f32(out + y, a);
    }
    return y;
}

}  // namespace kvr::neon
#endif
