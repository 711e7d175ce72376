// The keypoint index: nearest and radius queries over record positions.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "MatchingFixtures.h"
#include "matching/KeypointIndex.h"

using namespace kvr;
using kvrtest::at;

// Each answer pairs a list index with a squared distance. From (0, 0) the six points lie at 0,
// 100, 25, 2, 36 and 400, so a limit of four ends with index 4 at 36 and drops indices 1 and 5.
TEST(KeypointIndex, NearestIsAscendingAndLimited) {
    const FeatureSet points{at(0, 0), at(10, 0), at(3, 4), at(1, 1), at(-6, 0), at(0, 20)};
    const KeypointIndex index(points);
    std::vector<IndexDistance> out;
    index.nearest(0, 0, 4, out);
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0], IndexDistance(0, 0));
    EXPECT_EQ(out[1], IndexDistance(3, 2));
    EXPECT_EQ(out[2], IndexDistance(2, 25));
    EXPECT_EQ(out[3], IndexDistance(4, 36));
    // Asking for more than the list holds gives the whole list.
    index.nearest(0, 0, 25, out);
    EXPECT_EQ(out.size(), points.size());
}

TEST(KeypointIndex, SingleKeypointFindsOnlyItself) {
    const FeatureSet points{at(5, 5)};
    const KeypointIndex index(points);
    std::vector<IndexDistance> out;
    // The limit of 25 exceeds the list, so the answer is cut to one entry and not padded.
    index.nearest(5, 5, 25, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], IndexDistance(0, 0));
}

TEST(KeypointIndex, DuplicatePositionsBothAtDistanceZero) {
    const FeatureSet points{at(5, 5), at(9, 9), at(5, 5), at(30, 1)};
    const KeypointIndex index(points);
    std::vector<IndexDistance> out;
    index.nearest(5, 5, 3, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].second, 0);
    EXPECT_EQ(out[1].second, 0);
    // Which of the two tied records comes first is left open; the test only needs both indices to
    // appear.
    EXPECT_NE(out[0].first, out[1].first);
    EXPECT_EQ(out[2], IndexDistance(1, 32));
}

TEST(KeypointIndex, RadiusIsStrict) {
    struct Case {
        int x, y, radiusSq;
        bool found;
    } cases[] = {
        {8, 0, 64, false},  // exactly 8 pixels away
        {0, -8, 64, false},
        {5, 6, 64, true},   // 61
        {7, 3, 64, true},   // 58
        {8, 0, 65, true},
        {0, 0, 0, false},   // nothing is closer than 0
        {0, 0, 1, true},
    };
    for (const Case& c : cases) {
        const FeatureSet points{at(100 + c.x, 50 + c.y)};
        const KeypointIndex index(points);
        std::vector<IndexDistance> out;
        // The radius is passed squared, so 64 means 8 pixels, and (5, 6) is found because 25 + 36
        // = 61 is below it.
        index.within(100, 50, c.radiusSq, out);
        EXPECT_EQ(!out.empty(), c.found) << c.x << "," << c.y << " r2=" << c.radiusSq;
    }
}

TEST(KeypointIndex, RadiusAnswersSortedByDistance) {
    const FeatureSet points{at(7, 0), at(0, 0), at(3, 3), at(1, 0), at(0, 9), at(-2, -2)};
    const KeypointIndex index(points);
    std::vector<IndexDistance> out;
    index.within(0, 0, 64, out);
    // Only index 4 is left out: (0, 9) has squared distance 81, beyond 64.
    ASSERT_EQ(out.size(), 5u);
    for (size_t i = 1; i < out.size(); ++i) EXPECT_LE(out[i - 1].second, out[i].second);
    EXPECT_EQ(out.front(), IndexDistance(1, 0));
    EXPECT_EQ(out.back(), IndexDistance(0, 49));
}

TEST(KeypointIndex, EmptyListAndRebuild) {
    FeatureSet points;
    KeypointIndex index(points);
    // The stale entry shows that a search on an empty list clears the output instead of leaving
    // old answers in it.
    std::vector<IndexDistance> out{{1, 1}};
    index.nearest(0, 0, 5, out);
    EXPECT_TRUE(out.empty());
    index.within(0, 0, 64, out);
    EXPECT_TRUE(out.empty());
    // After the list changes, a rebuild makes the new points searchable.
    points = {at(1, 1), at(4, 4)};
    // No list is passed here: the index reads the caller's own vector, which must therefore
    // outlive it.
    index.build();
    index.nearest(0, 0, 5, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], IndexDistance(0, 2));
}

TEST(KeypointIndex, SearchBeforeBuildRaisesTheTreeError) {
    const FeatureSet points{at(1, 1), at(2, 2), at(3, 3)};
    // Passing false skips the build that the constructor otherwise does, which is why the other
    // tests can search at once.
    const KeypointIndex index(points, false);
    std::vector<IndexDistance> out;
    try {
        index.nearest(0, 0, 2, out);
        // Without this line a search that returned normally would pass the test.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The comparison is exact, so a nanoflann release that rewords the message breaks this
        // test.
        EXPECT_EQ(std::string(e.what()), "[nanoflann] findNeighbors() called before building the index.");
    }
}
