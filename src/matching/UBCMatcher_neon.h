// The NEON (Advanced SIMD) forms of the profile-0 matcher's distance
// kernels, for 64-bit ARM and for 32-bit ARM processors that have NEON (the
// caller asks haveNeon()). Both give exactly the portable kernels' results.
#pragma once

#include <cstddef>
#include <cstdint>

#include "matching/IPMatcher.h"

namespace kvr::neon {

// descriptorDistances: descriptor a against count records.
void distances(const uint8_t* a, const KeypointRecord* records, size_t count, int32_t* out);
// The nearest probe keypoint of every template keypoint, with the portable
// selection's order of comparisons.
void nearestProbes(const FeatureSet& templ, const FeatureSet& probe, NearestProbe* out);

}  // namespace kvr::neon
