// DescriptorDistanceTable: the nearest template keypoints of each probe
// keypoint by squared descriptor distance (the sum over the 144 bytes of the
// squared differences), the inner loop of the consensus matcher. Each
// descriptor is widened once per comparison instead of once per pair, eight
// template keypoints are served per pass where the processor has AVX2, and a
// pass whose eight distances all lie beyond the current nearest ones costs one
// comparison. The object is reused between comparisons, so its storage is
// allocated once, and a probe equal in every byte to the last one is not
// widened again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "features/FeatureSet.h"

namespace kvr {

class DescriptorDistanceTable {
public:
    // `portable` forces the scalar computation (for tests against the
    // vector one).
    void prepare(const FeatureSet& templ, const FeatureSet& probe, bool portable = false);
    struct Neighbour {
        int32_t distance;
        int32_t index;
    };
    // The `count` nearest template keypoints of probe keypoint p into out,
    // ascending by distance, equal distances by index; returns how many (fewer
    // only when the template is smaller).
    size_t nearest(size_t p, size_t count, Neighbour* out) const;
    // The same for every probe keypoint p at once into out[p * count ..],
    // with found[p] how many: eight template keypoints are held while all
    // probe keypoints pass them, so the template is read once, not once per
    // probe keypoint.
    void nearestAll(size_t count, Neighbour* out, size_t* found) const;

private:
    const FeatureSet* templ_ = nullptr;
    const FeatureSet* probe_ = nullptr;
    bool vector_ = false;
    size_t padded_ = 0;
    std::vector<int16_t> wideTempl_, wideProbe_;
    std::vector<int32_t> lengthTempl_, lengthProbe_;
    FeatureSet keptProbe_;  // the probe that wideProbe_ holds
};

}  // namespace kvr
