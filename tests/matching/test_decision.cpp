// The match decision: score, security levels, overlap, and the wrappers the
// flows call, on samples built so that descriptor matching pairs exactly the
// intended keypoints.
#include <gtest/gtest.h>

#include <cmath>

#include "MatchingFixtures.h"
#include "features/ConvexHull.h"
#include "matching/SampleMatching.h"

using namespace kvr;
using kvrtest::coded;

namespace {

// Every pair shares a descriptor code, so each template keypoint's exact copy
// is its only candidate.
struct Samples {
    FeatureSet templ, probe;
    int code = 0;

    // A consistent pair: the same position on both sides.
    void group(int x, int y) {
        templ.push_back(coded(x, y, code));
        probe.push_back(coded(x, y, code));
        ++code;
    }
    // A pair that fits nothing: the template side is far away and scaled up.
    void wrong(int x, int y) {
        templ.push_back(coded(600 - 3 * x, 3 * y + 300, code));
        probe.push_back(coded(x, y, code));
        ++code;
    }
    // A probe keypoint no template keypoint resembles.
    void unmatched(int x, int y) { probe.push_back(coded(x, y, 1000 + code++)); }
    void sort() {
        sortByPosition(templ);
        sortByPosition(probe);
    }
};

// A ring of 10 consistent pairs around (100, 100), radius 40, and `inside`
// wrong pairs whose probe keypoints lie inside the ring.
Samples ringWithRest(int inside) {
    Samples s;
    for (int i = 0; i < 10; ++i) {
        const double a = i * 2 * M_PI / 10;
        s.group(static_cast<int>(std::lround(100 + 40 * std::cos(a))), static_cast<int>(std::lround(100 + 40 * std::sin(a))));
    }
    for (int i = 0; i < inside; ++i) s.wrong(85 + (i % 5) * 7, 85 + (i / 5) * 7);
    s.sort();
    return s;
}

// A 3 x 3 grid of consistent pairs, spacing 10 (hull area 400), one more
// pair inside, and four unmatched probe corners spanning width x height.
Samples squareInFrame(int width, int height) {
    Samples s;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) s.group(100 + 10 * c, 100 + 10 * r);
    s.group(105, 105);
    s.unmatched(90, 90);
    s.unmatched(90 + width, 90);
    s.unmatched(90, 90 + height);
    s.unmatched(90 + width, 90 + height);
    s.sort();
    return s;
}

Samples unrelated(int seed) {
    Samples s;
    s.code = 5000 + seed * 100;
    for (int i = 0; i < 12; ++i) s.group(10 * i, 7 * i + seed);
    // Shift the probe codes so that nothing pairs.
    for (auto& r : s.probe) kvrtest::setCode(r, 9000 + r.x + seed);
    return s;
}

}  // namespace

TEST(MatchScore, CountsRestKeypointsInsideEachGroupHull) {
    UBCMatcher m;
    PairedKeypoints g;
    for (int i = 0; i < 10; ++i) g.templateSide.push_back(kvrtest::at(i % 2 ? 0 : 50, i * 5));
    g.templateSide.push_back(kvrtest::at(50, 0));
    g.templateSide.push_back(kvrtest::at(0, 45));
    // Inside, on a vertex, duplicated, and outside.
    FeatureSet rest{kvrtest::at(25, 20), kvrtest::at(0, 5), kvrtest::at(25, 20), kvrtest::at(80, 20)};
    EXPECT_FLOAT_EQ(matchScore(m, {g}, 10, rest), 10.0f / 12.0f);
    // A keypoint inside two groups counts twice.
    EXPECT_FLOAT_EQ(matchScore(m, {g, g}, 20, rest), 20.0f / 24.0f);
    EXPECT_EQ(matchScore(m, {g}, 10, FeatureSet{}), 1.0f);
}

TEST(MatchSamples, ScoreAgainstSecurityLevels) {
    struct Case {
        int inside;
        float score;
        bool accepted[3];
        bool mergeable;  // at level 0
    } cases[] = {
        {0, 1.0f, {true, true, true}, true},
        {5, 10.0f / 15.0f, {true, true, true}, true},
        {10, 0.5f, {true, false, false}, false},  // accepted, but below the merge score
        {20, 10.0f / 30.0f, {true, false, false}, false},
    };
    for (const Case& c : cases) {
        const Samples s = ringWithRest(c.inside);
        for (int level = 0; level < 3; ++level) {
            const auto m = kvrtest::matcherAtLevel(level);
            ASSERT_TRUE(m);
            KeypointPairSet inliers;
            bool mergeable = false;
            MatchDetails details;
            const int32_t r = matchSamples(*m, s.templ, s.probe, &inliers, &mergeable, &details);
            SCOPED_TRACE(testing::Message() << "inside " << c.inside << " level " << level);
            EXPECT_EQ(details.candidatePairs, 10 + c.inside);
            EXPECT_EQ(details.total, 10);
            EXPECT_FLOAT_EQ(details.score, c.score);
            EXPECT_EQ(r, c.accepted[level] ? 10 : 0);
            EXPECT_EQ(details.accepted, c.accepted[level]);
            // The inliers are filled whether or not the match is accepted.
            ASSERT_EQ(inliers.size(), 10u);
            for (const auto& [t, p] : inliers) EXPECT_TRUE(samePosition(t, p));
            if (level == 0) {
                EXPECT_EQ(mergeable, c.mergeable);
            }
            if (!c.accepted[level]) {
                EXPECT_FALSE(mergeable);
            }
        }
    }
}

TEST(MatchSamples, OverlapDecidesMergeable) {
    UBCMatcher m;
    struct Case {
        int width, height, overlap;
        bool mergeable;
    } cases[] = {{50, 40, 20, true}, {50, 42, 19, false}, {30, 30, 44, true}};
    for (const Case& c : cases) {
        const Samples s = squareInFrame(c.width, c.height);
        bool mergeable = false;
        MatchDetails details;
        EXPECT_EQ(matchSamples(m, s.templ, s.probe, nullptr, &mergeable, &details), 10);
        EXPECT_EQ(details.overlap, c.overlap);
        EXPECT_EQ(mergeable, c.mergeable) << c.width << "x" << c.height;
    }
    // Nothing sets it back to false.
    const Samples low = squareInFrame(50, 42);
    bool mergeable = true;
    EXPECT_EQ(matchSamples(m, low.templ, low.probe, nullptr, &mergeable), 10);
    EXPECT_TRUE(mergeable);
}

TEST(MatchSamples, TinySamplesGiveZeroAndLeaveTheOutputs) {
    UBCMatcher m;
    const Samples s = ringWithRest(0);
    const FeatureSet three(s.probe.begin(), s.probe.begin() + 3);
    KeypointPairSet inliers;
    inliers.emplace(kvrtest::at(1, 1), kvrtest::at(1, 1));
    bool mergeable = true;
    EXPECT_EQ(matchSamples(m, s.templ, three, &inliers, &mergeable), 0);
    EXPECT_TRUE(inliers.empty());
    EXPECT_TRUE(mergeable);
    EXPECT_EQ(matchSamples(m, three, s.probe, nullptr, nullptr), 0);
    EXPECT_EQ(matchSamples(m, FeatureSet{}, FeatureSet{}, nullptr, nullptr), 0);
    // Unrelated samples pair nothing.
    const Samples other = unrelated(1);
    EXPECT_EQ(matchSamples(m, other.templ, other.probe, nullptr, nullptr), 0);
}

TEST(MatchWrappers, FingerEnrolmentAndSampleSets) {
    UBCMatcher m;
    const Samples good = ringWithRest(0), bad = unrelated(2), bad2 = unrelated(3);
    MatchResult result;

    // Verification: the second sample matches.
    const SampleList finger{bad.templ, good.templ, good.templ};
    EXPECT_EQ(matchFinger(m, finger, good.probe, result), 10);
    EXPECT_EQ(result.templateIndex, 1);
    EXPECT_TRUE(result.mergeable);
    EXPECT_EQ(result.inliers.size(), 10u);
    EXPECT_EQ(matchFinger(m, SampleList{bad.templ}, good.probe, result), 0);
    EXPECT_EQ(result.templateIndex, -1);
    EXPECT_FALSE(result.mergeable);
    EXPECT_EQ(matchFinger(m, SampleList{}, good.probe, result), 0);

    // Enrolment: excluded samples on either side take no part.
    SampleList earlier{bad.templ, good.templ};
    EXPECT_EQ(matchEnrolSample(m, earlier, good.probe, result, 1), 10);
    EXPECT_EQ(result.templateIndex, 1);
    EXPECT_EQ(matchEnrolSample(m, earlier, good.probe, result, 0), 0);
    EXPECT_EQ(result.templateIndex, -1);
    for (int32_t k : {-1, 2}) EXPECT_EQ(matchEnrolSample(m, earlier, good.probe, result, k), 0);
    earlier[1].front().status = kSampleExcluded;
    EXPECT_EQ(matchEnrolSample(m, earlier, good.probe, result, 1), 0);
    EXPECT_TRUE(result.inliers.empty());
    earlier[1].front().status = kSampleMerged;
    FeatureSet excludedProbe = good.probe;
    excludedProbe.front().status = kSampleExcluded;
    EXPECT_EQ(matchEnrolSample(m, earlier, excludedProbe, result, 1), 0);
    EXPECT_EQ(matchEnrolSample(m, earlier, good.probe, result, 1), 10);

    // Evaluation: every train sample against every query sample.
    EXPECT_EQ(matchSampleSets(m, SampleList{bad.templ, good.templ}, SampleList{bad2.probe, good.probe}, result), 10);
    EXPECT_EQ(result.templateIndex, 1);
    EXPECT_EQ(matchSampleSets(m, SampleList{bad.templ}, SampleList{good.probe}, result), 0);
    EXPECT_EQ(result.templateIndex, -1);
    EXPECT_EQ(matchSampleSets(m, SampleList{}, SampleList{good.probe}, result), 0);
}
