// Per-block analysis of the direction map: the contrast test, the DFT powers
// over the rotated grids and the tests that turn the powers into a direction.
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "image/DirectionMap.h"

namespace kvr::dirmap {
namespace {

constexpr int32_t kSixBitLevels = 64;
// Keeps the normalisation of a powerless window away from a division by zero.
constexpr double kMinPowerSum = 10.0;

}  // namespace

int32_t lowContrastBlock(const uint8_t* window, int32_t stride, int32_t size,
                         const DirectionMapParameters& parameters) {
    const int32_t pixels = size * size;
    const int32_t threshold =
        roundHalfAway(truncatePrecision((parameters.contrastPercentile / 100.0) * (pixels - 1)));

    // Four partial histograms, so that runs of equal pixels do not queue on
    // one counter.
    constexpr int32_t kPartials = 4;
    std::array<std::array<int32_t, kSixBitLevels>, kPartials> partial{};
    for (int32_t y = 0; y < size; ++y) {
        const uint8_t* row = window + static_cast<std::ptrdiff_t>(y) * stride;
        int32_t x = 0;
        for (; x + kPartials <= size; x += kPartials)
            for (int32_t k = 0; k < kPartials; ++k) ++partial[k][row[x + k] & (kSixBitLevels - 1)];
        for (; x < size; ++x) ++partial[0][row[x] & (kSixBitLevels - 1)];
    }
    std::array<int32_t, kSixBitLevels> histogram{};
    for (int32_t v = 0; v < kSixBitLevels; ++v)
        histogram[v] = partial[0][v] + partial[1][v] + partial[2][v] + partial[3][v];

    int32_t low = -1;
    for (int32_t v = 0, count = 0; v < kSixBitLevels; ++v) {
        count += histogram[v];
        if (count >= threshold) {
            low = v;
            break;
        }
    }
    if (low < 0) {
        std::fputs("ERROR : low_contrast_block : min percentile pixel not found\n", stderr);
        return kMapNoLowPercentile;
    }
    int32_t high = -1;
    for (int32_t v = kSixBitLevels - 1, count = 0; v >= 0; --v) {
        count += histogram[v];
        if (count >= threshold) {
            high = v;
            break;
        }
    }
    if (high < 0) {
        std::fputs("ERROR : low_contrast_block : max percentile pixel not found\n", stderr);
        return kMapNoHighPercentile;
    }
    return high - low < parameters.minContrastSpread ? 1 : 0;
}

void gridRowSums(const uint8_t* window, const RotatedGrids& grids, GridRowSums& sums) {
    for (int32_t d = 0; d < kDirections; ++d) {
        const int32_t* grid = grids.grids[d].data();
        for (int32_t iy = 0; iy < kGridSize; ++iy) {
            int32_t sum = 0;
            const int32_t* row = grid + iy * kGridSize;
            for (int32_t ix = 0; ix < kGridSize; ++ix) sum += window[row[ix]];
            sums[d][iy] = sum;
        }
    }
}

namespace {

// sum(d, j): row sum j of direction d.
template <class RowSum>
void powersOfRowSums(const RowSum& sum, DirectionPowers& powers) {
    // Cosine and sine parts of the four waves side by side, per j.
    struct alignas(16) WaveRow {
        std::array<double, 2 * kWaves> part;
    };
    static const std::array<WaveRow, kGridSize> table = [] {
        std::array<WaveRow, kGridSize> t{};
        const WaveTable& waves = waveTable();
        for (int32_t j = 0; j < kGridSize; ++j)
            for (int32_t k = 0; k < kWaves; ++k) {
                t[j].part[k] = waves.cos[k][j];
                t[j].part[kWaves + k] = waves.sin[k][j];
            }
        return t;
    }();
    // Two directions at a time keep enough independent sums in flight; each
    // sum still runs over j ascending on its own.
    using Pair = double __attribute__((vector_size(16)));
    constexpr int32_t kPairs = kWaves;  // eight parts as four pairs
    for (int32_t d = 0; d < kDirections; d += 2) {
        Pair a[kPairs] = {};
        Pair b[kPairs] = {};
        for (int32_t j = 0; j < kGridSize; ++j) {
            const double ra = sum(d, j);
            const double rb = sum(d + 1, j);
            const Pair va = {ra, ra};
            const Pair vb = {rb, rb};
            for (int32_t m = 0; m < kPairs; ++m) {
                Pair w;
                __builtin_memcpy(&w, &table[j].part[2 * m], sizeof w);
                a[m] += va * w;
                b[m] += vb * w;
            }
        }
        const Pair* parts[2] = {a, b};
        for (int32_t e = 0; e < 2; ++e) {
            const Pair* p = parts[e];
            // part m holds cos of waves 2m, 2m + 1 for m < 2 and their sines for m >= 2.
            for (int32_t k = 0; k < kWaves; ++k) {
                const double c = p[k / 2][k % 2];
                const double s = p[2 + k / 2][k % 2];
                powers[k][d + e] = c * c + s * s;
            }
        }
    }
}

}  // namespace

void rowSumPowers(const GridRowSums& sums, DirectionPowers& powers) {
    powersOfRowSums([&](int32_t d, int32_t j) { return sums[d][j]; }, powers);
}

void laneRowSumPowers(const LaneRowSums& sums, int32_t lane, DirectionPowers& powers) {
    powersOfRowSums([&](int32_t d, int32_t j) { return sums[d][j][lane]; }, powers);
}

void dftDirPowers(const uint8_t* window, const RotatedGrids& grids, DirectionPowers& powers) {
    GridRowSums sums;
    gridRowSums(window, grids, sums);
    rowSumPowers(sums, powers);
}

bool buildLaneImage(const std::vector<uint8_t>& padded, const RotatedGrids& grids, LaneImage& image) {
    const size_t n = padded.size();
    try {
        image.entries.resize(n);
        image.gridBytes.resize(static_cast<size_t>(kDirections) * kGridSize * kGridSize);
    } catch (const std::exception&) {
        return false;
    }
    for (int32_t d = 0; d < kDirections; ++d)
        for (int32_t i = 0; i < kGridSize * kGridSize; ++i)
            image.gridBytes[static_cast<size_t>(d) * kGridSize * kGridSize + i] =
                grids.grids[d][i] * static_cast<int32_t>(sizeof(LaneVector));

    // Entry i is entry i + 8 moved up one lane, with pixel i put in lane 0.
    // Lane-wise copies rather than a compiler-specific shuffle, so that every
    // compiler builds it; the compilers turn the loop into one lane shift.
    const LaneVector zero{};
    for (size_t i = n; i-- > 0;) {
        const LaneVector& next = i + kLaneStep < n ? image.entries[i + kLaneStep] : zero;
        LaneVector v{};
        for (int32_t lane = kLanes - 1; lane > 0; --lane) v[lane] = next[lane - 1];
        v[0] = padded[i];
        image.entries[i] = v;
    }
    return true;
}

namespace {

constexpr int32_t kQuarterTurn = kDirections / 2;

// Whether the grid of direction d + 12 (a quarter turn further) samples the
// pixels of the grid of d transposed: its row iy is column 23 - iy of grid d.
// Then one pass over grid d yields the row sums of both.
bool quarterTurnsAreTransposes() {
    static const bool holds = [] {
        for (int32_t d = 0; d < kQuarterTurn; ++d) {
            const auto& a = gridPositions(d);
            const auto& b = gridPositions(d + kQuarterTurn);
            for (int32_t iy = 0; iy < kGridSize; ++iy)
                for (int32_t ix = 0; ix < kGridSize; ++ix)
                    if (b[iy * kGridSize + ix] != a[ix * kGridSize + kGridSize - 1 - iy]) return false;
        }
        return true;
    }();
    return holds;
}

inline LaneVector loadLanes(const char* base, int32_t byteOffset) {
    LaneVector v;
    __builtin_memcpy(&v, base + byteOffset, sizeof v);
    return v;
}

// Row and column sums of one grid, in two halves of twelve columns so that
// the column sums stay in registers. 24 six-bit values per lane stay far
// below 65536.
void rowAndColumnSums(const char* base, const int32_t* offsets, LaneVector* rows, LaneVector* columns) {
    constexpr int32_t kHalf = kGridSize / 2;
    for (int32_t half = 0; half < 2; ++half) {
        LaneVector column[kHalf] = {};
        const int32_t* cell = offsets + half * kHalf;
        for (int32_t iy = 0; iy < kGridSize; ++iy, cell += kGridSize) {
            LaneVector row{};
#pragma GCC unroll 12
            for (int32_t ix = 0; ix < kHalf; ++ix) {
                const LaneVector v = loadLanes(base, cell[ix]);
                row += v;
                column[ix] += v;
            }
            rows[iy] = half == 0 ? row : rows[iy] + row;
        }
        for (int32_t ix = 0; ix < kHalf; ++ix) columns[half * kHalf + ix] = column[ix];
    }
}

}  // namespace

void laneRowSums(const LaneImage& image, int32_t origin, LaneRowSums& sums) {
    const char* base = reinterpret_cast<const char*>(image.entries.data() + origin);
    constexpr int32_t kCells = kGridSize * kGridSize;
    if (quarterTurnsAreTransposes()) {
        for (int32_t d = 0; d < kQuarterTurn; ++d) {
            LaneVector columns[kGridSize];
            rowAndColumnSums(base, image.gridBytes.data() + d * kCells, sums[d].data(), columns);
            for (int32_t i = 0; i < kGridSize; ++i) sums[d + kQuarterTurn][kGridSize - 1 - i] = columns[i];
        }
        return;
    }
    const int32_t* offsets = image.gridBytes.data();
    for (int32_t d = 0; d < kDirections; ++d) {
        for (int32_t iy = 0; iy < kGridSize; ++iy, offsets += kGridSize) {
            LaneVector sum{};
#pragma GCC unroll 24
            for (int32_t ix = 0; ix < kGridSize; ++ix) sum += loadLanes(base, offsets[ix]);
            sums[d][iy] = sum;
        }
    }
}

PowerStats powerStats(const DirectionPowers& powers, int32_t waveCount) {
    PowerStats stats;
    const int32_t statCount = std::clamp(waveCount - 1, 0, kStatWaves);
    std::array<double, kStatWaves> rank{};
    for (int32_t i = 0; i < statCount; ++i) {
        const auto& power = powers[i + 1];
        double powmax = power[0];
        int32_t powmaxDir = 0;
        double sum = power[0];
        for (int32_t d = 1; d < kDirections; ++d) {
            sum += power[d];
            if (power[d] > powmax) {
                powmax = power[d];
                powmaxDir = d;
            }
        }
        stats.powmax[i] = powmax;
        stats.powmaxDir[i] = powmaxDir;
        stats.pownorm[i] = powmax / (std::max(sum, kMinPowerSum) / kDirections);
        stats.order[i] = i;
        rank[i] = stats.powmax[i] * stats.pownorm[i];
    }
    // sort_dft_waves: bubble sort, descending, swapping only on strictly
    // greater values so that ties keep wave order.
    for (int32_t n = statCount; n > 1; --n) {
        bool swapped = false;
        for (int32_t i = 1; i < n; ++i) {
            if (rank[i - 1] < rank[i]) {
                std::swap(rank[i - 1], rank[i]);
                std::swap(stats.order[i - 1], stats.order[i]);
                swapped = true;
            }
        }
        if (!swapped) break;
    }
    return stats;
}

int32_t primaryDirTest(const DirectionPowers& powers, const PowerStats& stats, int32_t statCount,
                       const DirectionMapParameters& parameters) {
    for (int32_t w = 0; w < statCount; ++w) {
        const int32_t i = stats.order[w];
        if (stats.powmax[i] > parameters.minPeakPower && stats.pownorm[i] > parameters.minNormPower &&
            powers[0][stats.powmaxDir[i]] <= parameters.maxFirstWavePower)
            return stats.powmaxDir[i];
    }
    return -1;
}

int32_t forkTest(const DirectionPowers& powers, const PowerStats& stats,
                 const DirectionMapParameters& parameters) {
    const int32_t best = stats.order[0];
    const int32_t dir = stats.powmaxDir[best];
    // The double product, not a rounded literal.
    const double forkNormMin = parameters.forkNormFraction * parameters.minNormPower;
    if (!(stats.powmax[best] > parameters.minPeakPower && stats.pownorm[best] >= forkNormMin &&
          powers[0][dir] <= parameters.maxFirstWavePower))
        return -1;
    const double threshold = stats.powmax[best] * parameters.forkPeakFraction;
    const int32_t step = parameters.forkStep % kDirections;
    const int32_t left = (dir - step + kDirections) % kDirections;
    const int32_t right = (dir + step + kDirections) % kDirections;
    const auto& wave = powers[best + 1];
    const bool leftStrong = wave[left] > threshold;
    const bool rightStrong = wave[right] > threshold;
    // Only a fork, one strong side and one weak, is trusted.
    return leftStrong != rightStrong ? dir : -1;
}

int32_t blockDirection(const DirectionPowers& powers, const DirectionMapParameters& parameters) {
    const int32_t statCount = std::clamp(parameters.waveCount - 1, 0, kStatWaves);
    if (statCount < 1) return -1;
    const PowerStats stats = powerStats(powers, parameters.waveCount);
    const int32_t dir = primaryDirTest(powers, stats, statCount, parameters);
    return dir >= 0 ? dir : forkTest(powers, stats, parameters);
}

}  // namespace kvr::dirmap
