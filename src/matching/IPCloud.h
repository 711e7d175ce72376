// IPCloud: presents a keypoint list as a point cloud for nanoflann's k-d tree.
// Point i is record i's (x, y). The cloud does not own the list; the list must
// outlive the cloud and every index built on it. Used by KeypointIndex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "features/FeatureSet.h"

namespace kvr {

template <class Coordinate, class Distance>
class IPCloud {
public:
    using CoordinateType = Coordinate;
    using DistanceType = Distance;

    explicit IPCloud(const FeatureSet* points) : points_(points) {}
    virtual ~IPCloud() = default;

    const FeatureSet* points() const { return points_; }

    // The interface nanoflann's adaptor expects.
    size_t kdtree_get_point_count() const { return points_->size(); }
    Coordinate kdtree_get_pt(size_t index, size_t dim) const {
        const KeypointRecord& record = (*points_)[index];
        return static_cast<Coordinate>(dim == 0 ? record.x : record.y);
    }
    // No precomputed bounding box: the index computes its own.
    template <class BoundingBox>
    bool kdtree_get_bbox(BoundingBox&) const {
        return false;
    }

private:
    const FeatureSet* points_;
};

}  // namespace kvr
