// Cleaning of the raw direction map: removal of directions that disagree with
// their neighbourhood, smoothing and interpolation of empty blocks.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "image/DirectionMap.h"

namespace kvr::dirmap {
namespace {

// Works in place on a row-ordered map in which a negative entry means no direction. Removal and
// smoothing both judge a block by the vector average of its up to eight neighbours, while
// interpolation looks along the four axes for the nearest directions. Removal sweeps outwards from
// the centre block in growing rings until a sweep changes nothing. Its results and those of
// smoothing are visible to the next block tested, so the visiting order affects the outcome;
// interpolation reads the old map and writes to a copy.
constexpr double kTwoPi = 2.0 * 3.14159265358979323846;

// Sides in block coordinates, all inclusive. They may lie outside the map, so each walk checks its
// fixed side and clamps its range.
struct Ring {
    int32_t left, top, right, bottom;
};

// One direction removal test; returns 1 when the block lost its direction.
int32_t testBlock(std::vector<int32_t>& map, int32_t mw, int32_t mh, int32_t x, int32_t y,
                  const DirectionMapParameters& parameters) {
    int32_t& dir = map[static_cast<size_t>(y) * mw + x];
    if (dir < 0) return 0;
    const NeighbourAverage average = averageNeighbourDirection(map, mw, mh, x, y, parameters);
    // Too few neighbours is reason enough for removal, even where they agree with the block.
    bool remove = average.validCount < parameters.minValidNeighbours;
    if (!remove && average.strength >= parameters.minDirectionStrength) {
        const int32_t gap = std::abs(average.direction - dir);
        // The numbers wrap at 24, so the shorter way round counts: 1 and 22 differ by 21, hence by
        // 3, and pass the default limit; 1 and 21 differ by 4 and do not.
        remove = std::min(gap, kDirections - gap) > parameters.maxDirectionDistance;
    }
    if (!remove) return 0;
    dir = -1;
    return 1;
}

// The four sides of a ring, walked as written: the bottom row and the left
// column reach one block further, so some blocks are tested twice.
int32_t testRing(std::vector<int32_t>& map, int32_t mw, int32_t mh, const Ring& r,
                 const DirectionMapParameters& parameters) {
    int32_t removed = 0;
    if (r.top >= 0)
        for (int32_t x = std::max(r.left, 0); x <= std::min(r.right - 1, mw - 1); ++x)
            removed += testBlock(map, mw, mh, x, r.top, parameters);
    if (r.right < mw)
        for (int32_t y = std::max(r.top, 0); y <= std::min(r.bottom - 1, mh - 1); ++y)
            removed += testBlock(map, mw, mh, r.right, y, parameters);
    if (r.bottom < mh)
        for (int32_t x = std::min(r.right, mw - 1); x >= std::max(r.left - 1, 0); --x)
            removed += testBlock(map, mw, mh, x, r.bottom, parameters);
    if (r.left >= 0)
        for (int32_t y = std::min(r.bottom, mh - 1); y >= std::max(r.top - 1, 0); --y)
            removed += testBlock(map, mw, mh, r.left, y, parameters);
    return removed;
}

// Walks from (x, y) in steps of (dx, dy); the distance to the first block with
// a direction, or 0 when a low-contrast block or the edge comes first.
int32_t findValidBlock(const std::vector<int32_t>& map, const std::vector<int32_t>& lowContrast,
                       int32_t mw, int32_t mh, int32_t x, int32_t y, int32_t dx, int32_t dy,
                       int32_t& direction) {
    // The step must not be (0, 0): only leaving the map, a low-contrast block or a direction ends
    // the walk.
    for (int32_t steps = 1;; ++steps) {
        x += dx;
        y += dy;
        if (x < 0 || x >= mw || y < 0 || y >= mh) return 0;
        const size_t i = static_cast<size_t>(y) * mw + x;
        if (lowContrast[i]) return 0;
        if (map[i] >= 0) {
            direction = map[i];
            return steps;
        }
    }
}

}  // namespace

NeighbourAverage averageNeighbourDirection(const std::vector<int32_t>& map, int32_t mw, int32_t mh,
                                           int32_t x, int32_t y, const DirectionMapParameters& parameters) {
    const DirectionTable& table = directionTable();
    NeighbourAverage result;
    double cosSum = 0.0;
    double sinSum = 0.0;
    // Row by row, top to bottom and left to right.
    for (int32_t ny = y - 1; ny <= y + 1; ++ny) {
        if (ny < 0 || ny >= mh) continue;
        for (int32_t nx = x - 1; nx <= x + 1; ++nx) {
            if (nx < 0 || nx >= mw || (nx == x && ny == y)) continue;
            const int32_t dir = map[static_cast<size_t>(ny) * mw + nx];
            // The upper bound also keeps the table lookups below in range.
            if (dir < 0 || dir >= kDirections) continue;
            cosSum += table.cos[dir];
            sinSum += table.sin[dir];
            ++result.validCount;
        }
    }
    // Leaves direction -1 and strength 0, and avoids dividing by zero.
    if (result.validCount == 0) return result;
    cosSum /= result.validCount;
    sinSum /= result.validCount;
    // Squared length of the mean unit vector: 1 when all neighbours agree, near 0 when they
    // cancel, as directions 0 and 12 do. Neighbours 23 and 1 give about 0.93 and the average
    // direction 0.
    result.strength = truncatePrecision(cosSum * cosSum + sinSum * sinSum);
    if (result.strength < parameters.minDirectionStrength) {
        result.strength = 0.0;
        // validCount stays set, because the removal test needs it even without a trusted average.
        return result;
    }
    // atan2 can return a negative angle; the added turn and fmod bring it into 0 ... 2*pi.
    const double theta = std::fmod(std::atan2(sinSum, cosSum) + kTwoPi, kTwoPi);
    const double scaled = truncatePrecision(theta / (kTwoPi / kDirections));
    // A scaled value of 23.6 rounds to 24, which the remainder turns into direction 0.
    result.direction = roundHalfAway(scaled) % kDirections;
    return result;
}

// Each removal can leave neighbours with less support, so sweeps repeat. This ends because
// directions are only ever taken away, never added.
void removeInconsistentDirections(std::vector<int32_t>& map, int32_t mw, int32_t mh,
                                  const DirectionMapParameters& parameters) {
    if (mw < 1 || mh < 1) return;
    const int32_t cx = mw / 2;
    const int32_t cy = mh / 2;
    int32_t removed = 0;
    do {
        removed = testBlock(map, mw, mh, cx, cy, parameters);
        // Goes on until all four sides are outside, so the far ends of a map that is not square
        // are reached too.
        for (Ring r{cx - 1, cy - 1, cx + 1, cy + 1}; r.left >= 0 || r.right < mw || r.top >= 0 || r.bottom < mh;
             --r.left, --r.top, ++r.right, ++r.bottom)
            removed += testRing(map, mw, mh, r, parameters);
    } while (removed > 0);
}

void smoothDirectionMap(std::vector<int32_t>& map, const std::vector<int32_t>& lowContrast, int32_t mw,
                        int32_t mh, const DirectionMapParameters& parameters) {
    for (int32_t y = 0; y < mh; ++y) {
        for (int32_t x = 0; x < mw; ++x) {
            const size_t i = static_cast<size_t>(y) * mw + x;
            if (lowContrast[i]) continue;
            const NeighbourAverage average = averageNeighbourDirection(map, mw, mh, x, y, parameters);
            // Must come before the assignment: an untrusted average has direction -1 and would
            // erase the block.
            if (average.strength < parameters.minDirectionStrength) continue;
            // An empty block needs more support than one being adjusted. With the default of 7,
            // blocks on the map edge stay empty here, having at most five neighbours.
            const int32_t needed = map[i] >= 0 ? parameters.minValidNeighbours : parameters.minSmoothNeighbours;
            if (average.validCount >= needed) map[i] = average.direction;
        }
    }
}

int32_t interpolateDirectionMap(std::vector<int32_t>& map, const std::vector<int32_t>& lowContrast,
                                int32_t mw, int32_t mh, const DirectionMapParameters& parameters) {
    std::vector<int32_t> result;
    try {
        // Separate output, so that interpolated directions never serve as sources for other
        // blocks.
        result = map;
    } catch (const std::exception&) {
        std::fputs("ERROR : interpolate_direction_map : malloc : omap\n", stderr);
        return kMapNoInterpolationCopy;
    }
    // Up, right, down, left.
    constexpr int32_t kSteps[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};
    for (int32_t y = 0; y < mh; ++y) {
        for (int32_t x = 0; x < mw; ++x) {
            const size_t i = static_cast<size_t>(y) * mw + x;
            if (lowContrast[i] || map[i] >= 0) continue;
            std::array<int32_t, 4> distance{};
            std::array<int32_t, 4> found{};
            int32_t foundCount = 0;
            int32_t totalDistance = 0;
            for (int32_t s = 0; s < 4; ++s) {
                distance[s] = findValidBlock(map, lowContrast, mw, mh, x, y, kSteps[s][0], kSteps[s][1], found[s]);
                if (distance[s] > 0) {
                    ++foundCount;
                    totalDistance += distance[s];
                }
            }
            // Two is the floor whatever the parameter says: with a single find its weight and the
            // total weight would both be 0.
            if (foundCount < parameters.minInterpolationNeighbours || foundCount < 2) continue;
            // Nearer blocks weigh more; the mean is linear in the direction
            // numbers, not circular.
            int32_t totalWeight = 0;
            // Weight is the total distance less the block's own. Direction 4 at distance 1 and
            // direction 8 at distance 3 weigh 3 and 1, giving 4 * 0.75 + 8 * 0.25 = 5.
            for (int32_t s = 0; s < 4; ++s)
                if (distance[s] > 0) totalWeight += totalDistance - distance[s];
            double mean = 0.0;
            for (int32_t s = 0; s < 4; ++s)
                if (distance[s] > 0)
                    mean += found[s] * ((totalDistance - distance[s]) / static_cast<double>(totalWeight));
            result[i] = roundHalfAway(truncatePrecision(mean));
        }
    }
    map.swap(result);
    return kMapOk;
}

}  // namespace kvr::dirmap
