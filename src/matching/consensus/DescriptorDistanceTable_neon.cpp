/*
 * Scans all template rows for each probe descriptor and keeps the closest ones in the caller's
 * array. Both entry points hand the narrow bytes and the order array to one routine, which
 * measures four rows at a time and the remainder singly. Distances that pass the bound go to
 * offer(), which keeps the list sorted.
 */
#include "matching/consensus/DescriptorDistanceTable_neon.h"

#if defined(__aarch64__) || defined(__arm__)
#include "matching/DescriptorDistanceNeon.h"
#include "matching/consensus/NeighbourList.h"

namespace kvr::neon {
namespace {

using neighbours::nearer;
using neighbours::offer;

// One probe against every template row, four rows a pass. Distances above
// the current count-th nearest are refused before the list is touched.
KVR_NEON_TARGET size_t nearestOfProbe(const uint8_t* rows, const int32_t* order, size_t nT, const uint8_t* probe,
                                      size_t count, Neighbour* out) {
    const Held p = hold(probe);
    size_t n = 0;
    size_t r = 0;
    alignas(16) int32_t d[4];
    for (; r + 4 <= nT; r += 4) {
        const uint8_t* t = rows + r * kTableRowBytes;
        const int32x4_t four = fourDistances(p, t, t + kTableRowBytes, t + 2 * kTableRowBytes, t + 3 * kTableRowBytes);
        // Once the list is full, most blocks lie wholly above its last entry.
        if (n == count && anyLane(vcleq_s32(four, vdupq_n_s32(out[n - 1].distance))) == 0) continue;
        // The bound is tested again per lane, because each accepted entry can lower it.
        vst1q_s32(d, four);
        for (size_t k = 0; k < 4; ++k)
            if (n < count || d[k] <= out[n - 1].distance) n = offer(out, n, count, d[k], order[r + k]);
    }
    // The last nT % 4 rows: with nT = 10, rows 8 and 9.
    for (; r < nT; ++r) {
        const int32_t one = distance(p, rows + r * kTableRowBytes);
        // Equality passes because rows need not be in keypoint order, so a later row may win a tie
        // by its smaller index.
        if (n < count || one <= out[n - 1].distance) n = offer(out, n, count, one, order[r]);
    }
    return n;
}

}  // namespace

size_t tableNearest(const DescriptorRows& templ, size_t nT, const uint8_t* probe, size_t count, Neighbour* out) {
    // With count 0 the list would seem full at once and out[n - 1] would be read before the array.
    if (count == 0) return 0;
    return nearestOfProbe(templ.narrow.data(), templ.order.data(), nT, probe, count, out);
}

void tableNearestAll(const DescriptorRows& templ, size_t nT, const DescriptorRows& probe, size_t nP, size_t count,
                     Neighbour* out, size_t* found) {
    for (size_t p = 0; p < nP; ++p)
        found[p] = count == 0 ? 0
                              : nearestOfProbe(templ.narrow.data(), templ.order.data(), nT,
                                               probe.narrow.data() + p * kTableRowBytes, count, out + p * count);
}

}  // namespace kvr::neon
#endif
