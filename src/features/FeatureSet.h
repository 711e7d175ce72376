// KeypointRecord and FeatureSet: what every subsystem sees of feature
// extraction. A record is 153 packed little-endian bytes, the same bytes that
// templates store, so its layout is fixed. A FeatureSet (one sample) is kept
// sorted by y, then x; a finger's template is a list of samples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kvr {

inline constexpr int kDescriptorBytes = 144;

#pragma pack(push, 1)
struct KeypointRecord {
    int16_t x = 0;
    int16_t y = 0;
    int32_t count = 1;   // observations averaged into the position
    uint8_t status = 0;  // meaningful in a sample's first record only
    uint8_t descriptor[kDescriptorBytes] = {};
};
#pragma pack(pop)
static_assert(sizeof(KeypointRecord) == 153, "stored record layout");

// Sample states kept in the status byte of a sample's first record.
inline constexpr uint8_t kSampleDetected = 0;
inline constexpr uint8_t kSampleMerged = 1;
inline constexpr uint8_t kSampleExcluded = 2;

using FeatureSet = std::vector<KeypointRecord>;
using SampleList = std::vector<FeatureSet>;

// The position order of records: y first, then x, both signed.
inline bool positionLess(const KeypointRecord& a, const KeypointRecord& b) {
    return a.y < b.y || (a.y == b.y && a.x < b.x);
}
struct PositionLess {
    bool operator()(const KeypointRecord& a, const KeypointRecord& b) const { return positionLess(a, b); }
};
inline bool samePosition(const KeypointRecord& a, const KeypointRecord& b) {
    return a.x == b.x && a.y == b.y;
}

// Records at equal positions keep their order.
inline void sortByPosition(FeatureSet& set) { std::stable_sort(set.begin(), set.end(), positionLess); }

}  // namespace kvr
