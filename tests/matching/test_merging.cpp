// Sample merging and coverage on small constructed samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "MatchingFixtures.h"
#include "matching/SampleMerging.h"

using namespace kvr;
using kvrtest::at;

namespace {

struct Merge {
    FeatureSet templ, probe;
    KeypointPairSet inliers;

    // An inlier: template keypoint at (tx, ty), probe keypoint at (px, py).
    void inlier(int tx, int ty, int px, int py, int count = 1) {
        templ.push_back(at(tx, ty, count));
        probe.push_back(at(px, py));
        inliers.emplace(templ.back(), probe.back());
    }
    bool run(const UBCMatcher& m = UBCMatcher{}) {
        sortByPosition(templ);
        sortByPosition(probe);
        return mergeSamples(m, templ, probe, inliers);
    }
    const KeypointRecord* find(int x, int y) const {
        for (const auto& r : templ)
            if (r.x == x && r.y == y) return &r;
        return nullptr;
    }
};

bool sortedByPosition(const FeatureSet& s) { return std::is_sorted(s.begin(), s.end(), positionLess); }

}  // namespace

TEST(MergeSamples, RefusedMergesLeaveTheTemplateAlone) {
    // Two inliers; three with collinear probe keypoints; not mergeable.
    Merge two, line;
    two.inlier(10, 10, 10, 10);
    two.inlier(30, 10, 30, 10);
    for (int i = 0; i < 4; ++i) line.inlier(10 * i, 5 * i, 10 * i, 5 * i);
    for (Merge* m : {&two, &line}) {
        m->templ.push_back(at(70, 70));
        const FeatureSet before = m->templ;
        EXPECT_FALSE(m->run());
        ASSERT_EQ(m->templ.size(), before.size());
        EXPECT_EQ(0, std::memcmp(m->templ.data(), before.data(), before.size() * sizeof(KeypointRecord)));
    }

    SampleList samples{line.templ};
    MatchResult result;
    result.templateIndex = 0;
    result.inliers = line.inliers;
    EXPECT_FALSE(mergeMatchedSample(UBCMatcher{}, samples, line.probe, result));
    result.mergeable = true;
    result.templateIndex = 3;  // names no sample
    EXPECT_FALSE(mergeMatchedSample(UBCMatcher{}, samples, line.probe, result));
}

TEST(MergeSamples, InliersAreAveragedWithTheirMappedProbeKeypoints) {
    // 20 exact inliers on a grid, and one in the middle whose probe keypoint
    // lies 3 pixels to the right: the fit barely moves, so it maps 3 pixels
    // right and the template keypoint moves by (2x + 3) / 2 - x = 1.
    Merge m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) m.inlier(20 + 20 * c, 20 + 20 * r, 20 + 20 * c, 20 + 20 * r);
    m.inlier(61, 50, 64, 50);
    ASSERT_TRUE(m.run());
    ASSERT_EQ(m.templ.size(), 21u);
    const KeypointRecord* moved = m.find(62, 50);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->count, 2);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 5; ++c) {
            const KeypointRecord* k = m.find(20 + 20 * c, 20 + 20 * r);
            ASSERT_NE(k, nullptr);
            EXPECT_EQ(k->count, 2);
        }
    EXPECT_TRUE(sortedByPosition(m.templ));
}

TEST(MergeSamples, WeakNeighboursOfStrongInliersAreDropped) {
    struct Case {
        int distance, inlierCount, neighbourCount;
        bool kept;
    } cases[] = {
        {5, 3, 1, false},
        {5, 2, 1, true},  // the inlier is not better supported by more than 1
        {8, 3, 1, true},  // 8 pixels is outside the radius
        {7, 3, 1, false},
        {5, 4, 2, true},  // the neighbour is not weak
    };
    for (const Case& c : cases) {
        Merge m;
        m.inlier(100, 100, 100, 100, c.inlierCount);
        m.inlier(160, 100, 160, 100);
        m.inlier(130, 150, 130, 150);
        m.templ.push_back(at(100 + c.distance, 100, c.neighbourCount));
        ASSERT_TRUE(m.run());
        EXPECT_EQ(m.find(100 + c.distance, 100) != nullptr, c.kept) << c.distance << " " << c.inlierCount;
        EXPECT_EQ(m.templ.size(), c.kept ? 4u : 3u);
    }
}

TEST(MergeSamples, TrimsWholeBucketsTowardTheBudget) {
    // 2050 keypoints, 50 over the budget. The least observed buckets go
    // first, a whole bucket at a time.
    struct Case {
        int ones, twos;
        size_t left;
    } cases[] = {
        {30, 40, 1980},
        {60, 40, 1990},
        {50, 0, 2000},
        {0, 0, 4},  // one bucket holds every non-inlier, and it goes whole
    };
    for (const Case& c : cases) {
        Merge m;
        m.inlier(0, 0, 0, 0, 5);
        m.inlier(490, 0, 490, 0, 5);
        m.inlier(0, 400, 0, 400, 5);
        m.inlier(490, 400, 490, 400, 5);
        int made = 0;
        for (int y = 0; y <= 400 && made < 2046; y += 10)
            for (int x = 0; x <= 490 && made < 2046; x += 10) {
                if ((x == 0 || x == 490) && (y == 0 || y == 400)) continue;
                const int count = made < c.ones ? 1 : made < c.ones + c.twos ? 2 : 5;
                m.templ.push_back(at(x, y, count));
                ++made;
            }
        ASSERT_EQ(m.templ.size(), 2050u);
        ASSERT_TRUE(m.run());
        EXPECT_EQ(m.templ.size(), c.left) << c.ones << " " << c.twos;
    }
}

TEST(MergeSamples, OutsideProbeKeypointsAreAddedAndCoordinatesShifted) {
    // Template = probe moved 50 to the left. Probe keypoint (20, 80) lies
    // outside the shared square and maps to x = -30; everything then moves
    // right by 30.
    Merge m;
    m.inlier(10, 60, 60, 60);
    m.inlier(50, 60, 100, 60);
    m.inlier(50, 100, 100, 100);
    m.inlier(10, 100, 60, 100);
    KeypointRecord outside = kvrtest::coded(20, 80, 7, 3);
    m.probe.push_back(outside);
    m.probe.push_back(at(80, 80));  // inside the shared square: not added
    ASSERT_TRUE(m.run());
    ASSERT_EQ(m.templ.size(), 5u);
    const KeypointRecord* added = m.find(0, 80);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->count, 3);
    EXPECT_EQ(0, std::memcmp(added->descriptor, outside.descriptor, kDescriptorBytes));
    for (const auto& [tx, ty] : {std::pair{40, 60}, std::pair{80, 60}, std::pair{80, 100}, std::pair{40, 100}}) {
        const KeypointRecord* k = m.find(tx, ty);
        ASSERT_NE(k, nullptr) << tx << "," << ty;
        EXPECT_EQ(k->count, 2);
    }
    EXPECT_TRUE(sortedByPosition(m.templ));
}

TEST(MergeSamples, AddedKeypointsMustKeepClearOfKeptOnes) {
    Merge m;
    m.inlier(100, 100, 100, 100);
    m.inlier(140, 100, 140, 100);
    m.inlier(120, 140, 120, 140);
    m.templ.push_back(at(200, 200));
    m.probe.push_back(at(205, 200));  // within 8 pixels of a kept keypoint
    m.probe.push_back(at(200, 208));  // exactly 8 away: added
    m.probe.push_back(at(300, 300));  // two 2 pixels apart: both added
    m.probe.push_back(at(302, 300));
    ASSERT_TRUE(m.run());
    EXPECT_EQ(m.find(205, 200), nullptr);
    EXPECT_NE(m.find(200, 208), nullptr);
    EXPECT_NE(m.find(300, 300), nullptr);
    EXPECT_NE(m.find(302, 300), nullptr);
    EXPECT_EQ(m.templ.size(), 7u);
}

TEST(MergeMatchedSample, MergesTheNamedSample) {
    Merge m;
    m.inlier(100, 100, 100, 100);
    m.inlier(140, 100, 140, 100);
    m.inlier(120, 140, 120, 140);
    m.probe.push_back(at(10, 10));
    SampleList samples{FeatureSet{at(1, 1), at(2, 2), at(3, 3)}, m.templ};
    MatchResult result;
    result.mergeable = true;
    result.templateIndex = 1;
    result.inliers = m.inliers;
    ASSERT_TRUE(mergeMatchedSample(UBCMatcher{}, samples, m.probe, result));
    EXPECT_EQ(samples[0].size(), 3u);
    EXPECT_EQ(samples[1].size(), 4u);
}

TEST(SampleSetArea, SumsTheHullsOfSamplesNotExcluded) {
    const FeatureSet square{at(10, 10), at(20, 10), at(20, 20), at(10, 20), at(15, 15)};
    FeatureSet triangle{at(0, 0), at(4, 0), at(0, 4)};
    const FeatureSet line{at(0, 0), at(5, 0), at(10, 0)};
    EXPECT_EQ(sampleSetArea(SampleList{square, triangle, line, FeatureSet{}, FeatureSet{at(1, 1)}}), 108);
    triangle.front().status = kSampleExcluded;
    EXPECT_EQ(sampleSetArea(SampleList{square, triangle}), 100);
    FeatureSet excludedSquare = square;
    excludedSquare.front().status = kSampleExcluded;
    EXPECT_EQ(sampleSetArea(SampleList{excludedSquare, triangle}), 0);
    EXPECT_EQ(sampleSetArea(SampleList{}), 0);
}
