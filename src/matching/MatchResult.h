// MatchResult: the outcome of matching a probe against a finger's samples
// (which sample matched, the inlier pairs, whether the probe may be merged
// into it), filled by the matching wrappers and consumed by sample merging.
// MatchDetails reports the intermediate figures of one comparison for tools.
#pragma once

#include <cstdint>
#include <set>
#include <utility>

#include "features/FeatureSet.h"

namespace kvr {

// Orders (and identifies) pairs by the template record's position only.
struct TemplatePositionLess {
    bool operator()(const std::pair<KeypointRecord, KeypointRecord>& a,
                    const std::pair<KeypointRecord, KeypointRecord>& b) const {
        return positionLess(a.first, b.first);
    }
};

using KeypointPairSet = std::set<std::pair<KeypointRecord, KeypointRecord>, TemplatePositionLess>;

class MatchResult {
public:
    MatchResult() = default;
    virtual ~MatchResult();

    bool mergeable = false;
    int32_t templateIndex = -1;
    KeypointPairSet inliers;

    void reset();
};

struct MatchDetails {
    int32_t candidatePairs = 0;  // pairs from descriptor matching
    int32_t total = 0;           // summed size of the accepted groups
    float score = 0;
    int32_t overlap = -1;        // per cent; -1 when not measured
    bool accepted = false;
};

}  // namespace kvr
