#include "matching/KeypointIndex.h"

#include <algorithm>

namespace kvr {

KeypointIndex::KeypointIndex(const FeatureSet& points, bool buildNow)
    : cloud_(&points),
      tree_(2, cloud_,
            nanoflann::KDTreeSingleIndexAdaptorParams(
                kLeafSize, buildNow ? nanoflann::KDTreeSingleIndexAdaptorFlags::None
                                    : nanoflann::KDTreeSingleIndexAdaptorFlags::SkipInitialBuildIndex)) {}

void KeypointIndex::build() { tree_.buildIndex(); }

void KeypointIndex::nearest(int16_t x, int16_t y, size_t k, std::vector<IndexDistance>& out) const {
    out.clear();
    if (k == 0) return;
    const int query[2] = {x, y};
    indices_.resize(k);
    distances_.resize(k);
    const size_t found = tree_.knnSearch(query, k, indices_.data(), distances_.data());
    out.reserve(found);
    for (size_t i = 0; i < found; ++i) out.emplace_back(indices_[i], distances_[i]);
}

void KeypointIndex::within(int16_t x, int16_t y, int radiusSq, std::vector<IndexDistance>& out) const {
    const int query[2] = {x, y};
    // nanoflann already sorts the answers by distance; the second sort with
    // the same comparator is the one merging's skip-the-nearest rule is
    // defined on (ties stay where the sorts leave them).
    tree_.radiusSearch(query, radiusSq, out, nanoflann::SearchParams());
    std::sort(out.begin(), out.end(), nanoflann::IndexDist_Sorter());
}

}  // namespace kvr
