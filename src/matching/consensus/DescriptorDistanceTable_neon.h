// The NEON (Advanced SIMD) form of DescriptorDistanceTable's search, for
// 64-bit ARM and for 32-bit ARM processors that have NEON (the caller asks
// haveNeon()). It reads the template rows laid out for the vector kernels
// (bytes in rows of kNarrowBytes, row r being keypoint order[r]) and the
// probe's byte rows, and keeps the same neighbours as the portable search:
// the distances are exact, and a neighbour list keeps the `count` smallest
// (distance, keypoint index) whatever order they are offered in.
#pragma once

#include <cstddef>

#include "matching/consensus/DescriptorDistanceTable.h"

namespace kvr::neon {

using Neighbour = DescriptorDistanceTable::Neighbour;

// Byte rows are this long (the descriptor, then zeros).
constexpr size_t kTableRowBytes = 160;

// The `count` nearest of the nT template rows to the probe descriptor at
// probe; returns how many.
size_t tableNearest(const DescriptorRows& templ, size_t nT, const uint8_t* probe, size_t count, Neighbour* out);

// The same for each of nP probe rows into out[p * count ..], found[p] how many.
void tableNearestAll(const DescriptorRows& templ, size_t nT, const DescriptorRows& probe, size_t nP, size_t count,
                     Neighbour* out, size_t* found);

}  // namespace kvr::neon
