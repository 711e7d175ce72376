// AlignedSearch: the settings of a shortcut of profile 1's verification that
// spares most of the descriptor search of the comparisons that cannot win. A
// first alignment comes from the full search of every `stride`-th probe
// keypoint alone (the probe is in position order, so they spread over the
// whole touch); a comparison whose first alignment cannot reach the level's
// acceptance score of one comparison ends there with no match, every other
// one takes the exact search. So each comparison either scores as the exact
// search does or scores nothing, whatever was compared before it: no score
// rises, but a match can be lost. Each sensor model sets its own (the
// constants below, measured to lose no more than half a point of genuine
// acceptance); the tests and tools can set another, stride 0 for the exact
// search. Not reachable through the interface.
#pragma once

#include <cstdint>

namespace kvr {

struct AlignedSearchOptions {
    int32_t stride = 0;  // 0 or 1: the exact search; else every stride-th probe keypoint aligns first
    // A first alignment of n inliers is taken to reach a score of at most
    // stride * n * reach; one that cannot reach the acceptance score ends the
    // comparison with no match.
    double reach = 1.0;
    int32_t minInliers = 0;  // a first alignment with fewer inliers ends the comparison too
    bool enabled() const { return stride > 1; }
    bool operator==(const AlignedSearchOptions&) const = default;
};

// The models' settings (see docs/evaluation.md for the measurements). The
// reach of 100 never ends a comparison on its own, so the inlier floor M of
// the first alignment decides. 160x160: every third keypoint, M = 4 (at 5 it
// loses genuine matches). 96x176 keeps the exact search: every third keypoint
// with M = 5 lost genuine matches on prints it was not chosen on.
inline constexpr AlignedSearchOptions kAligned160x160{3, 100.0, 4};

}  // namespace kvr
