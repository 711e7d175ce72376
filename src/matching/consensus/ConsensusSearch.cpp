/*
 * Finds the rotation and shift that bring the most probe keypoints near one of their template
 * candidates. run() flattens the candidate pairs into one group per probe keypoint, builds a
 * transform from every admissible pair of seeds, ranks it with agreeing(), then refits the winner
 * on the pairs that inliersOf() selects. The helpers take no feature sets of their own: they read
 * the pointers, flat arrays and squared tolerance that run() stores first, so they are meaningful
 * only during that call. layOutSlots() must follow the grouping and precede the first vector
 * count. The scratch vectors are reused between calls, so one object cannot serve two threads at
 * once.
 */
#include "matching/consensus/ConsensusSearch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set when the vector code is compiled in; whether it is used is decided in run(), which asks the
// processor.
#define KVR_CONSENSUS_X86 1
#endif
#if defined(__aarch64__)
#define KVR_CONSENSUS_NEON 1
#endif

#include "image/VectorUnits.h"
#include "matching/consensus/ConsensusSearch_neon.h"

namespace kvr {
namespace {

// Four doubles fill a 256-bit register. layOutSlots() also pads to this width for the two-lane
// NEON count, which works because four is a multiple of two.
constexpr size_t kLanes = 4;  // probe keypoints per vector pass

#ifdef KVR_CONSENSUS_X86
// The portable count four groups at a time: the same products, sums and
// comparison per lane, a group agreeing when any of its slots does. The
// early stop is tested at the start of each pass, where the portable loop
// tests it too; stopping there or later both leave a count that does not
// beat `toBeat`, so the caller decides alike.
__attribute__((target("avx2"))) int32_t agreeingAvx2(const RigidTransform& t, int32_t toBeat, int32_t groups,
                                                   size_t padded, size_t slots, const double* gx, const double* gy,
                                                   const double* sx, const double* sy, double tolSq) {
    const __m256d c = _mm256_set1_pd(t.cosA), s = _mm256_set1_pd(t.sinA);
    const __m256d ox = _mm256_set1_pd(t.ox), oy = _mm256_set1_pd(t.oy), tol = _mm256_set1_pd(tolSq);
    int32_t count = 0;
    for (int32_t g0 = 0; g0 < groups; g0 += static_cast<int32_t>(kLanes)) {
        // Even if all remaining groups agreed, toBeat would not be exceeded: with 10 groups,
        // toBeat 5, g0 = 8 and count 3, at most 3 + 2 = 5 is reachable. The real group count is
        // used here, not the padded one.
        if (count + (groups - g0) <= toBeat) return count;
        const size_t g = static_cast<size_t>(g0);
        // The last load may run past the real groups, which is why the arrays are padded: 5 groups
        // are read as two blocks of four from 8 entries.
        const __m256d x = _mm256_loadu_pd(gx + g), y = _mm256_loadu_pd(gy + g);
        // Products and sums stay separate instructions. A fused multiply-add would round once
        // instead of twice and could move a borderline residual across the tolerance, making this
        // path differ from the scalar one.
        const __m256d mx = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(c, x), _mm256_mul_pd(s, y)), ox);
        const __m256d my = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(s, x), _mm256_mul_pd(c, y)), oy);
        __m256d hit = _mm256_setzero_pd();
        for (size_t j = 0; j < slots; ++j) {
            const __m256d dx = _mm256_sub_pd(mx, _mm256_loadu_pd(sx + j * padded + g));
            const __m256d dy = _mm256_sub_pd(my, _mm256_loadu_pd(sy + j * padded + g));
            const __m256d r = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
            // The ordered comparison is false for NaN, so an absent slot contributes nothing.
            // Combining with OR makes a group with several close candidates count once.
            hit = _mm256_or_pd(hit, _mm256_cmp_pd(r, tol, _CMP_LE_OQ));
        }
        count += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_pd(hit)));
    }
    return count;
}

// The seeds b > a that may pair with seed a, ascending, into partners: the
// span, length and rotation tests of run() four at a time, with the very same
// operations. Most pairs fail one of them, and the scalar tests branch
// unpredictably on each; run() still tests the pairs passed here, so the
// proposals are the same.
__attribute__((target("avx2"))) void seedPartnersAvx2(size_t a, size_t n, const double* x, const double* y,
                                                    const double* u, const double* v, double minSpanSq,
                                                    double lengthTolerance, double minCos,
                                                    std::vector<uint32_t>& partners) {
    // Sized for the worst case so that results can be written by index; the vector is cut to the
    // number found at the end.
    partners.resize(n);
    size_t found = 0;
    const __m256d ax = _mm256_set1_pd(x[a]), ay = _mm256_set1_pd(y[a]), au = _mm256_set1_pd(u[a]),
                  av = _mm256_set1_pd(v[a]);
    const __m256d span = _mm256_set1_pd(minSpanSq), tol = _mm256_set1_pd(lengthTolerance),
                  one = _mm256_set1_pd(1.0), cosLimit = _mm256_set1_pd(minCos), zero = _mm256_setzero_pd();
    // Negative zero has only the sign bit set, so the and-not below clears the sign and yields the
    // absolute value.
    const __m256d sign = _mm256_set1_pd(-0.0);
    size_t b = a + 1;
    for (; b + kLanes <= n; b += kLanes) {
        const __m256d px = _mm256_sub_pd(_mm256_loadu_pd(x + b), ax), py = _mm256_sub_pd(_mm256_loadu_pd(y + b), ay);
        const __m256d tx = _mm256_sub_pd(_mm256_loadu_pd(u + b), au), ty = _mm256_sub_pd(_mm256_loadu_pd(v + b), av);
        const __m256d lpSq = _mm256_add_pd(_mm256_mul_pd(px, px), _mm256_mul_pd(py, py));
        const __m256d lp = _mm256_sqrt_pd(lpSq);
        const __m256d lt = _mm256_sqrt_pd(_mm256_add_pd(_mm256_mul_pd(tx, tx), _mm256_mul_pd(ty, ty)));
        const __m256d gap = _mm256_andnot_pd(sign, _mm256_sub_pd(lt, lp));
        const __m256d dot = _mm256_add_pd(_mm256_mul_pd(px, tx), _mm256_mul_pd(py, ty));
        const __m256d norm = _mm256_mul_pd(lp, lt);
        // These predicates are the negations of the scalar rejections and are true for NaN as
        // well. The filter can therefore pass too many pairs but drops none that the scalar tests
        // would keep.
        __m256d ok = _mm256_cmp_pd(lpSq, span, _CMP_NLT_UQ);
        ok = _mm256_and_pd(ok, _mm256_cmp_pd(gap, _mm256_add_pd(_mm256_mul_pd(tol, lp), one), _CMP_NGT_UQ));
        ok = _mm256_and_pd(ok, _mm256_cmp_pd(norm, zero, _CMP_NLE_UQ));
        ok = _mm256_and_pd(ok, _mm256_cmp_pd(dot, _mm256_mul_pd(cosLimit, norm), _CMP_NLT_UQ));
        // Clearing the lowest set bit each turn visits lanes in ascending order: mask 1010 gives
        // lane 1, then lane 3. The order matters because ties between proposals go to the earlier
        // one.
        for (unsigned bits = static_cast<unsigned>(_mm256_movemask_pd(ok)); bits != 0; bits &= bits - 1)
            partners[found++] = static_cast<uint32_t>(b + static_cast<size_t>(__builtin_ctz(bits)));
    }
    for (; b < n; ++b) partners[found++] = static_cast<uint32_t>(b);  // the scalar tests decide the rest
    partners.resize(found);
}
#endif

// The candidates k >= first that t maps within the tolerance, ascending,
// with their squared residuals.
void gatherFits(const RigidTransform& t, size_t first, size_t n, const double* px, const double* py,
                const double* qx, const double* qy, double tolSq, std::vector<ConsensusSearch::InlierFit>& fits) {
    for (size_t k = first; k < n; ++k) {
        const double dx = t.mapX(px[k], py[k]) - qx[k], dy = t.mapY(px[k], py[k]) - qy[k];
        const double r = dx * dx + dy * dy;
        // The residual stays squared, to be compared with the squared tolerance: a tolerance of 3
        // pixels admits values up to and including 9.
        if (r <= tolSq) fits.push_back({r, k});
    }
}

#ifdef KVR_CONSENSUS_X86
// The same four candidates at a time, with the same operations in the same
// order.
__attribute__((target("avx2"))) void gatherFitsAvx2(const RigidTransform& t, size_t n, const double* px,
                                                  const double* py, const double* qx, const double* qy,
                                                  double tolSq, std::vector<ConsensusSearch::InlierFit>& fits) {
    const __m256d c = _mm256_set1_pd(t.cosA), s = _mm256_set1_pd(t.sinA);
    const __m256d ox = _mm256_set1_pd(t.ox), oy = _mm256_set1_pd(t.oy), tol = _mm256_set1_pd(tolSq);
    size_t k = 0;
    for (; k + kLanes <= n; k += kLanes) {
        const __m256d x = _mm256_loadu_pd(px + k), y = _mm256_loadu_pd(py + k);
        const __m256d mx = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(c, x), _mm256_mul_pd(s, y)), ox);
        const __m256d my = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(s, x), _mm256_mul_pd(c, y)), oy);
        const __m256d dx = _mm256_sub_pd(mx, _mm256_loadu_pd(qx + k)), dy = _mm256_sub_pd(my, _mm256_loadu_pd(qy + k));
        const __m256d r = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
        unsigned bits = static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(r, tol, _CMP_LE_OQ)));
        if (bits == 0) continue;
        // The aligned store needs a 32-byte boundary, which a plain array of doubles does not
        // guarantee.
        alignas(32) double residual[kLanes];
        _mm256_store_pd(residual, r);
        for (; bits != 0; bits &= bits - 1) {
            const size_t lane = static_cast<size_t>(__builtin_ctz(bits));
            fits.push_back({residual[lane], k + lane});
        }
    }
    // The scalar loop takes the tail, continuing the ascending order: of 10 candidates, 0 to 7 are
    // handled above, 8 and 9 here.
    gatherFits(t, k, n, px, py, qx, qy, tolSq, fits);
}
#endif

}  // namespace

void ConsensusSearch::layOutSlots() {
    // groupStart_ carries one closing entry beyond the last group, so run() must have appended it
    // before this is called.
    const size_t groups = groupStart_.size() - 1;
    // Rounds up to a multiple of the lane count: 5 groups become (5 + 3) / 4 * 4 = 8, and 0 stays
    // 0.
    paddedGroups_ = (groups + kLanes - 1) / kLanes * kLanes;
    slots_ = 0;
    for (size_t g = 0; g < groups; ++g)
        slots_ = std::max(slots_, static_cast<size_t>(groupStart_[g + 1] - groupStart_[g]));
    // Padding groups sit at the origin with no slots, so they never agree.
    padX_.assign(paddedGroups_, 0.0);
    padY_.assign(paddedGroups_, 0.0);
    std::copy(groupX_.begin(), groupX_.end(), padX_.begin());
    std::copy(groupY_.begin(), groupY_.end(), padY_.begin());
    const double none = std::numeric_limits<double>::quiet_NaN();
    slotX_.assign(slots_ * paddedGroups_, none);
    slotY_.assign(slots_ * paddedGroups_, none);
    for (size_t g = 0; g < groups; ++g)
        for (int32_t c = groupStart_[g]; c < groupStart_[g + 1]; ++c) {
            // Slot j of neighbouring groups lies side by side, so one load fetches it for a whole
            // block. With 8 padded groups, the third candidate of group 2 goes to 2 * 8 + 2 = 18.
            const size_t at = static_cast<size_t>(c - groupStart_[g]) * paddedGroups_ + g;
            slotX_[at] = candX_[static_cast<size_t>(c)];
            slotY_[at] = candY_[static_cast<size_t>(c)];
        }
}

// The result is exact only when it exceeds toBeat; otherwise the count may have stopped partway
// and says only that the transform does not win.
int32_t ConsensusSearch::agreeing(const RigidTransform& t, int32_t toBeat) const {
    const int32_t groups = static_cast<int32_t>(groupStart_.size()) - 1;
#ifdef KVR_CONSENSUS_X86
    if (vector_)
        return agreeingAvx2(t, toBeat, groups, paddedGroups_, slots_, padX_.data(), padY_.data(), slotX_.data(),
                            slotY_.data(), tolSq_);
#endif
#ifdef KVR_CONSENSUS_NEON
    if (vector_)
        return neon::agreeing(t, toBeat, groups, paddedGroups_, slots_, padX_.data(), padY_.data(), slotX_.data(),
                              slotY_.data(), tolSq_);
#endif
    int32_t count = 0;
    for (int32_t g = 0; g < groups; ++g) {
        if (count + (groups - g) <= toBeat) return count;  // cannot win any more
        const double x = groupX_[static_cast<size_t>(g)], y = groupY_[static_cast<size_t>(g)];
        const double mx = t.mapX(x, y), my = t.mapY(x, y);
        for (int32_t c = groupStart_[g]; c < groupStart_[g + 1]; ++c) {
            const double dx = mx - candX_[static_cast<size_t>(c)], dy = my - candY_[static_cast<size_t>(c)];
            if (dx * dx + dy * dy <= tolSq_) {
                ++count;
                // One close candidate is enough for the group. A template keypoint may still serve
                // several groups here, so this count can exceed the number of one-to-one inliers
                // found later.
                break;
            }
        }
    }
    return count;
}

// Pairs are chosen greedily, which favours close fits over the largest possible set. If (p0, t0)
// has residual 1, (p0, t1) has 2 and (p1, t0) has 4, the first is taken and blocks both others,
// leaving one inlier although two could be paired.
void ConsensusSearch::inliersOf(const RigidTransform& t, std::vector<CandidatePair>& out) const {
    std::vector<InlierFit>& fits = fits_;
    fits.clear();
    bool gathered = false;
#ifdef KVR_CONSENSUS_X86
    if (vector_) {
        gatherFitsAvx2(t, pairs_->size(), candProbeX_.data(), candProbeY_.data(), candX_.data(), candY_.data(),
                       tolSq_, fits);
        gathered = true;
    }
#endif
#ifdef KVR_CONSENSUS_NEON
    if (vector_) {
        const size_t done = neon::gatherFits(t, pairs_->size(), candProbeX_.data(), candProbeY_.data(),
                                             candX_.data(), candY_.data(), tolSq_, fits);
        // NEON works in twos, so at most one candidate is left over, and done is its index.
        gatherFits(t, done, pairs_->size(), candProbeX_.data(), candProbeY_.data(), candX_.data(), candY_.data(),
                   tolSq_, fits);
        gathered = true;
    }
#endif
    if (!gathered)
        gatherFits(t, 0, pairs_->size(), candProbeX_.data(), candProbeY_.data(), candX_.data(), candY_.data(),
                   tolSq_, fits);
    // Equal residuals in candidate order: the fits were gathered in that
    // order, so this is the order of a stable sort by residual.
    std::sort(fits.begin(), fits.end(), [](const InlierFit& a, const InlierFit& b) {
        return a.residual < b.residual || (!(b.residual < a.residual) && a.candidate < b.candidate);
    });
    // Closest fits first, each keypoint on either side used once.
    probeUsed_.assign(probe_->size(), 0);
    // The flags are indexed by keypoint number, hence sized by the whole feature sets; assign also
    // wipes the marks of the previous call.
    templUsed_.assign(templ_->size(), 0);
    out.clear();
    for (const InlierFit& f : fits) {
        const CandidatePair& cp = (*pairs_)[f.candidate];
        if (probeUsed_[static_cast<size_t>(cp.probe)] || templUsed_[static_cast<size_t>(cp.templ)]) continue;
        probeUsed_[static_cast<size_t>(cp.probe)] = templUsed_[static_cast<size_t>(cp.templ)] = 1;
        out.push_back(cp);
    }
}

// Fills inliers, transform and pairs only, leaving overlap and score at zero. When no proposal
// gathers at least two probe keypoints, the returned match is the default one with no inliers.
ConsensusMatch ConsensusSearch::run(const FeatureSet& templ, const FeatureSet& probe,
                                    const DescriptorCandidates& candidates, const ConsensusOptions& options,
                                    bool portable) {
    templ_ = &templ;
    probe_ = &probe;
    pairs_ = &candidates.pairs();
    tolSq_ = options.tolerance * options.tolerance;
    groupStart_.clear();
    groupX_.clear();
    groupY_.clear();
    candX_.resize(pairs_->size());
    candY_.resize(pairs_->size());
    candProbeX_.resize(pairs_->size());
    candProbeY_.resize(pairs_->size());
    for (size_t c = 0; c < pairs_->size(); ++c) {
        const CandidatePair& cp = (*pairs_)[c];
        // A new group opens whenever the probe index changes, so the candidates of one probe
        // keypoint must be adjacent in the list. Probe indices 3, 3, 5 give starts 0 and 2, then
        // the closing 3; a scattered keypoint would form several groups and be counted more than
        // once.
        if (c == 0 || cp.probe != (*pairs_)[c - 1].probe) {
            groupStart_.push_back(static_cast<int32_t>(c));
            groupX_.push_back(probe[static_cast<size_t>(cp.probe)].x);
            groupY_.push_back(probe[static_cast<size_t>(cp.probe)].y);
        }
        candX_[c] = templ[static_cast<size_t>(cp.templ)].x;
        candProbeX_[c] = probe[static_cast<size_t>(cp.probe)].x;
        candProbeY_[c] = probe[static_cast<size_t>(cp.probe)].y;
        candY_[c] = templ[static_cast<size_t>(cp.templ)].y;
    }
    // The closing entry lets each group end where the next begins. An empty candidate list leaves
    // just this 0, meaning no groups.
    groupStart_.push_back(static_cast<int32_t>(pairs_->size()));
    vector_ = false;
#ifdef KVR_CONSENSUS_X86
    // The processor must be asked at run time, since the AVX2 functions are compiled for it
    // regardless and would fault on a processor without it.
    vector_ = haveAvx2() && !portable;
#endif
#ifdef KVR_CONSENSUS_NEON
    vector_ = haveNeonFloat() && !portable;
#endif
    (void)portable;
    if (vector_) layOutSlots();

    ConsensusMatch best;
    // A negative setting is raised to zero first, because converting it to size_t would ask for an
    // enormous number of seeds.
    candidates.seeds(static_cast<size_t>(std::max(options.seeds, 0)), seeds_);
    const std::vector<CandidatePair>& seeds = seeds_;
    // Comparing cosines limits the turn in both directions without computing an angle: 45 degrees
    // becomes a least cosine of about 0.707.
    const double minCos = std::cos(options.maxRotationDeg * std::numbers::pi / 180.0);
    const double minSpanSq = options.minSpan * options.minSpan;
    int32_t bestCount = 1;  // a proposal needs at least its own two seeds
    RigidTransform bestT;
    bool found = false;
    // The seeds' positions for the vector pretest of the pairs.
    const size_t n = seeds.size();
    seedX_.resize(n);
    seedY_.resize(n);
    seedU_.resize(n);
    seedV_.resize(n);
    for (size_t i = 0; i < n; ++i) {
        seedX_[i] = probe[static_cast<size_t>(seeds[i].probe)].x;
        seedY_[i] = probe[static_cast<size_t>(seeds[i].probe)].y;
        seedU_[i] = templ[static_cast<size_t>(seeds[i].templ)].x;
        seedV_[i] = templ[static_cast<size_t>(seeds[i].templ)].y;
    }
    // Starting partners after a visits each pair of seeds once, so 40 seeds give at most 40 * 39 /
    // 2 = 780 proposals.
    for (size_t a = 0; a < seeds.size(); ++a) {
        const KeypointRecord& pa = probe[static_cast<size_t>(seeds[a].probe)];
        const KeypointRecord& ta = templ[static_cast<size_t>(seeds[a].templ)];
        bool pretested = false;
#ifdef KVR_CONSENSUS_X86
        if (vector_) {
            seedPartnersAvx2(a, n, seedX_.data(), seedY_.data(), seedU_.data(), seedV_.data(), minSpanSq,
                             options.lengthTolerance, minCos, partners_);
            pretested = true;
        }
#endif
#ifdef KVR_CONSENSUS_NEON
        if (vector_) {
            neon::seedPartners(a, n, seedX_.data(), seedY_.data(), seedU_.data(), seedV_.data(), minSpanSq,
                               options.lengthTolerance, minCos, partners_);
            pretested = true;
        }
#endif
        if (!pretested) {
            partners_.clear();
            for (size_t b = a + 1; b < n; ++b) partners_.push_back(static_cast<uint32_t>(b));
        }
        for (const uint32_t b : partners_) {
            // Two seeds on the same template keypoint define no direction there. Two on the same
            // probe keypoint have zero span and are dropped by the span or norm test below.
            if (seeds[b].templ == seeds[a].templ) continue;
            const KeypointRecord& pb = probe[static_cast<size_t>(seeds[b].probe)];
            const KeypointRecord& tb = templ[static_cast<size_t>(seeds[b].templ)];
            const double px = pb.x - pa.x, py = pb.y - pa.y, tx = tb.x - ta.x, ty = tb.y - ta.y;
            const double lpSq = px * px + py * py;
            if (lpSq < minSpanSq) continue;
            const double lp = std::sqrt(lpSq), lt = std::sqrt(tx * tx + ty * ty);
            // The extra pixel keeps short spans from being judged too strictly. For a probe
            // distance of 20 and a tolerance of 0.15 the allowance is 4, so 23.5 passes and 25
            // does not.
            if (std::fabs(lt - lp) > options.lengthTolerance * lp + 1.0) continue;
            // Dot and cross are the cosine and sine of the turn from probe to template segment,
            // scaled by both lengths. For (10, 0) and (8, 6) they are 80 and 60 with norm 100,
            // giving cosine 0.8 and sine 0.6.
            const double dot = px * tx + py * ty, cross = px * ty - py * tx;
            const double norm = lp * lt;
            // The zero test comes before the divisions below, and multiplying the limit by norm
            // keeps this test free of division.
            if (norm <= 0 || dot < minCos * norm) continue;
            RigidTransform t;
            t.cosA = dot / norm;
            t.sinA = cross / norm;
            // The shift sends the probe midpoint exactly onto the template midpoint, so a length
            // difference is shared by both ends: with distances 20 and 23, each seed misses by 1.5
            // pixels instead of one missing by 3.
            const double mpx = 0.5 * (pa.x + pb.x), mpy = 0.5 * (pa.y + pb.y);
            t.ox = 0.5 * (ta.x + tb.x) - (t.cosA * mpx - t.sinA * mpy);
            t.oy = 0.5 * (ta.y + tb.y) - (t.sinA * mpx + t.cosA * mpy);
            const int32_t n = agreeing(t, bestCount);
            // Strictly greater, so the earliest of equal proposals stays. The result thus depends
            // on the order of the seeds, which both the vector and scalar partner lists preserve.
            if (n > bestCount) {
                bestCount = n;
                bestT = t;
                found = true;
            }
        }
    }
    if (!found) return best;

    std::vector<CandidatePair> in;
    inliersOf(bestT, in);
    // Each round fits to the current inliers but gathers again from all candidates, so pairs that
    // were just outside the tolerance can join.
    for (int32_t r = 0; r < options.refinements; ++r) {
        points_.clear();
        for (const CandidatePair& cp : in) {
            const KeypointRecord& p = probe[static_cast<size_t>(cp.probe)];
            const KeypointRecord& q = templ[static_cast<size_t>(cp.templ)];
            points_.push_back({double(p.x), double(p.y), double(q.x), double(q.y)});
        }
        RigidTransform refined;
        if (!fitRigid(points_, refined)) break;
        inliersOf(refined, again_);
        // A refit that loses inliers is discarded together with its transform; an equal count is
        // accepted. From 12 inliers, 11 ends the loop and 12 carries on.
        if (again_.size() < in.size()) break;
        // The pairs and the transform are replaced together, so the result's pairs are those
        // selected under its own transform.
        in.swap(again_);
        bestT = refined;
    }
    // The size is read before the pairs are moved out below, and it is the one-to-one count, not
    // bestCount.
    best.inliers = static_cast<int32_t>(in.size());
    best.transform = bestT;
    best.pairs = std::move(in);
    return best;
}

}  // namespace kvr
