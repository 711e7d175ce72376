// Constant tables of the direction map (directions, waves, rotated grid
// positions) and the rounding rules they are built with.
#include <cmath>
#include <cstdio>
#include <new>

#include "image/DirectionMap.h"

namespace kvr::dirmap {
namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

// The cast drops the fraction toward zero, so half is first added with the sign of x: 2.5 becomes
// 3 and -2.5 becomes -3. The result must fit in int32_t.
int32_t roundHalfAway(double x) {
    return static_cast<int32_t>(x < 0.0 ? x - 0.5 : x + 0.5);
}

// Rounds to the nearest multiple of 1 / kTruncScale, halves away from zero, so tiny differences in
// computed values vanish before a later rounding step could magnify them.
double truncatePrecision(double x) {
    const double scaled = x * kTruncScale;
    return (x < 0.0 ? std::trunc(scaled - 0.5) : std::trunc(scaled + 0.5)) / kTruncScale;
}

double roundSixDecimals(double x) {
    constexpr double kScale = 1000000.0;
    const double scaled = x * kScale;
    return (x < 0.0 ? std::trunc(scaled - 0.5) : std::trunc(scaled + 0.5)) / kScale;
}

const DirectionTable& directionTable() {
    // Built once, on the first call; the returned reference stays valid for the rest of the
    // program.
    static const DirectionTable table = [] {
        DirectionTable t;
        for (int32_t i = 0; i < kDirections; ++i) {
            const double angle = 2.0 * kPi * i / kDirections;
            t.cos[i] = roundSixDecimals(truncatePrecision(std::cos(angle)));
            t.sin[i] = roundSixDecimals(truncatePrecision(std::sin(angle)));
        }
        return t;
    }();
    return table;
}

const WaveTable& waveTable() {
    static const WaveTable table = [] {
        WaveTable t;
        for (int32_t k = 0; k < kWaves; ++k) {
            for (int32_t j = 0; j < kGridSize; ++j) {
                // Row k holds k + 1 full cycles over the grid. With 24 samples, k = 1 and j = 6
                // give an angle of pi.
                const double angle = 2.0 * kPi * (k + 1) * j / kGridSize;
                t.cos[k][j] = roundSixDecimals(std::cos(angle));
                t.sin[k][j] = roundSixDecimals(std::sin(angle));
            }
        }
        return t;
    }();
    return table;
}

// The direction indexes the table unchecked, so it must lie in 0 to kDirections - 1. Each grid is
// row-major, with x before y in every entry.
const std::vector<std::array<int16_t, 2>>& gridPositions(int32_t direction) {
    static const std::vector<std::vector<std::array<int16_t, 2>>> positions = [] {
        std::vector<std::vector<std::array<int16_t, 2>>> all(kDirections);
        const double centre = (kGridSize - 1) / 2.0;  // 11.5
        const double step = kPi / kDirections;        // half a turn over the directions
        for (int32_t d = 0; d < kDirections; ++d) {
            const double theta = kLibraryMapParameters.firstDirectionAngle + d * step;
            const double c = std::cos(theta);
            const double s = std::sin(theta);
            auto& grid = all[d];
            grid.resize(static_cast<size_t>(kGridSize) * kGridSize);
            for (int32_t iy = 0; iy < kGridSize; ++iy) {
                const double dy = iy - centre;
                for (int32_t ix = 0; ix < kGridSize; ++ix) {
                    const double dx = ix - centre;
                    // Rotates about the grid centre. A quarter turn takes (23, 0) to (23, 23). At
                    // 45 degrees a corner lands near -4.76 and rounds to -5, so positions can be
                    // negative.
                    const double rx = centre + dx * c - dy * s;
                    const double ry = centre + dy * c + dx * s;
                    grid[static_cast<size_t>(iy) * kGridSize + ix] = {
                        static_cast<int16_t>(roundHalfAway(truncatePrecision(rx))),
                        static_cast<int16_t>(roundHalfAway(truncatePrecision(ry)))};
                }
            }
        }
        return all;
    }();
    return positions[static_cast<size_t>(direction)];
}

int32_t initRotGrids(RotatedGrids& grids, int32_t paddedWidth, int32_t pad) {
    // A grid turned by 45 degrees reaches this far beyond its square.
    const double diagonal = std::sqrt(2.0 * kGridSize * kGridSize);
    // For a grid of 24 the diagonal is about 33.94, so the overhang of 4.97 rounds to a pad of 5.
    const int32_t leastPad = roundHalfAway(truncatePrecision((diagonal - kGridSize) / 2.0));
    if (pad < leastPad) {
        std::fputs("ERROR : init_rotgrids : Pad passed is too small\n", stderr);
        return kMapPadTooSmall;
    }
    // Set only after the pad check, so a pad that is too small leaves the caller's grids
    // untouched.
    grids.pad = pad;
    grids.gridWidth = kGridSize;
    grids.gridHeight = kGridSize;
    try {
        grids.grids.assign(kDirections, {});
    } catch (const std::exception&) {
        std::fputs("ERROR : init_rotgrids : malloc : rotgrids->grids\n", stderr);
        return kMapNoGridList;
    }
    for (int32_t d = 0; d < kDirections; ++d) {
        auto& grid = grids.grids[d];
        try {
            grid.resize(static_cast<size_t>(kGridSize) * kGridSize);
        } catch (const std::exception&) {
            // Drops the directions already filled, so a failure never leaves a partial set.
            grids.grids.clear();
            std::fputs("ERROR : init_rotgrids : malloc : rotgrids->grids[dir]\n", stderr);
            return kMapNoGrid;
        }
        const auto& positions = gridPositions(d);
        // Turns (x, y) into one offset from the grid's top left pixel. With a padded width of 100,
        // (-5, 3) becomes 295, so the offsets hold for that row width only.
        for (size_t i = 0; i < grid.size(); ++i)
            grid[i] = positions[i][1] * paddedWidth + positions[i][0];
    }
    return kMapOk;
}

}  // namespace kvr::dirmap
