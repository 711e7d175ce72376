#include "matching/consensus/ConsensusSearch_neon.h"

#if defined(__aarch64__)
#include <arm_neon.h>

namespace kvr::neon {
namespace {

constexpr size_t kLanes = 2;

// The mapped positions of two points: (c x - s y) + ox and (s x + c y) + oy,
// each product and sum rounded on its own as in RigidTransform.
struct Mapped {
    float64x2_t x, y;
};

inline Mapped map(const RigidTransform& t, float64x2_t x, float64x2_t y) {
    const float64x2_t c = vdupq_n_f64(t.cosA), s = vdupq_n_f64(t.sinA);
    return {vaddq_f64(vsubq_f64(vmulq_f64(c, x), vmulq_f64(s, y)), vdupq_n_f64(t.ox)),
            vaddq_f64(vaddq_f64(vmulq_f64(s, x), vmulq_f64(c, y)), vdupq_n_f64(t.oy))};
}

// dx^2 + dy^2 of the mapped points to the points (qx, qy).
inline float64x2_t residual(const Mapped& m, float64x2_t qx, float64x2_t qy) {
    const float64x2_t dx = vsubq_f64(m.x, qx), dy = vsubq_f64(m.y, qy);
    return vaddq_f64(vmulq_f64(dx, dx), vmulq_f64(dy, dy));
}

}  // namespace

int32_t agreeing(const RigidTransform& t, int32_t toBeat, int32_t groups, size_t padded, size_t slots,
                 const double* gx, const double* gy, const double* sx, const double* sy, double tolSq) {
    const float64x2_t tol = vdupq_n_f64(tolSq);
    int32_t count = 0;
    for (int32_t g0 = 0; g0 < groups; g0 += static_cast<int32_t>(kLanes)) {
        // Tested where the portable loop tests it too; see agreeingAvx2.
        if (count + (groups - g0) <= toBeat) return count;
        const size_t g = static_cast<size_t>(g0);
        const Mapped m = map(t, vld1q_f64(gx + g), vld1q_f64(gy + g));
        uint64x2_t hit = vdupq_n_u64(0);
        for (size_t j = 0; j < slots; ++j) {
            // A missing slot is NaN, which compares false.
            const float64x2_t r = residual(m, vld1q_f64(sx + j * padded + g), vld1q_f64(sy + j * padded + g));
            hit = vorrq_u64(hit, vcleq_f64(r, tol));
        }
        count += static_cast<int32_t>((vgetq_lane_u64(hit, 0) & 1) + (vgetq_lane_u64(hit, 1) & 1));
    }
    return count;
}

void seedPartners(size_t a, size_t n, const double* x, const double* y, const double* u, const double* v,
                  double minSpanSq, double lengthTolerance, double minCos, std::vector<uint32_t>& partners) {
    partners.resize(n);
    size_t found = 0;
    const float64x2_t ax = vdupq_n_f64(x[a]), ay = vdupq_n_f64(y[a]), au = vdupq_n_f64(u[a]), av = vdupq_n_f64(v[a]);
    const float64x2_t span = vdupq_n_f64(minSpanSq), tol = vdupq_n_f64(lengthTolerance), one = vdupq_n_f64(1.0),
                      cosLimit = vdupq_n_f64(minCos), zero = vdupq_n_f64(0.0);
    size_t b = a + 1;
    for (; b + kLanes <= n; b += kLanes) {
        const float64x2_t px = vsubq_f64(vld1q_f64(x + b), ax), py = vsubq_f64(vld1q_f64(y + b), ay);
        const float64x2_t tx = vsubq_f64(vld1q_f64(u + b), au), ty = vsubq_f64(vld1q_f64(v + b), av);
        const float64x2_t lpSq = vaddq_f64(vmulq_f64(px, px), vmulq_f64(py, py));
        const float64x2_t lp = vsqrtq_f64(lpSq);
        const float64x2_t lt = vsqrtq_f64(vaddq_f64(vmulq_f64(tx, tx), vmulq_f64(ty, ty)));
        const float64x2_t gap = vabsq_f64(vsubq_f64(lt, lp));
        const float64x2_t dot = vaddq_f64(vmulq_f64(px, tx), vmulq_f64(py, ty));
        const float64x2_t norm = vmulq_f64(lp, lt);
        // A pair is dropped only where a test fails for certain; a NaN
        // passes, and the scalar tests of every pair passed here decide.
        uint64x2_t fails = vcltq_f64(lpSq, span);
        fails = vorrq_u64(fails, vcgtq_f64(gap, vaddq_f64(vmulq_f64(tol, lp), one)));
        fails = vorrq_u64(fails, vcleq_f64(norm, zero));
        fails = vorrq_u64(fails, vcltq_f64(dot, vmulq_f64(cosLimit, norm)));
        if (vgetq_lane_u64(fails, 0) == 0) partners[found++] = static_cast<uint32_t>(b);
        if (vgetq_lane_u64(fails, 1) == 0) partners[found++] = static_cast<uint32_t>(b + 1);
    }
    for (; b < n; ++b) partners[found++] = static_cast<uint32_t>(b);  // the scalar tests decide the rest
    partners.resize(found);
}

size_t gatherFits(const RigidTransform& t, size_t n, const double* px, const double* py, const double* qx,
                  const double* qy, double tolSq, std::vector<ConsensusSearch::InlierFit>& fits) {
    const float64x2_t tol = vdupq_n_f64(tolSq);
    size_t k = 0;
    for (; k + kLanes <= n; k += kLanes) {
        const float64x2_t r = residual(map(t, vld1q_f64(px + k), vld1q_f64(py + k)), vld1q_f64(qx + k), vld1q_f64(qy + k));
        const uint64x2_t within = vcleq_f64(r, tol);
        if (vgetq_lane_u64(within, 0) != 0) fits.push_back({vgetq_lane_f64(r, 0), k});
        if (vgetq_lane_u64(within, 1) != 0) fits.push_back({vgetq_lane_f64(r, 1), k + 1});
    }
    return k;
}

}  // namespace kvr::neon
#endif
