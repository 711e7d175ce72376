// DescriptorDistanceNeon: squared distances of 144-byte descriptors with
// NEON (Advanced SIMD), for the NEON forms of the matching kernels. Included
// only by the *_neon.cpp files; on 32-bit ARM, where NEON is optional, each
// function carries the NEON target, so nothing else of a translation unit
// uses NEON and the callers choose at run time.
#pragma once

#if defined(__ARM_NEON) || defined(__arm__) || defined(__aarch64__)
#include <arm_neon.h>

#include <cstdint>

#include "features/FeatureSet.h"

#if defined(__aarch64__)
#define KVR_NEON_TARGET
#else
#define KVR_NEON_TARGET __attribute__((target("fpu=neon")))
#endif

namespace kvr::neon {

constexpr int kBlocks = kDescriptorBytes / 16;
static_assert(kDescriptorBytes % 16 == 0, "descriptors are walked in 16-byte blocks");

// One descriptor held in registers.
struct Held {
    uint8x16_t b[kBlocks];
};

KVR_NEON_TARGET inline Held hold(const uint8_t* d) {
    Held h;
    for (int k = 0; k < kBlocks; ++k) h.b[k] = vld1q_u8(d + 16 * k);
    return h;
}

// Adds the squares of |a - b| of sixteen bytes to four 32-bit lanes: the
// absolute difference is a byte, its square fits 16 bits, and the lanes
// take pairs of squares, so every step is exact.
KVR_NEON_TARGET inline uint32x4_t addSquares(uint32x4_t acc, uint8x16_t a, uint8x16_t b) {
    const uint8x16_t d = vabdq_u8(a, b);
    acc = vpadalq_u16(acc, vmull_u8(vget_low_u8(d), vget_low_u8(d)));
    return vpadalq_u16(acc, vmull_u8(vget_high_u8(d), vget_high_u8(d)));
}

// The four lanes of acc summed.
KVR_NEON_TARGET inline int32_t total(uint32x4_t acc) {
#if defined(__aarch64__)
    return static_cast<int32_t>(vaddvq_u32(acc));
#else
    const uint32x2_t h = vadd_u32(vget_low_u32(acc), vget_high_u32(acc));
    return static_cast<int32_t>(vget_lane_u32(vpadd_u32(h, h), 0));
#endif
}

// Nonzero when any lane of the mask is set.
KVR_NEON_TARGET inline uint32_t anyLane(uint32x4_t mask) {
#if defined(__aarch64__)
    return vmaxvq_u32(mask);
#else
    const uint32x2_t h = vorr_u32(vget_low_u32(mask), vget_high_u32(mask));
    return vget_lane_u32(vpmax_u32(h, h), 0);
#endif
}

// The squared distance of a held descriptor to the one at d.
KVR_NEON_TARGET inline int32_t distance(const Held& a, const uint8_t* d) {
    uint32x4_t s0 = vdupq_n_u32(0), s1 = vdupq_n_u32(0);
    for (int k = 0; k + 1 < kBlocks; k += 2) {
        s0 = addSquares(s0, a.b[k], vld1q_u8(d + 16 * k));
        s1 = addSquares(s1, a.b[k + 1], vld1q_u8(d + 16 * (k + 1)));
    }
    if (kBlocks % 2 != 0) s0 = addSquares(s0, a.b[kBlocks - 1], vld1q_u8(d + 16 * (kBlocks - 1)));
    return total(vaddq_u32(s0, s1));
}

// The squared distances of a held descriptor to four at d0..d3, sharing the
// loads of the held one and the final sums.
KVR_NEON_TARGET inline int32x4_t fourDistances(const Held& a, const uint8_t* d0, const uint8_t* d1,
                                               const uint8_t* d2, const uint8_t* d3) {
    uint32x4_t s0 = vdupq_n_u32(0), s1 = s0, s2 = s0, s3 = s0;
    for (int k = 0; k < kBlocks; ++k) {
        s0 = addSquares(s0, a.b[k], vld1q_u8(d0 + 16 * k));
        s1 = addSquares(s1, a.b[k], vld1q_u8(d1 + 16 * k));
        s2 = addSquares(s2, a.b[k], vld1q_u8(d2 + 16 * k));
        s3 = addSquares(s3, a.b[k], vld1q_u8(d3 + 16 * k));
    }
#if defined(__aarch64__)
    return vreinterpretq_s32_u32(vpaddq_u32(vpaddq_u32(s0, s1), vpaddq_u32(s2, s3)));
#else
    const uint32x2_t h0 = vpadd_u32(vget_low_u32(s0), vget_high_u32(s0));
    const uint32x2_t h1 = vpadd_u32(vget_low_u32(s1), vget_high_u32(s1));
    const uint32x2_t h2 = vpadd_u32(vget_low_u32(s2), vget_high_u32(s2));
    const uint32x2_t h3 = vpadd_u32(vget_low_u32(s3), vget_high_u32(s3));
    return vreinterpretq_s32_u32(vcombine_u32(vpadd_u32(h0, h1), vpadd_u32(h2, h3)));
#endif
}

}  // namespace kvr::neon
#endif
