// The foreground block map: its size per model, the trimmed direction map and
// the brightness test.
#include <gtest/gtest.h>

#include <vector>

#include "QualityTestSupport.h"
#include "common/TestData.h"
#include "image/DirectionMap.h"
#include "image/ImageSegmentation.h"
#include "kvr.h"

namespace {

using kvr::BlockMap;
using kvr::ImageSegmentation;

// Checks ImageSegmentation::segment, which turns a frame into a BlockMap with one int per block: a
// direction of 0 or more for foreground, -1 otherwise. The tests pin the map size per model,
// compare the entries with computeDirectionMap run on the same frame inside a white border, fix
// the brightness cut-off, and try odd sizes and refused arguments. Most go through segmented,
// which expects status 0, reports a failure without stopping, and returns the map.
BlockMap segmented(const std::vector<uint8_t>& frame, int32_t w, int32_t h) {
    BlockMap map;
    EXPECT_EQ(ImageSegmentation().segment(frame.data(), w, h, map), 0);
    return map;
}

TEST(Segmentation, MapSizePerModel) {
    struct Case {
        int32_t w, h, columns, rows;
    } cases[] = {{88, 88, 11, 11}, {160, 160, 20, 20}, {96, 176, 12, 22}};
    for (const Case& c : cases) {
        const BlockMap map = segmented(qualitytest::noiseFrame(c.w, c.h, 3), c.w, c.h);
        EXPECT_EQ(map.blockSize, 8);
        EXPECT_EQ(map.columns, c.columns);
        EXPECT_EQ(map.rows, c.rows);
        EXPECT_EQ(map.entries.size(), static_cast<size_t>(c.columns * c.rows));
    }
}

TEST(Segmentation, WhiteFrameHasNoForeground) {
    for (const auto& m : qualitytest::kModels) {
        const BlockMap map = segmented(qualitytest::uniformFrame(m.width, m.height, 255), m.width, m.height);
        // The expected vector takes its length from the map itself, so only the values are tested
        // here; MapSizePerModel covers the size.
        EXPECT_EQ(map.entries, std::vector<int32_t>(map.entries.size(), -1)) << m.folder;
    }
}

TEST(Segmentation, UniformGreyFlowsOnlyAlongItsEdgeWithTheBorder) {
    for (const auto& m : qualitytest::kModels) {
        const BlockMap map = segmented(qualitytest::uniformFrame(m.width, m.height, 128), m.width, m.height);
        for (int32_t r = 0; r < map.rows; ++r)
            for (int32_t c = 0; c < map.columns; ++c) {
                // A brightness window of grey 128 sums to 49 * 128 = 6272, well under the cut-off,
                // so the direction alone decides. At 11x11 blocks the edge has 121 - 81 = 40
                // blocks.
                const bool edge = r == 0 || c == 0 || r == map.rows - 1 || c == map.columns - 1;
                EXPECT_EQ(map.entries[r * map.columns + c] >= 0, edge) << m.folder << " " << c << "," << r;
            }
    }
}

TEST(Segmentation, EntriesAreTheDirectionMapWithoutTheBorderRings) {
    KVR_REQUIRE_DATA();
    for (const auto& m : qualitytest::kModels) {
        const auto frames = kvrtest::framesOfModel(m.folder);
        ASSERT_FALSE(frames.empty());
        const kvrtest::GreyImage frame = kvrtest::readPgm(frames.front().file);
        // 16 white pixels on each side, which is two blocks of 8.
        const int32_t bw = frame.width + 32, bh = frame.height + 32;
        std::vector<uint8_t> bordered(static_cast<size_t>(bw) * bh, 255);
        for (int32_t y = 0; y < frame.height; ++y)
            for (int32_t x = 0; x < frame.width; ++x)
                bordered[(y + 16) * bw + x + 16] = frame.pixels[y * frame.width + x];
        kvr::DirectionMap directions;
        ASSERT_EQ(kvr::computeDirectionMap(bordered.data(), bw, bh, kvr::kLibraryMapParameters, directions), 0);

        const BlockMap map = segmented(frame.pixels, frame.width, frame.height);
        int32_t kept = 0;
        for (int32_t r = 0; r < map.rows; ++r)
            for (int32_t c = 0; c < map.columns; ++c) {
                const int32_t entry = map.entries[r * map.columns + c];
                // Skips the two border rings: frame block (0, 0) sits at (2, 2) in the bordered
                // map, where the pixels start at 16.
                const int32_t direction = directions.directions[(r + 2) * directions.width + c + 2];
                int32_t sum = 0;  // the brightness window: 7x7 at (7c, 7r)
                // Stepping by 7 while blocks are 8 wide makes the window drift from its block: at
                // 88x88, block 10 covers pixels 80 to 87 but its window covers 70 to 76.
                for (int32_t y = 7 * r; y < 7 * r + 7; ++y)
                    for (int32_t x = 7 * c; x < 7 * c + 7; ++x) sum += frame.pixels[y * frame.width + x];
                // 9849 is 49 * 201, so a window averaging 201 or more drops its block, whatever
                // its direction.
                EXPECT_EQ(entry, sum >= 9849 ? -1 : direction) << m.folder << " " << c << "," << r;
                kept += entry >= 0;
            }
        // Guards against a map that is -1 throughout, which would say little about directions.
        EXPECT_GT(kept, 0) << m.folder;
    }
}

TEST(Segmentation, BrightnessThresholdIs9849) {
    // Vertical stripes four pixels wide at 6-bit levels 63 and 32. The
    // direction map sees only the upper six bits of a pixel, so the two lower
    // bits can tune one brightness window's sum without changing any
    // direction. The window of block (1, 1) spans columns 7 ... 13 and rows
    // 7 ... 13 (a step of 7, not the block size): seven rows of four bright
    // columns and three dark ones, 7 * (4 * 252 + 3 * 128) = 9744 before tuning.
    const int32_t w = 88, h = 88;
    std::vector<uint8_t> frame(w * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) frame[y * w + x] = static_cast<uint8_t>(4 * (x % 8 < 4 ? 63 : 32));
    const BlockMap base = segmented(frame, w, h);
    const int32_t block = 1 * base.columns + 1;
    ASSERT_GE(base.entries[block], 0) << "the stripes should give block (1, 1) a direction";

    // One below the cut-off and the cut-off itself. From 9744 they need 104 or 105 more, within
    // the 49 * 3 = 147 that the window can absorb.
    for (int32_t target : {9848, 9849}) {
        std::vector<uint8_t> tuned = frame;
        int32_t sum = 0;
        for (int32_t y = 7; y < 14; ++y)
            for (int32_t x = 7; x < 14; ++x) sum += tuned[y * w + x];
        ASSERT_EQ(sum, 9744);
        for (int32_t y = 7; y < 14 && sum < target; ++y)
            for (int32_t x = 7; x < 14 && sum < target; ++x) {
                // At most 3 per pixel keeps the upper six bits: 252 becomes 255 and 128 becomes
                // 131. For 9849 this takes 35 pixels; for 9848, 34 pixels and a last step of 2.
                const int32_t add = std::min(3, target - sum);
                tuned[y * w + x] = static_cast<uint8_t>(tuned[y * w + x] + add);
                sum += add;
            }
        ASSERT_EQ(sum, target);
        const BlockMap map = segmented(tuned, w, h);
        // Windows step by their own width and so never overlap, which is why tuning one may change
        // only its own block and the whole map can be compared.
        std::vector<int32_t> expected = base.entries;
        if (target >= 9849) expected[block] = -1;
        EXPECT_EQ(map.entries, expected) << target;
    }
}

TEST(Segmentation, AnySizeIsSafe) {
    // Frames smaller than any sensor's: brightness windows may reach past
    // the frame; nothing may be read outside it.
    struct Size {
        int32_t w, h;
    } sizes[] = {{1, 1}, {1, 200}, {200, 1}, {7, 7}, {8, 8}, {9, 30}, {33, 17}, {48, 48}};
    for (const Size& s : sizes) {
        for (uint32_t seed : {1u, 2u}) {
            const std::vector<uint8_t> frame = qualitytest::noiseFrame(s.w, s.h, seed);
            BlockMap map;
            const int32_t status = ImageSegmentation().segment(frame.data(), s.w, s.h, map);
            ASSERT_EQ(status, 0) << s.w << "x" << s.h;
            EXPECT_EQ(map.entries.size(), static_cast<size_t>(map.columns * map.rows));
            // Even a frame one pixel wide has to yield a column.
            EXPECT_GE(map.columns, 1);
        }
    }
}

TEST(Segmentation, RefusedInputLeavesTheMap) {
    BlockMap map;
    // A marker value: if it is still 42 after the refused calls, none of them reset or resized the
    // map.
    map.columns = 42;
    const std::vector<uint8_t> frame(64, 0);
    EXPECT_EQ(ImageSegmentation().segment(nullptr, 8, 8, map), KVR_ERR_BLOCK_MAPS);
    EXPECT_EQ(ImageSegmentation().segment(frame.data(), 0, 8, map), KVR_ERR_BLOCK_MAPS);
    EXPECT_EQ(ImageSegmentation().segment(frame.data(), 8, -1, map), KVR_ERR_BLOCK_MAPS);
    // The largest int32 width: adding the border would overflow, and the buffer holds just 64
    // bytes, so the refusal must come before any pixel is read.
    EXPECT_EQ(ImageSegmentation().segment(frame.data(), 0x7fffffff, 1, map), KVR_ERR_BLOCK_MAPS);
    EXPECT_EQ(map.columns, 42);
}

}  // namespace
