// The box-filter detector's building blocks on small images made in code:
// integral image, region shapes and means, scoring, suppression, patch boxes
// and the position rounding of doubled images.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "featuredetector/NewFastFilters.h"

namespace {

struct Image {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;

    Image(int32_t w, int32_t h, uint8_t fill = 0) : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
    uint8_t& at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
    kvr::IntegralImage integral() const { return kvr::IntegralImage(pixels.data(), width, height); }
};

Image noise(int32_t w, int32_t h, uint32_t seed) {
    Image image(w, h);
    std::mt19937 random(seed);
    for (uint8_t& p : image.pixels) p = static_cast<uint8_t>(random() & 0xff);
    return image;
}

// Region membership stated per pixel, independent of how the detector splits
// the region into boxes: the core square, then the four side slabs.
bool inRegion(int32_t dx, int32_t dy, int32_t a, int32_t t, int32_t length) {
    const int32_t ax = std::abs(dx), ay = std::abs(dy), half = (length - 1) / 2;
    if (ax <= a && ay <= a) return true;
    if (t == 0) return false;
    return (ax > a && ax <= a + t && ay <= half) || (ay > a && ay <= a + t && ax <= half);
}

// ---------------------------------------------------------------------------

TEST(IntegralImage, BoxSumsMatchDirectSums) {
    const Image image = noise(23, 17, 7);
    const kvr::IntegralImage ii = image.integral();
    std::mt19937 random(11);
    for (int n = 0; n < 400; ++n) {
        int32_t x0 = int32_t(random() % 23), x1 = int32_t(random() % 24);
        int32_t y0 = int32_t(random() % 17), y1 = int32_t(random() % 18);
        if (x1 <= x0) std::swap(x0, x1), ++x1;
        if (y1 <= y0) std::swap(y0, y1), ++y1;
        if (x1 > 23 || y1 > 17) continue;
        int64_t expected = 0;
        for (int32_t y = y0; y < y1; ++y)
            for (int32_t x = x0; x < x1; ++x) expected += image.pixels[size_t(y) * 23 + size_t(x)];
        ASSERT_EQ(ii.boxSum(x0, y0, x1, y1), expected) << x0 << "," << y0 << " " << x1 << "," << y1;
    }
    int64_t total = 0;
    for (uint8_t p : image.pixels) total += p;
    EXPECT_EQ(ii.boxSum(0, 0, 23, 17), total);
}

TEST(IntegralImage, EmptyOrInvertedBoxesSumToZero) {
    const Image image(8, 8, 200);
    const kvr::IntegralImage ii = image.integral();
    EXPECT_EQ(ii.boxSum(3, 2, 3, 5), 0);  // right == left
    EXPECT_EQ(ii.boxSum(4, 2, 3, 5), 0);  // right < left
    EXPECT_EQ(ii.boxSum(1, 5, 3, 5), 0);  // bottom == top
    EXPECT_EQ(ii.boxSum(1, 6, 3, 5), 0);  // bottom above top
    EXPECT_EQ(ii.boxSum(1, 2, 3, 5), 2 * 3 * 200);
}

TEST(IntegralImage, LargeBrightFrameKeepsBoxSumsExact) {
    // 3000 x 3000 x 255 exceeds the int32 range; small boxes anywhere must
    // still come out exact.
    const Image image(3000, 3000, 255);
    const kvr::IntegralImage ii = image.integral();
    EXPECT_EQ(ii.boxSum(2990, 2990, 3000, 3000), 100 * 255);
    EXPECT_EQ(ii.boxSum(0, 0, 3, 3), 9 * 255);
    EXPECT_EQ(ii.boxSum(1500, 2900, 1513, 2913), 169 * 255);
}

// ---------------------------------------------------------------------------

TEST(RegionShape, TableOfRadii) {
    struct Case {
        int32_t radius, core, thickness, length, area;
    } cases[] = {
        {1, 1, 0, 0, 9}, {2, 1, 0, 0, 9}, {3, 2, 1, 3, 37}, {4, 3, 1, 5, 69}, {5, 4, 1, 7, 109}, {6, 4, 2, 5, 121},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("radius " + std::to_string(c.radius));
        const kvr::RegionShape s = kvr::regionShape(c.radius);
        EXPECT_EQ(s.core, c.core);
        EXPECT_EQ(s.slabThickness, c.thickness);
        EXPECT_EQ(s.slabLength, c.length);
        EXPECT_EQ(s.area, c.area);
    }
}

TEST(RegionShape, MeanCoversExactlyTheRegion) {
    // A single bright pixel probed at every offset: the mean is 255 / area
    // where the region covers it and 0 elsewhere.
    for (int32_t r = 1; r <= kvr::kNewFastMaxRadius; ++r) {
        const kvr::RegionShape s = kvr::regionShape(r);
        int32_t covered = 0;
        for (int32_t dy = -7; dy <= 7; ++dy) {
            for (int32_t dx = -7; dx <= 7; ++dx) {
                Image image(21, 21, 0);
                image.at(10 + dx, 10 + dy) = 255;
                const float mean = kvr::regionMean(image.integral(), 10, 10, r);
                const bool expected = inRegion(dx, dy, s.core, s.slabThickness, s.slabLength);
                covered += expected;
                ASSERT_EQ(mean, expected ? 255.0f / float(s.area) : 0.0f) << "r " << r << " at " << dx << "," << dy;
            }
        }
        EXPECT_EQ(covered, s.area) << "r " << r;
    }
}

TEST(RegionShape, LargestRegionPicture) {
    // Radius 6: a 9 x 9 square with slabs 2 thick and 5 long on every side.
    const char* picture[] = {
        "....XXXXX....", "....XXXXX....", "..XXXXXXXXX..", "..XXXXXXXXX..", "XXXXXXXXXXXXX",
        "XXXXXXXXXXXXX", "XXXXXXXXXXXXX", "XXXXXXXXXXXXX", "XXXXXXXXXXXXX", "..XXXXXXXXX..",
        "..XXXXXXXXX..", "....XXXXX....", "....XXXXX....",
    };
    for (int32_t dy = -6; dy <= 6; ++dy) {
        for (int32_t dx = -6; dx <= 6; ++dx) {
            Image image(21, 21, 0);
            image.at(10 + dx, 10 + dy) = 121;
            const float mean = kvr::regionMean(image.integral(), 10, 10, 6);
            EXPECT_EQ(mean == 1.0f, picture[dy + 6][dx + 6] == 'X') << dx << "," << dy;
        }
    }
}

TEST(RegionShape, SizesThreeAndFiveAreTheSameBox) {
    const Image image = noise(30, 30, 3);
    const kvr::IntegralImage ii = image.integral();
    for (int32_t y = 6; y < 24; ++y)
        for (int32_t x = 6; x < 24; ++x) ASSERT_EQ(kvr::regionMean(ii, x, y, 1), kvr::regionMean(ii, x, y, 2));
}

// ---------------------------------------------------------------------------

// An image whose rings (region of radius r minus region of radius r - 1)
// take the given values around (cx, cy); the ring of index 0 is the 3 x 3
// core, everything outside radius 6 takes `outside`.
Image rings(const std::vector<uint8_t>& ringValues, uint8_t outside) {
    Image image(31, 31, outside);
    for (int32_t dy = -6; dy <= 6; ++dy) {
        for (int32_t dx = -6; dx <= 6; ++dx) {
            for (int32_t r = 2; r <= 6; ++r) {
                const kvr::RegionShape s = kvr::regionShape(r);
                if (!inRegion(dx, dy, s.core, s.slabThickness, s.slabLength)) continue;
                const size_t ring = size_t(r - 2);
                if (ring < ringValues.size()) image.at(15 + dx, 15 + dy) = ringValues[ring];
                break;
            }
        }
    }
    return image;
}

TEST(Scoring, SignRuleThresholdAndRadius) {
    // Region weights pi r^2 (pi as 3.14) of sizes 5, 7 and 9.
    const double a5 = 25 * 3.14 * 0.25, a7 = 49 * 3.14 * 0.25, a9 = 81 * 3.14 * 0.25;
    Image dot(31, 31, 255);
    dot.at(15, 15) = 0;
    const double dotScore = (1 - a5 * a5 / (a7 * a7)) * (9180.0 / 37 - 2040.0 / 9) / (9180.0 / 37);
    struct Case {
        const char* what;
        Image image;
        double score;
        int32_t radius;
    } cases[] = {
        {"constant", Image(31, 31, 140), 0, 0},
        {"black", Image(31, 31, 0), 0, 0},  // 0/0 never passes
        // Size 7 passes; the later steps stay under 0.01.
        {"dark dot on bright", dot, dotScore, 3},
        // The largest step is the first one, but sizes 9 and 11 still pass
        // 0.01, so the radius is that of size 11.
        {"dark core on bright", rings({0}, 255), 1 - a5 * a5 / (a7 * a7), 5},
        // The mean falls from size 5 to 7 after the tie of 3 and 5 (a rise):
        // the reversal ends the loop before anything passed.
        {"bright core on dark", rings({255}, 0), 0, 0},
        // Rises at size 7, falls at size 9: the fall ends the loop, so its
        // radius never replaces the one of size 7.
        {"dark core, bright ring, dark outside", rings({0, 255}, 0), 1 - a5 * a5 / (a7 * a7), 3},
        // The tie of sizes 3 and 5 counts as a rise, so any fall after it
        // ends the loop: a mean that keeps falling never scores.
        {"bright core, dim rings", rings({255, 100, 100, 100, 100}, 100), 0, 0},
        // Dark out to radius 3: the means first rise at size 9 (the largest
        // step) and still pass 0.01 at sizes 11 and 13.
        {"dark out to radius 3 on bright", rings({0, 0}, 255), 1 - a7 * a7 / (a9 * a9), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const kvr::PixelScore s = kvr::scorePixel(c.image.integral(), 15, 15);
        EXPECT_NEAR(s.score, c.score, 1e-5);
        if (c.score > 0) {
            EXPECT_EQ(s.radius, c.radius);
        }
        EXPECT_EQ(s.score == 0.0f, c.score == 0.0);
    }
}

TEST(Scoring, ConstantImagesScoreNothing) {
    for (int value : {0, 1, 77, 254, 255}) {
        const Image image(40, 40, uint8_t(value));
        kvr::ScoreMaps maps(40, 40);
        kvr::scoreImage(image.integral(), maps, kvr::kSuppressionMask);
        for (float s : maps.scores) ASSERT_EQ(s, 0.0f) << "value " << value;
    }
}

TEST(Scoring, MarginOfSix) {
    // Noise scores somewhere inside, never within 6 of a border.
    const Image image = noise(40, 36, 5);
    kvr::ScoreMaps maps(40, 36);
    kvr::scoreImage(image.integral(), maps, kvr::kSuppressionMask);
    int32_t inside = 0;
    for (int32_t y = 0; y < 36; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            const bool scored = maps.score(x, y) > 0;
            if (x < 6 || y < 6 || x >= 34 || y >= 30) {
                ASSERT_FALSE(scored) << x << "," << y;
            }
            inside += scored;
        }
    }
    EXPECT_GT(inside, 0);

    // 13 x 13 has exactly one scorable pixel, (6, 6); one less either way has none.
    struct Case {
        int32_t width, height, expected;
    } cases[] = {{13, 13, 1}, {12, 13, 0}, {13, 12, 0}, {14, 13, 2}, {12, 12, 0}};
    for (const Case& c : cases) {
        Image dots(c.width, c.height, 255);
        dots.at(6, 6) = 0;
        if (c.width > 7) dots.at(7, 6) = 0;
        kvr::ScoreMaps m(c.width, c.height);
        kvr::scoreImage(dots.integral(), m, kvr::kSuppressionMask);
        int32_t stored = 0;
        for (float s : m.scores) stored += s > 0;
        // Two dots side by side score alike and the later pixel wins the tie.
        EXPECT_EQ(stored, c.expected > 0 ? 1 : 0) << c.width << "x" << c.height;
        if (c.expected > 0) {
            EXPECT_GT(m.score(c.width == 14 ? 7 : 6, 6), 0.0f);
        }
    }
}

TEST(Scoring, TiedNeighboursLeaveTheLastPixelInScanOrder) {
    // All nine pixels around a dark dot see the same means and radius; each
    // later one clears the earlier ones, so (21, 21) alone remains.
    Image image(41, 41, 255);
    image.at(20, 20) = 0;
    kvr::ScoreMaps maps(41, 41);
    kvr::scoreImage(image.integral(), maps, kvr::kSuppressionMask);
    for (int32_t y = 0; y < 41; ++y)
        for (int32_t x = 0; x < 41; ++x) EXPECT_EQ(maps.score(x, y) > 0, x == 21 && y == 21) << x << "," << y;
    EXPECT_EQ(maps.radius(21, 21), 3);
}

// ---------------------------------------------------------------------------

TEST(Suppression, MaskIsTheDiscOfRadiusFive) {
    int32_t cells = 0;
    for (int32_t dy = -5; dy <= 5; ++dy)
        for (int32_t dx = -5; dx <= 5; ++dx) {
            const int32_t v = kvr::kSuppressionMask[(dy + 5) * 11 + dx + 5];
            EXPECT_EQ(v, dx * dx + dy * dy <= 26 ? 1 : 0) << dx << "," << dy;
            cells += v;
        }
    EXPECT_EQ(cells, 89);
}

TEST(Suppression, OneNeighbourAgainstTheCandidate) {
    // Candidate at (10, 10) with score 0.5 and radius 3 against one scored
    // neighbour at offset (dx, dy).
    struct Case {
        const char* what;
        int32_t dx, dy;
        float score;
        int32_t radius;
        bool stored, neighbourKept;
    } cases[] = {
        {"higher score wins", -1, 0, 0.6f, 1, false, true},
        {"tie, larger radius wins", 0, -1, 0.5f, 4, false, true},
        {"tie, same radius loses", 3, -2, 0.5f, 3, true, false},
        {"tie, smaller radius loses", -2, -4, 0.5f, 2, true, false},
        {"lower score is cleared", -5, 0, 0.4f, 6, true, false},
        {"disc edge row -5 column 1", 1, -5, 0.4f, 1, true, false},
        {"disc edge row -1 column 5", 5, -1, 0.9f, 1, false, true},
        {"outside the disc", 2, -5, 0.9f, 1, true, true},
        {"outside the disc corner", -5, -5, 0.9f, 1, true, true},
        {"own row to the right: not yet scored", 1, 0, 0.9f, 1, true, true},
        {"rows below are never consulted", 0, 1, 0.9f, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvr::ScoreMaps maps(21, 21);
        maps.score(10 + c.dx, 10 + c.dy) = c.score;
        maps.radius(10 + c.dx, 10 + c.dy) = c.radius;
        const bool stored = kvr::suppressAndStore(maps, kvr::kSuppressionMask, 10, 10, 0.5f, 3);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(maps.score(10, 10), c.stored ? 0.5f : 0.0f);
        if (c.stored) {
            EXPECT_EQ(maps.radius(10, 10), 3);
        }
        EXPECT_EQ(maps.score(10 + c.dx, 10 + c.dy), c.neighbourKept ? c.score : 0.0f);
    }
}

TEST(Suppression, VisitOrderDecidesWhatIsCleared) {
    // Row 0 first, then upwards; within a row from the right. Neighbours
    // cleared before the dominating one is met stay cleared.
    struct Cell {
        int32_t dx, dy;
        float score;
    };
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        std::vector<bool> kept;
        bool stored;
    } cases[] = {
        {"own row before the rows above", {{-1, 0, 0.1f}, {0, -3, 0.9f}}, {false, true}, false},
        {"dominating own row stops early", {{-1, 0, 0.9f}, {0, -3, 0.1f}}, {true, true}, false},
        {"right before left", {{3, -1, 0.1f}, {-3, -1, 0.9f}}, {false, true}, false},
        {"dominating right keeps left", {{3, -1, 0.9f}, {-3, -1, 0.1f}}, {true, true}, false},
        {"all weaker: all cleared", {{-4, 0, 0.2f}, {4, -3, 0.3f}, {0, -5, 0.1f}}, {false, false, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvr::ScoreMaps maps(21, 21);
        for (const Cell& cell : c.cells) {
            maps.score(10 + cell.dx, 10 + cell.dy) = cell.score;
            maps.radius(10 + cell.dx, 10 + cell.dy) = 2;
        }
        EXPECT_EQ(kvr::suppressAndStore(maps, kvr::kSuppressionMask, 10, 10, 0.5f, 2), c.stored);
        for (size_t i = 0; i < c.cells.size(); ++i) {
            const Cell& cell = c.cells[i];
            EXPECT_EQ(maps.score(10 + cell.dx, 10 + cell.dy), c.kept[i] ? cell.score : 0.0f) << "cell " << i;
        }
    }
}

// ---------------------------------------------------------------------------

TEST(Patch, BoxHalfSizesFollowTheRadius) {
    struct Case {
        int32_t radius;
        bool doubled;
        int32_t h0, h1, h2;
    } cases[] = {
        {1, false, 1, 1, 0}, {2, false, 2, 1, 1}, {3, false, 3, 2, 1}, {4, false, 4, 3, 1},
        {5, false, 5, 3, 2}, {6, false, 6, 4, 2}, {1, true, 2, 1, 1},  {2, true, 4, 3, 1},
        {3, true, 6, 4, 2},  {4, true, 8, 5, 3},  {5, true, 11, 6, 3}, {6, true, 13, 8, 4},
    };
    for (const Case& c : cases) {
        const kvr::PatchBoxes b = kvr::patchBoxes(c.radius, c.doubled);
        EXPECT_EQ(b.half[0], c.h0) << c.radius << (c.doubled ? " doubled" : "");
        EXPECT_EQ(b.half[1], c.h1) << c.radius << (c.doubled ? " doubled" : "");
        EXPECT_EQ(b.half[2], c.h2) << c.radius << (c.doubled ? " doubled" : "");
    }
    const kvr::PatchBoxes b = kvr::patchBoxes(3, false);
    const float sum = 0.1618f + 0.5502f + 0.9495f;
    EXPECT_EQ(b.weight[0], 0.1618f / sum);
    EXPECT_EQ(b.weight[1], 0.5502f / sum);
    EXPECT_EQ(b.weight[2], 0.9495f / sum);
}

TEST(Patch, BoxesLeavingTheImageDropOutWithoutRenormalising) {
    // Constant 200 in a 60 x 60 image, boxes of half-sizes 13, 8, 4 around
    // (30, 30): the patch reaches 20 pixels either way, so its outer rows and
    // columns lose the big box.
    const Image image(60, 60, 200);
    const kvr::IntegralImage ii = image.integral();
    const kvr::PatchBoxes boxes = kvr::patchBoxes(6, true);
    std::vector<uint8_t> patch(41 * 41, 99);
    kvr::buildPatch(ii, 30, 30, boxes, 20, patch.data());
    const float w0 = boxes.weight[0], w1 = boxes.weight[1], w2 = boxes.weight[2];
    const auto all = uint8_t(0.0f + w0 * 200.0f + w1 * 200.0f + w2 * 200.0f);
    const auto noBig = uint8_t(0.0f + w1 * 200.0f + w2 * 200.0f);
    EXPECT_GE(all, 199);
    EXPECT_EQ(noBig, 180);
    // Patch column c maps to image column c + 10; the big box fits for image
    // columns 13 ... 46, i.e. patch columns 3 ... 36.
    for (int32_t c = 0; c < 41; ++c) {
        const uint8_t expected = (c >= 3 && c <= 36) ? all : noBig;
        EXPECT_EQ(patch[20 * 41 + c], expected) << "column " << c;
        EXPECT_EQ(patch[c * 41 + 20], expected) << "row " << c;
    }
}

TEST(Patch, OutsideTheImageIsZeroAndLayoutIsRowByRow) {
    // An asymmetric ramp near the top-left corner; single-pixel boxes make
    // each byte the pixel value (within truncation of the weighted sum).
    Image image(30, 30, 0);
    for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 30; ++x) image.at(x, y) = uint8_t(3 * x + 5 * y);
    kvr::PatchBoxes boxes = kvr::patchBoxes(1, false);
    boxes.half[0] = boxes.half[1] = boxes.half[2] = 0;
    std::vector<uint8_t> patch(41 * 41, 99);
    kvr::buildPatch(image.integral(), 5, 8, boxes, 20, patch.data());
    for (int32_t row = 0; row < 41; ++row) {
        for (int32_t col = 0; col < 41; ++col) {
            const int32_t x = 5 - 20 + col, y = 8 - 20 + row;
            const int v = patch[size_t(row) * 41 + size_t(col)];
            if (x < 0 || y < 0 || x >= 30 || y >= 30) {
                ASSERT_EQ(v, 0) << col << "," << row;
            } else {
                ASSERT_LE(std::abs(v - int(image.at(x, y))), 1) << col << "," << row;
            }
        }
    }
}

TEST(Position, DoubledImagesAreHalvedAndRounded) {
    struct Case {
        int32_t x, y;
        bool doubled;
        int32_t fx, fy;
    } cases[] = {
        {9, 4, true, 5, 2}, {0, 0, true, 0, 0},      {1, 1, true, 1, 1},
        {2, 3, true, 1, 2}, {175, 351, true, 88, 176}, {9, 4, false, 9, 4},
    };
    for (const Case& c : cases) {
        const auto [x, y] = kvr::framePosition(c.x, c.y, c.doubled);
        EXPECT_EQ(x, c.fx) << c.x << "," << c.y;
        EXPECT_EQ(y, c.fy) << c.x << "," << c.y;
    }
}

}  // namespace
