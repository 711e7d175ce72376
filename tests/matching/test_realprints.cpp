// Matching on real prints: frames cut from one impression match where they
// overlap, frames of different fingers do not, merging grows the covered
// area, and the accept rate of frames of different impressions of a finger
// stays above a floor far below what the build gives.
#include <gtest/gtest.h>

#include <cstdio>

#include "MatchingFixtures.h"
#include "RealPrints.h"
#include "features/ConvexHull.h"
#include "matching/SampleMatching.h"
#include "matching/SampleMerging.h"

using namespace kvr;
using namespace kvrtest;

namespace {

const char* const kModels[] = {"88x88", "160x160", "96x176"};

// Sanitizer builds run far slower; they look at a subset.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kStride = 4;
#else
constexpr int kStride = 1;
#endif

// Frames this sparse hardly show a print.
constexpr size_t kMinKeypoints = 40;

int32_t area(const FeatureSet& s) {
    ConvexHull hull;
    return hull.build(s) ? hull.area() : 0;
}

// Pairs of frames cut from one impression sharing at least `fraction` of a
// frame, both with enough keypoints.
std::vector<std::pair<FrameEntry, FrameEntry>> overlappingPairs(const std::string& model, double fraction) {
    int w, h;
    frameSize(model, w, h);
    std::vector<std::pair<FrameEntry, FrameEntry>> pairs;
    const auto frames = testFramesOfModel(model);
    for (size_t i = 0; i < frames.size(); ++i)
        for (size_t j = 0; j < frames.size(); ++j)
            if (i != j && sameImpression(frames[i], frames[j]) &&
                sharedFraction(frames[i], frames[j], w, h) >= fraction &&
                featuresOf(frames[i]).size() >= kMinKeypoints && featuresOf(frames[j]).size() >= kMinKeypoints)
                pairs.emplace_back(frames[i], frames[j]);
    return pairs;
}

std::string name(const FrameEntry& e) {
    return e.db + "_" + std::to_string(e.finger) + "_" + std::to_string(e.impression) + "_" + std::to_string(e.k);
}

}  // namespace

TEST(RealPrints, OverlappingFramesOfOneImpressionMatch) {
    KVR_REQUIRE_DATA();
    for (const char* model : kModels) {
        const auto pairs = overlappingPairs(model, 0.6);
        ASSERT_GE(pairs.size(), 10u) << model;
        for (int level = 0; level < 3; ++level) {
            const auto m = matcherAtLevel(level);
            for (size_t p = 0; p < pairs.size(); p += kStride) {
                const auto& [a, b] = pairs[p];
                KeypointPairSet inliers;
                EXPECT_GT(matchSamples(*m, featuresOf(a), featuresOf(b), &inliers, nullptr), 0)
                    << model << " level " << level << ": " << name(a) << " vs " << name(b);
                // Cut from one impression, the kept pairs sit at the same
                // place in the print.
                int misplaced = 0;
                for (const auto& [t, q] : inliers)
                    if (std::abs((t.x + a.x) - (q.x + b.x)) > 3 || std::abs((t.y + a.y) - (q.y + b.y)) > 3) ++misplaced;
                EXPECT_LE(misplaced * 10, static_cast<int>(inliers.size())) << name(a) << " vs " << name(b);
            }
        }
    }
}

TEST(RealPrints, DifferentFingersDoNotMatch) {
    KVR_REQUIRE_DATA();
    // The first two impressions of every finger the tests walk, centre
    // frames. Fingers with the same number in the two 2000 sets are left out:
    // they match each other far too often to be different fingers (see the
    // report).
    for (const char* model : kModels) {
        std::vector<FrameEntry> frames;
        for (const FrameEntry& e : testFramesOfModel(model))
            if (e.k == 0 && e.impression <= 2) frames.push_back(e);
        ASSERT_GE(frames.size(), 40u) << model;
        for (int level = 0; level < 3; ++level) {
            const auto m = matcherAtLevel(level);
            int compared = 0;
            for (size_t i = 0; i < frames.size(); ++i)
                for (size_t j = i + 1; j < frames.size(); j += kStride) {
                    if (frames[i].finger == frames[j].finger) continue;
                    ++compared;
                    EXPECT_EQ(matchSamples(*m, featuresOf(frames[i]), featuresOf(frames[j]), nullptr, nullptr), 0)
                        << model << " level " << level << ": " << name(frames[i]) << " vs " << name(frames[j]);
                }
            EXPECT_GT(compared, 100);
        }
    }
}

TEST(RealPrints, MergingOverlappingFramesGrowsTheArea) {
    KVR_REQUIRE_DATA();
    const UBCMatcher m;
    for (const char* model : kModels) {
        // Frames sharing a third to a half of their area: both add to the
        // merged sample.
        int merged = 0;
        int w, h;
        frameSize(model, w, h);
        for (const auto& [a, b] : overlappingPairs(model, 0.3)) {
            if (sharedFraction(a, b, w, h) > 0.5 || merged >= 6) continue;
            MatchResult result;
            const SampleList finger{featuresOf(a)};
            if (matchFinger(m, finger, featuresOf(b), result) <= 0 || !result.mergeable) continue;
            SampleList samples = finger;
            ASSERT_TRUE(mergeMatchedSample(m, samples, featuresOf(b), result));
            const FeatureSet& s = samples[0];
            EXPECT_GT(area(s), std::max(area(featuresOf(a)), area(featuresOf(b)))) << name(a) << " + " << name(b);
            EXPECT_GT(s.size(), featuresOf(a).size());
            EXPECT_TRUE(std::is_sorted(s.begin(), s.end(), positionLess));
            for (const KeypointRecord& r : s) EXPECT_GE(r.x, 0);
            // The merged sample still recognises the touch it took in.
            EXPECT_GT(matchSamples(m, s, featuresOf(b), nullptr, nullptr), 0) << name(a) << " + " << name(b);
            ++merged;
        }
        EXPECT_GE(merged, 3) << model;
    }
}

TEST(RealPrints, AcceptRateOfDifferentImpressions) {
    KVR_REQUIRE_DATA();
    // Centre frames of different impressions of one finger: the touch was
    // placed again, so only part of the pairs overlap at all. The floors are
    // far below what the build gives.
    struct Floor {
        const char* model;
        double rate;
    } floors[] = {{"88x88", 0.02}, {"160x160", 0.10}, {"96x176", 0.05}};
    for (const Floor& f : floors) {
        std::vector<FrameEntry> frames;
        for (const FrameEntry& e : testFramesOfModel(f.model))
            if (e.k == 0) frames.push_back(e);
        for (int level = 0; level < 3; ++level) {
            const auto m = matcherAtLevel(level);
            int pairs = 0, accepted = 0;
            for (size_t i = 0; i < frames.size(); ++i)
                for (size_t j = i + 1; j < frames.size(); j += kStride) {
                    if (!sameFinger(frames[i], frames[j])) continue;
                    ++pairs;
                    if (matchSamples(*m, featuresOf(frames[i]), featuresOf(frames[j]), nullptr, nullptr) > 0)
                        ++accepted;
                }
            ASSERT_GT(pairs, 0);
            const double rate = static_cast<double>(accepted) / pairs;
            std::printf("[ rate     ] %s level %d: %d of %d pairs accepted (%.1f%%)\n", f.model, level, accepted,
                        pairs, 100.0 * rate);
            EXPECT_GE(rate, f.rate) << f.model << " level " << level;
        }
    }
}
