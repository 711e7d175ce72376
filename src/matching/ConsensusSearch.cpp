/*
 * Finds the rotation and shift that bring the most probe keypoints onto template keypoints. Two
 * seed pairs at a time propose a transform, agreeing() scores it over all candidates, and the best
 * proposal goes to inliersOf(), which picks one-to-one pairs for repeated refitting. run() first
 * stores pointers to its arguments, the squared limits and the group starts, and both helpers read
 * them. They therefore need that setup and the caller's objects still alive, and one object cannot
 * serve two runs at once.
 */
#include "matching/ConsensusSearch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kvr {

// Counts probe keypoints with at least one candidate that fits, however many of their candidates
// do. Two probe keypoints may count through the same template keypoint, so the result can exceed
// the size of inliersOf(). A result not above toBeat may be a partial count and is good only for
// that comparison.
int32_t ConsensusSearch::agreeing(const RigidTransform& t, double cx, double cy, int32_t toBeat) const {
    const std::vector<CandidatePair>& pairs = *pairs_;
    const int32_t groups = static_cast<int32_t>(groupStart_.size()) - 1;
    int32_t count = 0;
    for (int32_t g = 0; g < groups; ++g) {
        // With 10 groups, toBeat 6 and count 2, group 5 is still tried (2 + 5 = 7), but at group 6
        // the best possible is 2 + 4 = 6, which only ties.
        if (count + (groups - g) <= toBeat) return count;  // cannot win any more
        const KeypointRecord& p = (*probe_)[static_cast<size_t>(pairs[static_cast<size_t>(groupStart_[g])].probe)];
        const double mx = t.mapX(p.x, p.y), my = t.mapY(p.x, p.y);
        for (int32_t c = groupStart_[g]; c < groupStart_[g + 1]; ++c) {
            const KeypointRecord& q = (*templ_)[static_cast<size_t>(pairs[static_cast<size_t>(c)].templ)];
            if (within(mx, my, q, cx, cy)) {
                ++count;
                break;
            }
        }
    }
    return count;
}

// Chooses pairs greedily by residual, so a keypoint with several fitting candidates gets the
// closest one still free. The closest fit of all is always taken, hence the result is empty only
// when nothing fits.
std::vector<CandidatePair> ConsensusSearch::inliersOf(const RigidTransform& t, double cx, double cy) const {
    struct Fit {
        double residual;
        size_t candidate;
    };
    std::vector<Fit> fits;
    for (size_t c = 0; c < pairs_->size(); ++c) {
        const CandidatePair& cp = (*pairs_)[c];
        const KeypointRecord& p = (*probe_)[static_cast<size_t>(cp.probe)];
        const KeypointRecord& q = (*templ_)[static_cast<size_t>(cp.templ)];
        const double mx = t.mapX(p.x, p.y), my = t.mapY(p.x, p.y);
        const double dx = mx - q.x, dy = my - q.y;
        if (within(mx, my, q, cx, cy)) fits.push_back({dx * dx + dy * dy, c});
    }
    // Stable, so equal residuals keep candidate order and the greedy choice is reproducible.
    std::stable_sort(fits.begin(), fits.end(), [](const Fit& a, const Fit& b) { return a.residual < b.residual; });
    // Closest fits first, each keypoint on either side used once.
    std::vector<char> probeUsed(probe_->size(), 0), templUsed(templ_->size(), 0);
    std::vector<CandidatePair> out;
    for (const Fit& f : fits) {
        const CandidatePair& cp = (*pairs_)[f.candidate];
        if (probeUsed[static_cast<size_t>(cp.probe)] || templUsed[static_cast<size_t>(cp.templ)]) continue;
        // Keeps accepted probe keypoints apart, so that a tight cluster does not count as many
        // inliers. A pair dropped here leaves its template keypoint free for a later candidate.
        if (sepSq_ > 0) {
            const KeypointRecord& p = (*probe_)[static_cast<size_t>(cp.probe)];
            bool near = false;
            for (const CandidatePair& o : out) {
                const KeypointRecord& q = (*probe_)[static_cast<size_t>(o.probe)];
                const double dx = p.x - q.x, dy = p.y - q.y;
                if (dx * dx + dy * dy < sepSq_) near = true;
            }
            if (near) continue;
        }
        probeUsed[static_cast<size_t>(cp.probe)] = templUsed[static_cast<size_t>(cp.templ)] = 1;
        out.push_back(cp);
    }
    return out;
}

ConsensusMatch ConsensusSearch::run(const FeatureSet& templ, const FeatureSet& probe,
                                    const DescriptorCandidates& candidates, const ConsensusOptions& options) {
    templ_ = &templ;
    probe_ = &probe;
    pairs_ = &candidates.pairs();
    tol_ = options.tolerance;
    tolSq_ = options.tolerance * options.tolerance;
    growth_ = options.toleranceGrowth;
    sepSq_ = options.minSeparation * options.minSeparation;
    // Candidates of one probe keypoint must be adjacent, as find() leaves them. Probes 0, 0, 2
    // give starts 0, 2 and the end mark 3; no candidates give just the end mark, hence zero
    // groups.
    groupStart_.clear();
    for (size_t c = 0; c < pairs_->size(); ++c)
        if (c == 0 || (*pairs_)[c].probe != (*pairs_)[c - 1].probe) groupStart_.push_back(static_cast<int32_t>(c));
    groupStart_.push_back(static_cast<int32_t>(pairs_->size()));

    ConsensusMatch best;
    const std::vector<CandidatePair> seeds = candidates.seeds(static_cast<size_t>(std::max(options.seeds, 0)));
    const double minCos = std::cos(options.maxRotationDeg * std::numbers::pi / 180.0);
    const double minSpanSq = options.minSpan * options.minSpan;
    int32_t bestCount = 1;  // a proposal needs at least its own two seeds
    RigidTransform bestT;
    double bestCx = 0, bestCy = 0;
    bool found = false;
    for (size_t a = 0; a < seeds.size(); ++a) {
        const KeypointRecord& pa = probe[static_cast<size_t>(seeds[a].probe)];
        const KeypointRecord& ta = templ[static_cast<size_t>(seeds[a].templ)];
        for (size_t b = a + 1; b < seeds.size(); ++b) {
            if (seeds[b].templ == seeds[a].templ) continue;
            const KeypointRecord& pb = probe[static_cast<size_t>(seeds[b].probe)];
            const KeypointRecord& tb = templ[static_cast<size_t>(seeds[b].templ)];
            const double px = pb.x - pa.x, py = pb.y - pa.y, tx = tb.x - ta.x, ty = tb.y - ta.y;
            const double lpSq = px * px + py * py;
            // Over a short span, small position errors turn into large rotation errors.
            if (lpSq < minSpanSq) continue;
            const double lp = std::sqrt(lpSq), lt = std::sqrt(tx * tx + ty * ty);
            // A rigid map keeps lengths. With a tolerance of 0.1 and a probe span of 50, template
            // spans from 44 to 56 pass.
            if (std::fabs(lt - lp) > options.lengthTolerance * lp + 1.0) continue;
            const double dot = px * tx + py * ty, cross = px * ty - py * tx;
            const double norm = lp * lt;
            // The dot product is norm times the cosine of the rotation, so this limits turns in
            // both directions without an arc cosine. The norm test also guards the divisions
            // below.
            if (norm <= 0 || dot < minCos * norm) continue;
            RigidTransform t;
            t.cosA = dot / norm;
            t.sinA = cross / norm;
            const double mpx = 0.5 * (pa.x + pb.x), mpy = 0.5 * (pa.y + pb.y);
            // Maps the midpoint of the probe seeds onto that of the template seeds, which shares a
            // length difference equally: spans 50 and 52 leave each seed 1 off.
            t.ox = 0.5 * (ta.x + tb.x) - (t.cosA * mpx - t.sinA * mpy);
            t.oy = 0.5 * (ta.y + tb.y) - (t.sinA * mpx + t.cosA * mpy);
            const double cx = 0.5 * (ta.x + tb.x), cy = 0.5 * (ta.y + tb.y);
            const int32_t n = agreeing(t, cx, cy, bestCount);
            // Ties keep the earlier proposal, which came from seeds ranked earlier.
            if (n > bestCount) {
                bestCount = n;
                bestT = t;
                bestCx = cx;
                bestCy = cy;
                found = true;
            }
        }
    }
    if (!found) return best;

    std::vector<CandidatePair> in = inliersOf(bestT, bestCx, bestCy);
    for (int32_t r = 0; r < options.refinements; ++r) {
        std::vector<PointPair> pts;
        pts.reserve(in.size());
        double cx = 0, cy = 0;
        for (const CandidatePair& cp : in) {
            const KeypointRecord& p = probe[static_cast<size_t>(cp.probe)];
            const KeypointRecord& q = templ[static_cast<size_t>(cp.templ)];
            pts.push_back({double(p.x), double(p.y), double(q.x), double(q.y)});
            cx += q.x;
            cy += q.y;
        }
        // The list cannot be empty: the winning proposal had at least two agreeing keypoints, of
        // which inliersOf() keeps one or more, and a smaller list is rejected below.
        cx /= static_cast<double>(in.size());
        cy /= static_cast<double>(in.size());
        RigidTransform refined;
        if (!fitRigid(pts, refined)) break;
        std::vector<CandidatePair> again = inliersOf(refined, cx, cy);
        // An equal count is accepted, since the refitted transform may still improve in the next
        // round.
        if (again.size() < in.size()) break;
        in = std::move(again);
        // Replaced together with the pair list, so the returned transform is the one that selected
        // the returned pairs.
        bestT = refined;
    }
    best.inliers = static_cast<int32_t>(in.size());
    best.transform = bestT;
    best.pairs = std::move(in);
    return best;
}

}  // namespace kvr
