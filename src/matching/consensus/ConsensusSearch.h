// ConsensusSearch: finds the rotation and translation under which most
// candidate pairs agree. Every two of the most distinctive candidate pairs
// that keep their distance (a finger hardly scales) and turn by a plausible
// angle propose a transform; the one that the most probe keypoints agree with
// is refined by least squares over its inliers, and the final inliers are
// made one-to-one on both sides. Deterministic: no random sampling. Where the
// processor has AVX2, four probe keypoints are counted per pass (two with NEON
// on 64-bit ARM), with the very operations of the portable loop, so all give
// the same alignment.
#pragma once

#include <cstdint>
#include <vector>

#include "features/FeatureSet.h"
#include "matching/consensus/DescriptorCandidates.h"
#include "matching/consensus/RigidTransform.h"

namespace kvr {

struct ConsensusOptions {
    int32_t seeds = 40;              // distinctive pairs that propose transforms (all pairs of them)
    double minSpan = 8.0;            // least probe distance between the two seeds of a proposal, pixels
    double lengthTolerance = 0.15;   // the seeds' distance may change by this fraction (plus one pixel)
    double maxRotationDeg = 45.0;    // a finger placed again turns by less
    double tolerance = 3.0;          // largest residual of an inlier, pixels
    int32_t refinements = 2;         // least-squares refits over the inliers
};

struct ConsensusMatch {
    int32_t inliers = 0;
    int32_t overlap = 0;  // probe keypoints that the transform maps inside the template's hull
    float score = 0;      // see ConsensusMatcher::compare
    RigidTransform transform;
    std::vector<CandidatePair> pairs;  // the one-to-one inliers
};

class ConsensusSearch {
public:
    // A candidate within the tolerance of a transform, and its squared residual.
    struct InlierFit {
        double residual;
        size_t candidate;
    };

    // `portable` forces the scalar count (for tests against the vector one).
    ConsensusMatch run(const FeatureSet& templ, const FeatureSet& probe, const DescriptorCandidates& candidates,
                       const ConsensusOptions& options, bool portable = false);

private:
    // Probe keypoints with a candidate that the transform maps within the
    // tolerance; stops early once `toBeat` cannot be exceeded.
    int32_t agreeing(const RigidTransform& t, int32_t toBeat) const;
    // Lays the candidates out for the vector count: slot j of group g at
    // j * paddedGroups_ + g, a missing one as NaN, which no residual meets.
    void layOutSlots();
    // The one-to-one inliers of t, closest fits first, into out.
    void inliersOf(const RigidTransform& t, std::vector<CandidatePair>& out) const;

    const FeatureSet* templ_ = nullptr;
    const FeatureSet* probe_ = nullptr;
    const std::vector<CandidatePair>* pairs_ = nullptr;
    std::vector<int32_t> groupStart_;  // first candidate of each probe keypoint that has one
    // Positions laid out for the counting loop: each group's probe keypoint,
    // each candidate's template keypoint.
    std::vector<double> groupX_, groupY_, candX_, candY_;
    std::vector<double> candProbeX_, candProbeY_;  // each candidate's probe keypoint
    double tolSq_ = 0;
    bool vector_ = false;
    size_t paddedGroups_ = 0, slots_ = 0;
    std::vector<double> padX_, padY_, slotX_, slotY_;
    // The seeds, their probe (X, Y) and template (U, V) positions, and the
    // seeds the vector pretest lets pair with the current one, ascending.
    std::vector<CandidatePair> seeds_;
    std::vector<double> seedX_, seedY_, seedU_, seedV_;
    std::vector<uint32_t> partners_;
    // Scratch of the refinement, kept between calls.
    std::vector<CandidatePair> again_;
    std::vector<PointPair> points_;
    // Scratch of inliersOf(), kept between calls.
    mutable std::vector<InlierFit> fits_;
    mutable std::vector<char> probeUsed_, templUsed_;
};

}  // namespace kvr
