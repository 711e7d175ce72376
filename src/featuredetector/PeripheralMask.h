// The mask behind the peripheral keypoint removal of the feature detectors:
// the convex hull of the records drawn as an anti-aliased outline, each row
// filled between its first and last outline pixel, the whole shrunk slightly
// about the frame centre. A record survives only on a 0 byte.
// FeatureDetector::removePeripheralKeypoints applies it; the Kvrf detector
// uses it directly to describe only the keypoints that survive.
#pragma once

#include <cstdint>
#include <vector>

#include "features/FeatureSet.h"

namespace kvr {

// width x height bytes; 255 everywhere when the hull cannot be built (fewer
// than three records).
std::vector<uint8_t> peripheralMask(const FeatureSet& records, int32_t width, int32_t height);

// Per record, 1 where isPeripheral would tell it on peripheralMask's mask:
// the same answers, with the shrink worked out only at the records.
std::vector<uint8_t> peripheralFlags(const FeatureSet& records, int32_t width, int32_t height);

// True for a record off the frame or on a non-zero mask byte.
inline bool isPeripheral(const std::vector<uint8_t>& mask, const KeypointRecord& record, int32_t width,
                         int32_t height) {
    if (record.x < 0 || record.y < 0 || record.x >= width || record.y >= height) return true;
    return mask[static_cast<size_t>(record.y) * static_cast<size_t>(width) + record.x] != 0;
}

}  // namespace kvr
