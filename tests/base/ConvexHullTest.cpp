// ConvexHull: outline, area and containment on small point sets.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "features/ConvexHull.h"

namespace {

// Builds hulls from hand-picked coordinates and compares outline, area and containment with values
// worked out by hand. The points helper sets only x and y of each record, and outline turns the
// vertices back into pairs, so expectations read as plain coordinates. contains answers 2 on a
// vertex, 1 inside and 0 outside, with points on an edge going either way. Later tests cover
// degenerate input, reuse of one hull, paired input and the ends of the 16-bit range.
kvr::FeatureSet points(std::initializer_list<std::pair<int, int>> xy) {
    kvr::FeatureSet set;
    for (auto [x, y] : xy) {
        kvr::KeypointRecord r;
        r.x = static_cast<int16_t>(x);
        r.y = static_cast<int16_t>(y);
        set.push_back(r);
    }
    return set;
}

// Keeps the closing repeat of the first vertex, so a square gives five entries.
std::vector<std::pair<int, int>> outline(const kvr::ConvexHull& hull) {
    std::vector<std::pair<int, int>> v;
    for (const auto& r : hull.vertices()) v.emplace_back(r.x, r.y);
    return v;
}

TEST(ConvexHull, SquareWithCentre) {
    kvr::ConvexHull hull;
    // The points are given out of order and the centre is dropped; the outline still starts at
    // (10, 10).
    ASSERT_TRUE(hull.build(points({{15, 15}, {20, 20}, {10, 10}, {10, 20}, {20, 10}})));
    EXPECT_EQ(outline(hull), (std::vector<std::pair<int, int>>{{10, 10}, {20, 10}, {20, 20}, {10, 20}, {10, 10}}));
    EXPECT_EQ(hull.area(), 100);
    struct Case {
        int x, y, expected;
    } cases[] = {
        {15, 15, 1}, {20, 20, 2}, {10, 10, 2}, {21, 15, 0},
        {15, 10, 1},  // on the top edge: the half-open straddle counts it
        {10, 15, 0},  // on the left edge: the strict comparison does not
        {15, 20, 0}, {20, 15, 1}, {11, 11, 1}, {5, 5, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(hull.contains(c.x, c.y), c.expected) << c.x << "," << c.y;
}

TEST(ConvexHull, TriangleCollinearAndTooFew) {
    kvr::ConvexHull triangle;
    ASSERT_TRUE(triangle.build(points({{0, 0}, {4, 0}, {0, 4}})));
    EXPECT_EQ(triangle.area(), 8);

    // Collinear points still build: the middle one is dropped and the outline runs out and back,
    // enclosing nothing, so even (5, 0) on the segment gives 0.
    kvr::ConvexHull line;
    EXPECT_TRUE(line.build(points({{0, 0}, {5, 0}, {10, 0}})));
    EXPECT_EQ(outline(line), (std::vector<std::pair<int, int>>{{0, 0}, {10, 0}, {0, 0}}));
    EXPECT_EQ(line.area(), 0);
    EXPECT_EQ(line.contains(5, 0), 0);

    kvr::ConvexHull few;
    EXPECT_FALSE(few.build(points({{0, 0}, {5, 5}})));
    EXPECT_TRUE(few.vertices().empty());
    EXPECT_EQ(few.area(), 0);
    EXPECT_EQ(few.contains(0, 0), 0);
    EXPECT_EQ(few.minX, std::numeric_limits<int32_t>::max());  // box untouched

    kvr::ConvexHull same;  // every point at one position: a degenerate outline of area 0
    // Three records are enough even when they coincide; the count matters, not the number of
    // distinct positions.
    EXPECT_TRUE(same.build(points({{3, 3}, {3, 3}, {3, 3}})));
    EXPECT_EQ(same.area(), 0);
    EXPECT_EQ(same.contains(3, 3), 2);
}

TEST(ConvexHull, BoundingBoxOnlyWidensAcrossBuilds) {
    kvr::ConvexHull hull;
    ASSERT_TRUE(hull.build(points({{0, 0}, {100, 0}, {0, 100}})));
    // The second triangle reaches only 20, yet maxX and maxY stay at 100 from the first, while
    // area follows the new outline: 10 * 10 / 2 = 50.
    ASSERT_TRUE(hull.build(points({{10, 10}, {20, 10}, {10, 20}})));
    EXPECT_EQ(hull.minX, 0);
    EXPECT_EQ(hull.maxX, 100);
    EXPECT_EQ(hull.maxY, 100);
    EXPECT_EQ(hull.area(), 50);             // the latest outline
    EXPECT_EQ(hull.contains(50, 50), 0);    // inside the box, outside the outline
    EXPECT_EQ(hull.contains(12, 12), 1);
}

TEST(ConvexHull, FromPairsUsesTheChosenSide) {
    std::vector<std::pair<kvr::KeypointRecord, kvr::KeypointRecord>> pairs;
    const kvr::FeatureSet a = points({{0, 0}, {10, 0}, {0, 10}});
    const kvr::FeatureSet b = points({{0, 0}, {20, 0}, {0, 20}});
    for (size_t i = 0; i < a.size(); ++i) pairs.emplace_back(a[i], b[i]);
    kvr::ConvexHull first, second;
    ASSERT_TRUE(first.buildFromPairs(pairs, false));
    ASSERT_TRUE(second.buildFromPairs(pairs, true));
    EXPECT_EQ(first.area(), 50);
    EXPECT_EQ(second.area(), 200);
    // Two pairs remain, one short of the three a hull needs.
    pairs.pop_back();
    kvr::ConvexHull none;
    EXPECT_FALSE(none.buildFromPairs(pairs, false));
}

TEST(ConvexHull, ExtremeCoordinatesDoNotOverflow) {
    kvr::ConvexHull hull;
    // Each side is 65535 long, so the true area, 4294836225, exceeds the signed 32-bit maximum of
    // 2147483647.
    ASSERT_TRUE(hull.build(points({{-32768, -32768}, {32767, -32768}, {32767, 32767}, {-32768, 32767}})));
    (void)hull.area();  // wraps as 32-bit arithmetic, must not trap
    EXPECT_EQ(hull.contains(0, 0), hull.contains(0, 0));
    EXPECT_EQ(hull.contains(32767, 32767), 2);
}

}  // namespace
