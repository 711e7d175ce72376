// The ridge-flow direction map: its tables and rounding rules, the per-block
// tests, the cleaning steps on small maps built in code, and whole maps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "QualityTestSupport.h"
#include "common/TestData.h"
#include "image/DirectionMap.h"

namespace {

using namespace kvr::dirmap;
using kvr::DirectionMap;
using kvr::DirectionMapParameters;
using kvr::kLibraryMapParameters;

const DirectionMapParameters& P = kLibraryMapParameters;

// An image surrounded by a white border of 16 pixels, as the segmentation
// hands it over.
std::vector<uint8_t> bordered(const std::vector<uint8_t>& frame, int32_t w, int32_t h) {
    std::vector<uint8_t> out(static_cast<size_t>(w + 32) * (h + 32), 255);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) out[static_cast<size_t>(y + 16) * (w + 32) + x + 16] = frame[y * w + x];
    return out;
}

TEST(DirectionMapRounding, HalvesGoAwayFromZero) {
    struct Case {
        double x;
        int32_t rounded;
    } cases[] = {{0.5, 1}, {-0.5, -1}, {2.5, 3}, {-2.5, -3}, {2.4999, 2}, {-0.49, 0}, {23.5, 24}};
    for (const Case& c : cases) EXPECT_EQ(roundHalfAway(c.x), c.rounded) << c.x;

    EXPECT_EQ(truncatePrecision(1.0 / 32768), 1.0 / 16384);    // half a step rounds up
    EXPECT_EQ(truncatePrecision(-1.0 / 32768), -1.0 / 16384);  // and down for negatives
    EXPECT_EQ(truncatePrecision(0.1), 1638.0 / 16384);
    EXPECT_EQ(truncatePrecision(57.5), 57.5);
    EXPECT_EQ(roundSixDecimals(0.0078125), 0.007813);
    EXPECT_EQ(roundSixDecimals(-0.0078125), -0.007813);
}

TEST(DirectionMapTables, HoldTheRoundedValues) {
    const DirectionTable& d = directionTable();
    // cos 15 deg = 0.9659258 is 15826 / 16384 = 0.9659424 after the precision
    // truncation, then 0.965942; rounding straight to 6 decimals would give 0.965926.
    EXPECT_EQ(d.cos[1], 0.965942);
    EXPECT_EQ(d.sin[1], 0.258789);
    EXPECT_EQ(d.cos[2], 0.866028);
    EXPECT_EQ(d.sin[3], 0.707092);
    EXPECT_EQ(d.cos[6], 0.0);
    EXPECT_EQ(d.sin[6], 1.0);
    EXPECT_EQ(d.cos[12], -1.0);
    EXPECT_EQ(d.sin[23], -0.258789);

    const WaveTable& w = waveTable();
    EXPECT_EQ(w.cos[0][0], 1.0);
    EXPECT_EQ(w.cos[0][1], 0.965926);  // waves are rounded to 6 decimals only
    EXPECT_EQ(w.sin[0][1], 0.258819);
    EXPECT_EQ(w.cos[1][2], 0.5);       // wave 2: 2 * 2 * 15 deg
    EXPECT_EQ(w.sin[2][2], 1.0);       // wave 3: 90 deg
    EXPECT_EQ(w.cos[3][3], -1.0);      // wave 4: 180 deg
    EXPECT_EQ(w.cos[2][1], 0.707107);
}

TEST(DirectionMapGrids, DirectionZeroSamplesVerticalLines) {
    const auto& d0 = gridPositions(0);
    const auto& d12 = gridPositions(12);
    for (int32_t iy = 0; iy < kGridSize; ++iy)
        for (int32_t ix = 0; ix < kGridSize; ++ix) {
            const auto& a = d0[iy * kGridSize + ix];
            EXPECT_EQ(a[0], 23 - iy);
            EXPECT_EQ(a[1], ix);
            const auto& b = d12[iy * kGridSize + ix];  // half a turn: both axes reversed
            EXPECT_EQ(b[0], 23 - ix);
            EXPECT_EQ(b[1], 23 - iy);
        }
    // Every grid stays within the 13-pixel pad around a window.
    for (int32_t d = 0; d < kDirections; ++d)
        for (const auto& p : gridPositions(d)) {
            EXPECT_GE(std::min(p[0], p[1]), -5);
            EXPECT_LE(std::max(p[0], p[1]), 28);
        }
}

TEST(DirectionMapGrids, OffsetsFollowThePaddedRowLength) {
    RotatedGrids grids;
    ASSERT_EQ(initRotGrids(grids, 146, 13), 0);
    ASSERT_EQ(grids.grids.size(), 24u);
    for (int32_t d : {0, 5, 17}) {
        const auto& positions = gridPositions(d);
        for (size_t i = 0; i < positions.size(); ++i)
            ASSERT_EQ(grids.grids[d][i], positions[i][1] * 146 + positions[i][0]);
    }
    EXPECT_EQ(initRotGrids(grids, 146, 5), 0);  // the least pad a turned 24x24 grid needs
    testing::internal::CaptureStderr();
    EXPECT_EQ(initRotGrids(grids, 146, 4), -32);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR : init_rotgrids : Pad passed is too small\n");
}

TEST(DirectionMapContrast, PercentileThresholdIs58OfTheWindow) {
    // `lowCount` pixels at `low`, the rest at `high`: the 58th pixel from
    // each end decides the spread.
    struct Case {
        int lowCount;
        uint8_t low, high;
        int32_t lowContrast;
    } cases[] = {
        {58, 10, 14, 1},  // spread 4
        {58, 10, 15, 0},  // spread 5 is enough
        {57, 10, 15, 1},  // 57 dark pixels are too few: both percentiles are 15
        {518, 10, 15, 0}, // 58 bright pixels are just enough
        {519, 10, 15, 1},
        {576, 0, 0, 1},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> window(24 * 24, c.high);
        for (int i = 0; i < c.lowCount; ++i) window[(i * 7) % 576] = c.low;  // spread over the window
        EXPECT_EQ(lowContrastBlock(window.data(), 24, 24, P), c.lowContrast) << c.lowCount << " " << int(c.high);
    }
}

// Stats of one ranked wave for the fork test, with decoy powers of the
// opposite outcome in wave index order[0] (the statistic's index, not its
// wave) to catch a mixed-up index.
struct ForkSetup {
    DirectionPowers powers{};
    PowerStats stats;
    explicit ForkSetup(int32_t dir, double pownorm = 3.0) {
        stats.order = {1, 0, 2};
        stats.powmax = {0.0, 1.0e6, 0.0};
        stats.powmaxDir = {0, dir, 0};
        stats.pownorm = {0.0, pownorm, 0.0};
        powers[2][dir] = 1.0e6;
    }
    void sides(double left, double right) {
        const int32_t dir = stats.powmaxDir[1];
        powers[2][(dir + 22) % 24] = left;
        powers[2][(dir + 2) % 24] = right;
        const double threshold = 0.7 * stats.powmax[1];
        const bool fork = (left > threshold) != (right > threshold);
        powers[1][(dir + 22) % 24] = 2.0 * stats.powmax[1];
        powers[1][(dir + 2) % 24] = fork ? 2.0 * stats.powmax[1] : 0.0;
    }
};

TEST(DirectionMapForkTest, OnlyOneStrongSideGivesTheDirection) {
    struct Case {
        int32_t dir;
        double left, right;
        int32_t result;
    } cases[] = {
        {5, 0.8e6, 0.8e6, -1},   // both sides above 0.7 of the peak
        {5, 0.1e6, 0.1e6, -1},   // neither
        {5, 0.8e6, 0.1e6, 5},
        {5, 0.1e6, 0.8e6, 5},
        {5, 0.7e6, 0.8e6, 5},    // equal to the threshold is not above it
        {1, 0.8e6, 0.0, 1},      // left side wraps to 23
        {23, 0.0, 0.8e6, 23},    // right side wraps to 1
        {0, 0.8e6, 0.8e6, -1},
    };
    for (const Case& c : cases) {
        ForkSetup f(c.dir);
        f.sides(c.left, c.right);
        EXPECT_EQ(forkTest(f.powers, f.stats, P), c.result) << c.dir << " " << c.left << " " << c.right;
    }
}

TEST(DirectionMapForkTest, GateOnPowerNormAndFirstWave) {
    const double bound = P.forkNormFraction * P.minNormPower;  // 2.8499999999999996
    struct Case {
        double pownorm;
        double powmax;
        double firstWave;
        int32_t result;
    } cases[] = {
        {bound, 1.0e6, 0.0, 7},
        {std::nextafter(bound, 0.0), 1.0e6, 0.0, -1},
        {3.8, 1.0e6, 0.0, 7},
        {3.0, 1.0e5, 0.0, -1},  // the peak must exceed 100000
        {3.0, 1.0e6, 5.0e7, 7},
        {3.0, 1.0e6, std::nextafter(5.0e7, 1.0e9), -1},
    };
    for (const Case& c : cases) {
        ForkSetup f(7, c.pownorm);
        f.stats.powmax[1] = c.powmax;
        f.powers[0][7] = c.firstWave;
        f.sides(c.powmax, 0.0);
        EXPECT_EQ(forkTest(f.powers, f.stats, P), c.result) << c.pownorm << " " << c.powmax << " " << c.firstWave;
    }
}

// Wave `wave` peaked at `dir`: every direction `base`, the peak `peak`.
void peakedWave(DirectionPowers& powers, int32_t wave, int32_t dir, double peak, double base) {
    for (double& p : powers[wave]) p = base;
    powers[wave][dir] = peak;
}

TEST(DirectionMapPrimaryTest, RankedWavesAndTheFirstWaveLimit) {
    DirectionPowers powers{};
    peakedWave(powers, 3, 7, 1.0e7, 1.0e4);  // ranks first
    peakedWave(powers, 1, 3, 1.0e6, 1.0e4);  // ranks second
    PowerStats stats = powerStats(powers, 4);
    EXPECT_EQ(stats.order[0], 2);
    EXPECT_EQ(stats.order[1], 0);
    EXPECT_EQ(stats.powmaxDir[2], 7);
    EXPECT_DOUBLE_EQ(stats.pownorm[2], 1.0e7 / ((1.0e7 + 23 * 1.0e4) / 24));
    EXPECT_EQ(blockDirection(powers, P), 7);

    powers[0][7] = 6.0e7;  // too much first-wave power at the best direction
    EXPECT_EQ(blockDirection(powers, P), 3);
    powers[0][3] = 6.0e7;  // and at the second; the fork test has the same limit
    EXPECT_EQ(blockDirection(powers, P), -1);
}

TEST(DirectionMapPrimaryTest, TiedWavesKeepWaveOrder) {
    DirectionPowers powers{};
    peakedWave(powers, 1, 4, 1.0e6, 1.0e4);
    peakedWave(powers, 2, 9, 1.0e6, 1.0e4);  // the same values, peak elsewhere
    const PowerStats stats = powerStats(powers, 4);
    EXPECT_EQ(stats.order[0], 0);
    EXPECT_EQ(stats.order[1], 1);
    EXPECT_EQ(blockDirection(powers, P), 4);
}

TEST(DirectionMapPrimaryTest, PowerlessWindowIsNotDividedByZero) {
    DirectionPowers powers{};
    const PowerStats stats = powerStats(powers, 4);
    EXPECT_EQ(stats.pownorm[0], 0.0);
    EXPECT_EQ(blockDirection(powers, P), -1);
}

// A small map from text rows: '.' no direction, a number a direction.
struct SmallMap {
    int32_t w, h;
    std::vector<int32_t> map;
    std::vector<int32_t> lowContrast;
    SmallMap(int32_t width, int32_t height, std::vector<int32_t> values)
        : w(width), h(height), map(std::move(values)), lowContrast(map.size(), 0) {}
    int32_t at(int32_t x, int32_t y) const { return map[y * w + x]; }
};

TEST(DirectionMapNeighbours, CircularAverageOfTheDoubledAngles) {
    struct Case {
        std::vector<int32_t> map;  // 3x3, centre ignored
        int32_t direction;
        int32_t valid;
    } cases[] = {
        {{0, 23, -1, -1, -1, -1, -1, -1, -1}, 0, 2},  // across the wrap: 0, not 11 or 12
        {{5, 5, 5, -1, 9, -1, -1, -1, -1}, 5, 3},
        {{0, 12, -1, -1, -1, -1, -1, -1, -1}, -1, 2},  // opposite orientations cancel: strength 0
        {{-1, -1, -1, -1, 3, -1, -1, -1, -1}, -1, 0},
        {{22, 22, 22, 22, -1, 2, 2, 2, 2}, 0, 8},
    };
    for (const Case& c : cases) {
        const NeighbourAverage a = averageNeighbourDirection(c.map, 3, 3, 1, 1, P);
        EXPECT_EQ(a.direction, c.direction);
        EXPECT_EQ(a.validCount, c.valid);
        if (c.direction < 0) {
            EXPECT_EQ(a.strength, 0.0);
        } else {
            EXPECT_GE(a.strength, 0.2);
        }
    }
    // Corner blocks count only the neighbours inside the map.
    const std::vector<int32_t> corner = {-1, 6, -1, 6, 6, -1, -1, -1, 6};
    const NeighbourAverage a = averageNeighbourDirection(corner, 3, 3, 0, 0, P);
    EXPECT_EQ(a.validCount, 3);
    EXPECT_EQ(a.direction, 6);
}

TEST(DirectionMapCleaning, RemovesDirectionsThatDisagree) {
    struct Case {
        int32_t centre;
        int32_t kept;
    } cases[] = {{9, -1}, {8, 8}, {2, 2}, {1, -1}, {5, 5}};
    for (const Case& c : cases) {
        std::vector<int32_t> map(25, 5);
        map[12] = c.centre;
        removeInconsistentDirections(map, 5, 5, P);
        EXPECT_EQ(map[12], c.kept) << c.centre;
    }
    // Distances wrap: 22 is 3 away from 1.
    std::vector<int32_t> wrapped(25, 1);
    wrapped[12] = 22;
    removeInconsistentDirections(wrapped, 5, 5, P);
    EXPECT_EQ(wrapped[12], 22);

    // A short line: every block has fewer than 3 valid neighbours. Later
    // passes take away what loses its support.
    std::vector<int32_t> line(25, -1);
    line[6] = line[7] = line[8] = 4;
    line[13] = 4;
    removeInconsistentDirections(line, 5, 5, P);
    EXPECT_EQ(line, std::vector<int32_t>(25, -1));
}

TEST(DirectionMapCleaning, SmoothingNeedsSevenNeighboursToFillABlock) {
    std::vector<int32_t> full(9, 5);
    full[4] = -1;
    std::vector<int32_t> lowContrast(9, 0);
    smoothDirectionMap(full, lowContrast, 3, 3, P);
    EXPECT_EQ(full[4], 5);

    std::vector<int32_t> six(9, 5);
    six[4] = -1;
    six[0] = six[8] = -1;
    smoothDirectionMap(six, lowContrast, 3, 3, P);
    EXPECT_EQ(six[4], -1);

    // A block with a direction takes the average of its neighbours. The pass
    // works in place, so a 5x5 map keeps the first blocks clear of the change.
    std::vector<int32_t> skewed(25, 5);
    skewed[12] = 7;
    smoothDirectionMap(skewed, std::vector<int32_t>(25, 0), 5, 5, P);
    EXPECT_EQ(skewed, std::vector<int32_t>(25, 5));

    // In a 3x3 map the blocks before the centre take 6 first (their averages
    // include the 7), and the centre sees them: 6, where a pass over a copy
    // of the map would give 5.
    std::vector<int32_t> small(9, 5);
    small[4] = 7;
    smoothDirectionMap(small, lowContrast, 3, 3, P);
    EXPECT_EQ(small[4], 6);

    std::vector<int32_t> shielded(9, 5);
    shielded[4] = 7;
    lowContrast[4] = 1;  // low-contrast blocks are left alone
    smoothDirectionMap(shielded, lowContrast, 3, 3, P);
    EXPECT_EQ(shielded[4], 7);
}

TEST(DirectionMapCleaning, InterpolationIsALinearWeightedMeanOnTheOldMap) {
    // A column: 0 on top, 23 at the bottom. The mean is linear in the
    // direction numbers, so across the wrap it lands near 12, and each block
    // is decided on the map as it was before the step.
    std::vector<int32_t> column = {0, -1, -1, -1, 23};
    std::vector<int32_t> lowContrast(5, 0);
    ASSERT_EQ(interpolateDirectionMap(column, lowContrast, 1, 5, P), 0);
    EXPECT_EQ(column, (std::vector<int32_t>{0, 6, 12, 17, 23}));

    // A low-contrast block stops the search; one neighbour found is not enough.
    std::vector<int32_t> blocked = {0, -1, -1, -1, 23};
    std::vector<int32_t> wall = {0, 1, 0, 0, 0};
    ASSERT_EQ(interpolateDirectionMap(blocked, wall, 1, 5, P), 0);
    EXPECT_EQ(blocked, (std::vector<int32_t>{0, -1, -1, -1, 23}));

    // Four neighbours at distances 1, 1, 2, 2 (weights 5, 5, 4, 4 of 18).
    std::vector<int32_t> cross = {
        -1, -1, 10, -1, -1,  //
        -1, -1, -1, -1, -1,  //
        4,  -1, -1, 8,  -1,  //
        -1, -1, 20, -1, -1,  //
        -1, -1, -1, -1, -1,
    };
    std::vector<int32_t> none(25, 0);
    const std::vector<int32_t> before = cross;
    ASSERT_EQ(interpolateDirectionMap(cross, none, 5, 5, P), 0);
    // up 10 at 2, right 8 at 1, down 20 at 1, left 4 at 2: (10*4 + 8*5 + 20*5 + 4*4) / 18 = 10.9
    EXPECT_EQ(cross[12], 11);
    EXPECT_EQ(cross[2], before[2]);
}

TEST(DirectionMapWhole, SizesAndBlankImages) {
    for (uint8_t value : {0, 128, 255}) {
        const std::vector<uint8_t> image(120 * 120, value);
        DirectionMap map;
        ASSERT_EQ(kvr::computeDirectionMap(image.data(), 120, 120, P, map), 0);
        EXPECT_EQ(map.blockSize, 8);
        EXPECT_EQ(map.width, 15);
        EXPECT_EQ(map.height, 15);
        EXPECT_EQ(map.directions, std::vector<int32_t>(225, -1)) << int(value);
    }
    struct Size {
        int32_t w, h, mw, mh;
    } sizes[] = {{192, 192, 24, 24}, {128, 208, 16, 26}, {25, 33, 4, 5}, {121, 119, 16, 15}};
    for (const Size& s : sizes) {
        const std::vector<uint8_t> image = qualitytest::noiseFrame(s.w, s.h, 7);
        DirectionMap map;
        ASSERT_EQ(kvr::computeDirectionMap(image.data(), s.w, s.h, P, map), 0);
        EXPECT_EQ(map.width, s.mw);
        EXPECT_EQ(map.height, s.mh);
        EXPECT_EQ(map.directions.size(), static_cast<size_t>(s.mw * s.mh));
    }
}

TEST(DirectionMapWhole, StripesGiveTheirOrientation) {
    // Ridges running top to bottom are direction 0; a quarter turn is 12.
    struct Case {
        double angle;  // of the stripes' normal
        int32_t direction;
    } cases[] = {{0.0, 0}, {3.14159265358979 / 2, 12}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> frame = qualitytest::stripeFrame(88, 88, 8.0, c.angle);
        const std::vector<uint8_t> image = bordered(frame, 88, 88);
        DirectionMap map;
        ASSERT_EQ(kvr::computeDirectionMap(image.data(), 120, 120, P, map), 0);
        for (int32_t y = 3; y < 12; ++y)
            for (int32_t x = 3; x < 12; ++x) EXPECT_EQ(map.directions[y * 15 + x], c.direction) << x << "," << y;
        for (int32_t i = 0; i < 15; ++i) {
            EXPECT_EQ(map.directions[i], -1);
            EXPECT_EQ(map.directions[14 * 15 + i], -1);
            EXPECT_EQ(map.directions[i * 15], -1);
            EXPECT_EQ(map.directions[i * 15 + 14], -1);
        }
    }
}

TEST(DirectionMapWhole, FailuresPrintTheirLine) {
    const std::vector<uint8_t> image(200 * 200, 100);
    DirectionMap map;
    map.width = 99;
    struct Case {
        int32_t w, h;
        const char* message;
    } cases[] = {
        {7, 100, "ERROR : block_offsets : image must be at least 8 by 8 in size\n"},
        {100, 0, "ERROR : block_offsets : image must be at least 8 by 8 in size\n"},
        // Smaller than the analysis window with its pad: refused rather than read outside.
        {24, 100, "ERROR : block_offsets : image must be at least 25 by 25 in size\n"},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(kvr::computeDirectionMap(image.data(), c.w, c.h, P, map), -80);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(map.width, 99);  // untouched
    }
    DirectionMapParameters changed = P;
    changed.directionCount = 16;
    testing::internal::CaptureStderr();
    EXPECT_EQ(kvr::computeDirectionMap(image.data(), 100, 100, changed, map), -560);
    EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());
    testing::internal::CaptureStderr();
    ASSERT_EQ(kvr::computeDirectionMap(image.data(), 25, 25, P, map), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // success is silent
}

// The eight-lane sums are the window-by-window sums, to the bit.
void expectLanesMatchWindows(const std::vector<uint8_t>& padded, int32_t pw, int32_t ph) {
    RotatedGrids grids;
    ASSERT_EQ(initRotGrids(grids, pw, 13), 0);
    LaneImage lanes;
    ASSERT_TRUE(buildLaneImage(padded, grids, lanes));
    LaneRowSums laneSums;
    const int32_t xMax = pw - 38, yMax = ph - 38;
    for (int32_t y : {13, 40, yMax}) {
        for (int32_t x0 : {13, 21, xMax}) {
            laneRowSums(lanes, y * pw + x0, laneSums);
            for (int32_t k = 0; k < kLanes && x0 + 8 * k <= xMax; ++k) {
                const int32_t origin = y * pw + x0 + 8 * k;
                GridRowSums sums;
                gridRowSums(padded.data() + origin, grids, sums);
                for (int32_t d = 0; d < kDirections; ++d)
                    for (int32_t j = 0; j < kGridSize; ++j) ASSERT_EQ(laneSums[d][j][k], sums[d][j]);
                DirectionPowers expected, actual;
                dftDirPowers(padded.data() + origin, grids, expected);
                laneRowSumPowers(laneSums, k, actual);
                const WaveTable& waves = waveTable();
                for (int32_t w = 0; w < kWaves; ++w)
                    for (int32_t d = 0; d < kDirections; ++d) {
                        ASSERT_EQ(actual[w][d], expected[w][d]);
                        // The plain sums over j ascending.
                        double c = 0.0, s = 0.0;
                        for (int32_t j = 0; j < kGridSize; ++j) {
                            c += sums[d][j] * waves.cos[w][j];
                            s += sums[d][j] * waves.sin[w][j];
                        }
                        ASSERT_EQ(expected[w][d], c * c + s * s);
                    }
            }
        }
    }
}

TEST(DirectionMapLanes, MatchWindowByWindowSums) {
    std::mt19937 generator(11);
    std::uniform_int_distribution<int> sixBits(0, 63);
    const int32_t pw = 146, ph = 160;
    std::vector<uint8_t> noise(static_cast<size_t>(pw) * ph);
    for (uint8_t& p : noise) p = static_cast<uint8_t>(sixBits(generator));
    expectLanesMatchWindows(noise, pw, ph);

    std::vector<uint8_t> saturated(static_cast<size_t>(pw) * ph, 63);  // the largest sums
    expectLanesMatchWindows(saturated, pw, ph);
}

TEST(DirectionMapLanes, MatchOnRealFrames) {
    KVR_REQUIRE_DATA();
    for (const auto& model : qualitytest::kModels) {
        const auto frames = kvrtest::framesOfModel(model.folder);
        ASSERT_FALSE(frames.empty());
        const kvrtest::GreyImage frame = kvrtest::readPgm(frames.front().file);
        ASSERT_EQ(frame.width, model.width);
        const int32_t pw = frame.width + 26, ph = frame.height + 26;
        std::vector<uint8_t> padded(static_cast<size_t>(pw) * ph, 32);
        for (int32_t y = 0; y < frame.height; ++y)
            for (int32_t x = 0; x < frame.width; ++x)
                padded[static_cast<size_t>(y + 13) * pw + x + 13] = frame.pixels[y * frame.width + x] >> 2;
        expectLanesMatchWindows(padded, pw, ph);
    }
}

TEST(DirectionMapWhole, OuterRingIsClearedOnRealPrints) {
    KVR_REQUIRE_DATA();
    int32_t withDirections = 0;
    int32_t frames = 0;
    for (const auto& entry : kvrtest::framesOfModel("160x160")) {
        if (entry.k != 0 || ++frames > 30) continue;
        const kvrtest::GreyImage frame = kvrtest::readPgm(entry.file);
        const std::vector<uint8_t> image = bordered(frame.pixels, frame.width, frame.height);
        DirectionMap map;
        ASSERT_EQ(kvr::computeDirectionMap(image.data(), frame.width + 32, frame.height + 32, P, map), 0);
        ASSERT_EQ(map.width, 24);
        for (int32_t y = 0; y < map.height; ++y)
            for (int32_t x = 0; x < map.width; ++x) {
                const int32_t d = map.directions[y * map.width + x];
                if (x == 0 || y == 0 || x == map.width - 1 || y == map.height - 1) {
                    ASSERT_EQ(d, -1);
                }
                ASSERT_GE(d, -1);
                ASSERT_LT(d, 24);
                withDirections += d >= 0;
            }
    }
    EXPECT_GT(withDirections, 0);
}

}  // namespace
