// The quality score: blockQuality windows, the score table over block maps
// built in code, and whole frames (constructed and real).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "QualityTestSupport.h"
#include "common/TestData.h"
#include "image/ImageQuality.h"
#include "kvr.h"

namespace {

using kvr::BlockMap;
using kvr::blockQuality;
using kvr::CSImageQuality;
using kvr::scoreBlockMap;

// Columns repeating 127, 254, 0, 254, 0, 254, 0, 127: every 9x9 window
// starting at a multiple of 8 has mean exactly 127 and a deviation above 64,
// so every block whose window fits scores quality 1.
std::vector<uint8_t> fullQualityFrame(int32_t w, int32_t h) {
    constexpr uint8_t kColumn[8] = {127, 254, 0, 254, 0, 254, 0, 127};
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) frame[y * w + x] = kColumn[x % 8];
    return frame;
}

// A 9x9 image holding the given values (row order), for windows at (4, 4).
double windowQuality(std::vector<uint8_t> values) {
    values.resize(81, values.empty() ? 0 : values.back());
    return blockQuality(values.data(), 9, 9, 4, 4, 4);
}

std::vector<uint8_t> mix(std::initializer_list<std::pair<int, uint8_t>> counts) {
    std::vector<uint8_t> v;
    for (const auto& [n, value] : counts) v.insert(v.end(), n, value);
    return v;
}

TEST(BlockQuality, BrightnessAndContrast) {
    EXPECT_EQ(windowQuality(mix({{81, 127}})), 0.0);  // uniform: no contrast
    EXPECT_EQ(windowQuality(mix({{81, 0}})), 0.0);
    EXPECT_EQ(windowQuality(mix({{40, 0}, {40, 254}, {1, 127}})), 1.0);    // mean 127, deviation 126
    EXPECT_NEAR(windowQuality(mix({{40, 95}, {40, 159}, {1, 127}})), 31.8019 / 64, 1e-5);  // contrast rules
    // Contrast is full, brightness rules: mean (40 * 0 + 41 * 254) / 81 = 128.57.
    EXPECT_NEAR(windowQuality(mix({{40, 0}, {41, 254}})), 1.0 - (10414.0 / 81 - 127) / 127, 1e-12);
    // Not clamped: a window brighter than 254 on average goes below 0.
    const double overBright = windowQuality(mix({{80, 255}, {1, 254}}));
    EXPECT_LT(overBright, 0.0);
    EXPECT_NEAR(overBright, 1.0 - (20654.0 / 81 - 127) / 127, 1e-12);
}

TEST(BlockQuality, WindowMustFitTheImage) {
    const std::vector<uint8_t> noise = qualitytest::noiseFrame(88, 88, 5);
    struct Case {
        int32_t x, y;
        bool fits;
    } cases[] = {{4, 4, true}, {3, 40, false}, {83, 83, true}, {84, 40, false}, {40, 84, false}, {40, 3, false},
                 {-1, 40, false}, {1000, 40, false}};
    for (const Case& c : cases) {
        const double q = blockQuality(noise.data(), 88, 88, c.x, c.y, 4);
        if (c.fits) {
            EXPECT_GT(q, 0.0) << c.x << "," << c.y;
        } else {
            EXPECT_EQ(q, 0.0) << c.x << "," << c.y;
        }
    }
}

// A map of the frame's blocks with `valid(c, r)` choosing the usable ones.
template <class Valid>
BlockMap blockMap(int32_t columns, int32_t rows, Valid valid) {
    BlockMap map;
    map.blockSize = 8;
    map.columns = columns;
    map.rows = rows;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c) map.entries.push_back(valid(c, r) ? 3 : -1);
    return map;
}

TEST(QualityScore, TableOverConstructedMaps) {
    const std::vector<uint8_t> square = fullQualityFrame(88, 88);  // 11 x 11 blocks
    const std::vector<uint8_t> tall = fullQualityFrame(96, 176);   // 12 x 22 blocks
    // Blocks of the last column and row never fit their 9x9 window.
    auto fits = [](int32_t c, int32_t r, int32_t columns, int32_t rows) { return c < columns - 1 && r < rows - 1; };
    struct Case {
        const char* what;
        BlockMap map;
        const std::vector<uint8_t>* frame;
        int32_t w, h, score;
    } cases[] = {
        {"every fitting block of 88x88 (100 of 121, all quality 1)",
         blockMap(11, 11, [&](int c, int r) { return fits(c, r, 11, 11); }), &square, 88, 88, 99},
        {"every block of 88x88: the last row and column count with quality 0",
         blockMap(11, 11, [](int, int) { return true; }), &square, 88, 88, 94},
        {"every block of 96x176: the last column's centre x = 92 > 91",
         blockMap(12, 22, [](int, int) { return true; }), &tall, 96, 176, 96},
        {"exactly half of 96x176 (132 of 264), quality 1",
         blockMap(12, 22, [&](int c, int r) { return fits(c, r, 12, 22) && r * 11 + c < 132; }), &tall, 96, 176,
         74},
        {"40 of 121: ratio 0.33", blockMap(11, 11, [](int c, int r) { return r < 4 && c < 10; }), &square, 88, 88,
         49},
        {"24 of 121 is 121 / 5: ratio 0.198",
         blockMap(11, 11, [](int c, int r) { return r * 10 + c < 24 && c < 10; }), &square, 88, 88, 24},
        {"23 of 121 is below a fifth", blockMap(11, 11, [](int c, int r) { return r * 10 + c < 23 && c < 10; }),
         &square, 88, 88, 0},
        {"31 of 121, 21 of them in the last row and column",
         blockMap(11, 11, [](int c, int r) { return c == 10 || r == 10 || (r == 0 && c < 10); }), &square, 88, 88,
         32},
        {"nothing usable", blockMap(11, 11, [](int, int) { return false; }), &square, 88, 88, 0},
        {"a map of 4 blocks with nothing usable (4 / 5 is 0)", blockMap(2, 2, [](int, int) { return false; }),
         &square, 88, 88, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(scoreBlockMap(c.map, c.frame->data(), c.w, c.h), c.score) << c.what;
}

TEST(QualityScore, ConstructedFrames) {
    CSImageQuality quality;
    EXPECT_STREQ(quality.name(), "CSImageQualityComputer");
    struct Case {
        const char* what;
        std::vector<uint8_t> frame;
        int32_t w, h, score;
    } cases[] = {
        {"white 88x88", qualitytest::uniformFrame(88, 88, 255), 88, 88, 0},
        {"white 160x160", qualitytest::uniformFrame(160, 160, 255), 160, 160, 0},
        // Only the edge against the white border flows; its blocks are uniform
        // (quality 0), so the score is the share of edge blocks in the table.
        {"grey 88x88: 40 of 121 edge blocks", qualitytest::uniformFrame(88, 88, 128), 88, 88, 25},
        {"grey 96x176: 64 of 264 edge blocks", qualitytest::uniformFrame(96, 176, 128), 96, 176, 10},
        {"grey 160x160: 76 of 400 edge blocks, below a fifth", qualitytest::uniformFrame(160, 160, 128), 160, 160,
         0},
    };
    for (const Case& c : cases) {
        int32_t score = -1;
        EXPECT_EQ(quality.compute(c.frame.data(), c.w, c.h, &score), 0) << c.what;
        EXPECT_EQ(score, c.score) << c.what;
    }
    // Noise has strong contrast and some flow everywhere: it rates high.
    for (const auto& m : qualitytest::kModels) {
        const std::vector<uint8_t> noise = qualitytest::noiseFrame(m.width, m.height, 9);
        int32_t score = -1;
        ASSERT_EQ(quality.compute(noise.data(), m.width, m.height, &score), 0);
        EXPECT_GE(score, 75) << m.folder;
        EXPECT_LE(score, 99) << m.folder;
    }
    int32_t score = 7;
    EXPECT_EQ(quality.compute(nullptr, 88, 88, &score), KVR_ERR_BLOCK_MAPS);
    EXPECT_EQ(score, 0);
}

// The sets whose captures keep grey-level ridges. fcj2020's look binarised:
// hard black and white ridges whose blurred copy has smoother, more coherent
// flow and rates higher than the original, so the comparison says nothing
// about it.
bool showsGreyRidges(const std::string& set) {
    return set == "fvc2000-db1" || set == "fvc2000-db2" || set == "fvc2002-db2";
}

TEST(QualityScore, RealPrintsBeatTheirBlurredAndBlankCopies) {
    KVR_REQUIRE_DATA();
    CSImageQuality quality;
    for (const auto& m : qualitytest::kModels) {
        int32_t compared = 0;
        for (const auto& entry : kvrtest::framesOfModel(m.folder)) {
            if (entry.k != 0 || !showsGreyRidges(entry.db)) continue;
            const kvrtest::GreyImage frame = kvrtest::readPgm(entry.file);
            ASSERT_EQ(frame.width, m.width) << entry.file;
            int32_t original = -1, blurred = -1, blank = -1;
            ASSERT_EQ(quality.compute(frame.pixels.data(), frame.width, frame.height, &original), 0);
            if (original < 50) continue;  // only prints that show clear ridges
            const std::vector<uint8_t> smooth = qualitytest::gaussianBlur(frame.pixels, frame.width, frame.height, 4.0);
            const std::vector<uint8_t> white = qualitytest::uniformFrame(frame.width, frame.height, 255);
            ASSERT_EQ(quality.compute(smooth.data(), frame.width, frame.height, &blurred), 0);
            ASSERT_EQ(quality.compute(white.data(), frame.width, frame.height, &blank), 0);
            EXPECT_LT(blurred, original) << entry.file;
            EXPECT_LT(blank, original) << entry.file;
            ++compared;
        }
        EXPECT_GE(compared, 20) << m.folder;
    }
}

}  // namespace
