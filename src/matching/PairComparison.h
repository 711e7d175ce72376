// One 1:1 comparison of two touches as evaluation needs it: a continuous
// similarity score and the verdict the library would give, tied by one
// rule: accepted exactly when score >= threshold.
//   When a consistent group was scored, the score is the decision's match
//   score (accepted group size over itself plus the leftover probe
//   keypoints inside the groups' hulls) and the threshold is the context's
//   acceptScore, which the security level sets.
//   When matching stopped before scoring (too few candidate pairs, no
//   accepted group), the verdict is a refusal at every level; the score then
//   grades the candidate pairs found, p / (p + 10) scaled into [0, 0.1), so
//   that a DET curve can rank those comparisons too. Every threshold lies
//   above 0.1.
// The level also changes detection and the geometric tolerance, so the
// features compared must come from a context at the same level
// (touchFeatures below).
// Under the consensus profile (matching profile 1) the score is the
// consensus matcher's (inliers weighted by their share of the overlap, 0 and
// up) and the threshold that of the context's model and level; detection is
// that profile's at every level.
#pragma once

#include <cstdint>
#include <memory>

#include "features/FeatureSet.h"

namespace kvr {

class ConsensusMatcher;
class SensorContext;
class UBCMatcher;

struct PairComparison {
    float score = 0;          // 0..1 under profile 0, see above
    float threshold = 0;      // accepted when score >= threshold
    bool accepted = false;    // the decision of the verification flow
    int32_t candidatePairs = 0;
    int32_t groupTotal = 0;   // summed size of the accepted groups
};

// The features the enrolment and verification flows see in a capture of one
// frame: attached, conditioned as the model does, detected. 0 or an error.
int32_t touchFeatures(SensorContext& context, const uint8_t* capture, int32_t size, FeatureSet& out);

// Compares template touches with probe touches the way the context's
// verification would. Made once per context and reused for many pairs; the
// context's settings are copied on construction.
class PairComparer {
public:
    explicit PairComparer(const SensorContext& context);
    ~PairComparer();
    PairComparer(const PairComparer&) = delete;
    PairComparer& operator=(const PairComparer&) = delete;

    PairComparison compare(const FeatureSet& templ, const FeatureSet& probe) const;
    // The least score accepted.
    float threshold() const;

private:
    std::unique_ptr<UBCMatcher> matcher_;
    std::unique_ptr<ConsensusMatcher> consensus_;  // profile 1 only
};

}  // namespace kvr
