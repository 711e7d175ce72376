// ConvexHull: the convex hull of keypoint positions (monotone chain on the
// (y, x) order), with its shoelace area and a point-in-hull test. Used by the
// peripheral keypoint removal, by the overlap and coverage measures and by the
// geometric checks of matching. Integer arithmetic throughout.
//
// The bounding box covers every point of every build made on the object and
// is never reset: matching rebuilds one hull for several groups, which only
// widens this pre-filter of contains().
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "features/FeatureSet.h"

namespace kvr {

class ConvexHull {
public:
    ConvexHull() = default;
    virtual ~ConvexHull() = default;

    // False (and nothing changed) for fewer than three records.
    bool build(const FeatureSet& points);
    // Builds from the first (template) or second (probe) record of each pair,
    // in the container's order. Pairs are std::pair-like.
    template <class PairRange>
    bool buildFromPairs(const PairRange& pairs, bool useSecond) {
        if (pairs.size() < 3) return false;
        FeatureSet points;
        points.reserve(pairs.size());
        for (const auto& pair : pairs) points.push_back(useSecond ? pair.second : pair.first);
        return buildSorted(points);
    }

    // Closed outline: the last vertex repeats the first.
    const FeatureSet& vertices() const { return vertices_; }
    int32_t area() const;
    // 0 outside, 1 inside, 2 on a vertex.
    int32_t contains(const KeypointRecord& point) const { return contains(point.x, point.y); }
    int32_t contains(int32_t px, int32_t py) const;

    int32_t minX = std::numeric_limits<int32_t>::max();
    int32_t minY = std::numeric_limits<int32_t>::max();
    int32_t maxX = std::numeric_limits<int32_t>::min();
    int32_t maxY = std::numeric_limits<int32_t>::min();

private:
    bool buildSorted(const FeatureSet& points);
    struct Position {
        int32_t x, y;
        uint32_t index;  // of the record
    };
    FeatureSet vertices_;
    std::vector<Position> order_, chain_;  // scratch of the build
};

}  // namespace kvr
