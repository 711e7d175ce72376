// The nearest-neighbour list of the descriptor searches: the `count` smallest
// (distance, index) pairs offered, ascending, equal distances ordered by index
// whatever order they arrive in. The portable, AVX2 and NEON searches keep
// their lists by this one rule, so they give the same neighbours.
#pragma once

#include <cstddef>
#include <cstdint>

#include "matching/consensus/DescriptorDistanceTable.h"

namespace kvr::neighbours {

using Neighbour = DescriptorDistanceTable::Neighbour;

inline bool nearer(int32_t d, int32_t index, const Neighbour& than) {
    return d < than.distance || (d == than.distance && index < than.index);
}

// Offers (d, index) to out[0 .. n); returns the new n.
inline size_t offer(Neighbour* out, size_t n, size_t count, int32_t d, int32_t index) {
    if (n == count && !nearer(d, index, out[n - 1])) return n;
    size_t at = n < count ? n : n - 1;
    while (at > 0 && nearer(d, index, out[at - 1])) {
        out[at] = out[at - 1];
        --at;
    }
    out[at] = {d, index};
    return n < count ? n + 1 : n;
}

}  // namespace kvr::neighbours
