// NearestSearch: the nearest-probe search of descriptor matching, remembered
// across the template samples of one call. A verification compares the same
// probe with every sample of every finger, and an enrolment the same new touch
// with every earlier sample; merged samples carry the very descriptors of the
// samples they came from, so the same template descriptor meets the same
// probe many times. The search keeps, for the probe it last saw, the result of
// every template descriptor it has searched, and only searches the ones it
// has not seen. A remembered result is the one the search kernel gives for
// that descriptor and probe, so results are exactly those of a fresh search.
#pragma once

#include <cstdint>
#include <vector>

#include "features/FeatureSet.h"
#include "matching/IPMatcher.h"

namespace kvr {

class NearestSearch {
public:
    // out[a] for every template keypoint a; the probe has at least two
    // keypoints. A probe that differs from the last one in any byte starts
    // over.
    void find(const FeatureSet& templ, const FeatureSet& probe, NearestProbe* out);

    // Template descriptors searched since the probe last changed.
    size_t remembered() const { return results_.size(); }

private:
    bool sameProbe(const FeatureSet& probe) const;
    void startProbe(const FeatureSet& probe);
    // The slot of the descriptor in the table: its entry, or the empty slot
    // where it belongs.
    size_t slotOf(const uint8_t* descriptor, uint64_t hash) const;
    void grow();

    FeatureSet probe_;
    // Open addressing over entry numbers + 1 (0: empty slot).
    std::vector<uint32_t> table_;
    std::vector<uint64_t> hashes_;
    std::vector<KeypointRecord> searched_;  // entry n's descriptor, as a record
    std::vector<NearestProbe> results_;
    // Scratch of find(), kept between calls.
    FeatureSet missing_;
    std::vector<uint32_t> missingEntry_;
    std::vector<uint32_t> entries_;
    std::vector<NearestProbe> missingResult_;
};

}  // namespace kvr
