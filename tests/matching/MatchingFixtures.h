// Small fixtures of keypoint records for the matching tests: records at given
// positions, descriptors that are unique per code (so an exact copy is the
// only close match), descriptors at chosen distances from the zero
// descriptor, and a matcher with a given security level.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "features/FeatureSet.h"
#include "matching/IPMatcher.h"
#include "sensor/SecuritySettings.h"
#include "sensor/SensorRegistry.h"

namespace kvrtest {

inline kvr::KeypointRecord at(int x, int y, int count = 1) {
    kvr::KeypointRecord r;
    r.x = static_cast<int16_t>(x);
    r.y = static_cast<int16_t>(y);
    r.count = count;
    return r;
}

// A descriptor that differs from every other code's (distance at least 1,
// mostly far more).
inline void setCode(kvr::KeypointRecord& r, int code) {
    std::fill(std::begin(r.descriptor), std::end(r.descriptor), uint8_t{0});
    r.descriptor[code % kvr::kDescriptorBytes] = static_cast<uint8_t>(100 + (code / kvr::kDescriptorBytes) * 10);
    r.descriptor[(code * 7 + 3) % kvr::kDescriptorBytes] = 200;
}

inline kvr::KeypointRecord coded(int x, int y, int code, int count = 1) {
    kvr::KeypointRecord r = at(x, y, count);
    setCode(r, code);
    return r;
}

// Writes bytes [first, first + room) so that their squared length is exactly
// `squared` (greedy sum of squares); returns false if the room is too small.
inline bool writeSquaredLength(kvr::KeypointRecord& r, int first, int room, int64_t squared) {
    for (int i = first; i < first + room && squared > 0; ++i) {
        int64_t v = static_cast<int64_t>(std::sqrt(static_cast<double>(squared)));
        while (v * v > squared) --v;
        while ((v + 1) * (v + 1) <= squared) ++v;
        if (v > 255) v = 255;
        r.descriptor[i] = static_cast<uint8_t>(v);
        squared -= v * v;
    }
    return squared == 0;
}

// A matcher made the way the flows make it, at a security level.
inline std::unique_ptr<kvr::UBCMatcher> matcherAtLevel(int level) {
    std::unique_ptr<kvr::SensorContext> context(kvr::createContext("vq20c"));
    if (!context) return nullptr;
    kvr::applySecurityLevel(*context, level);
    return kvr::createMatcher(*context);
}

}  // namespace kvrtest
