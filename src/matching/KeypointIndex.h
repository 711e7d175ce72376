// KeypointIndex: a two-dimensional k-d tree (nanoflann, leaf size 10, squared
// Euclidean distance in 32-bit integers) over the positions of one keypoint
// list. The local consistency check asks it for the nearest keypoints around a
// matched keypoint; sample merging asks which keypoints lie within a radius.
// The index is built on construction; after the list changes the caller calls
// build() again before searching.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <nanoflann.hpp>

#include "features/FeatureSet.h"
#include "matching/IPCloud.h"

namespace kvr {

using KeypointCloud = IPCloud<short, int>;
using KeypointTree =
    nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<int, KeypointCloud, int>, KeypointCloud, 2>;

// One answer of a query: the record's index in the list and its squared
// distance from the query position.
using IndexDistance = std::pair<uint32_t, int>;

class KeypointIndex {
public:
    static constexpr size_t kLeafSize = 10;

    // `buildNow` false leaves the index unbuilt (a search on a non-empty list
    // then raises nanoflann's "called before building the index" error).
    explicit KeypointIndex(const FeatureSet& points, bool buildNow = true);
    virtual ~KeypointIndex() = default;
    KeypointIndex(const KeypointIndex&) = delete;
    KeypointIndex& operator=(const KeypointIndex&) = delete;

    // Rebuilds over the list's current contents.
    void build();

    // Up to k entries, ascending in squared distance; entries at equal
    // distance in the order the tree search found them.
    void nearest(int16_t x, int16_t y, size_t k, std::vector<IndexDistance>& out) const;
    // Every entry with squared distance strictly below radiusSq, ascending.
    void within(int16_t x, int16_t y, int radiusSq, std::vector<IndexDistance>& out) const;

private:
    KeypointCloud cloud_;
    KeypointTree tree_;
    // Scratch of nearest(), kept to avoid an allocation per query.
    mutable std::vector<uint32_t> indices_;
    mutable std::vector<int> distances_;
};

}  // namespace kvr
