// Verification by the best finger under profile 1: the winner among the
// fingers that reach the attempt's threshold, and that threshold as it rises
// with the number of comparisons an attempt makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "featuredetector/FeatureDetector.h"
#include "matching/FingerSearch.h"
#include "matching/MatchingProfile.h"
#include "matching/consensus/ConsensusThresholds.h"

namespace {

// A profile whose fingers score what the test says.
class ScoredProfile : public kvr::MatchingProfile {
public:
    std::map<const kvr::SampleList*, float> scores;
    mutable std::vector<float> bounds;  // the bound each finger was asked to reach

    std::unique_ptr<kvr::FeatureDetector> createDetector(const kvr::SensorContext&) const override { return nullptr; }
    int32_t matchFinger(const kvr::SampleList&, const kvr::FeatureSet&, kvr::MatchResult&) const override { return 0; }
    int32_t matchEnrolSample(const kvr::SampleList&, const kvr::FeatureSet&, kvr::MatchResult&,
                             int32_t) const override {
        return 0;
    }
    float acceptThreshold(const std::vector<const kvr::SampleList*>&) const override { return 0; }
    float fingerScore(const kvr::SampleList&, const kvr::FeatureSet&, int32_t&) const override { return 0; }
    bool ranksFingers() const override { return true; }
    float bestScore(const kvr::SampleList& samples, const kvr::FeatureSet&, float from,
                    kvr::MatchResult& result) const override {
        bounds.push_back(from);
        result.reset();
        const float s = scores.at(&samples);
        if (!(s >= from)) return 0;
        result.templateIndex = static_cast<int32_t>(samples.size());  // tells the fingers apart
        return s;
    }
};

TEST(BestFinger, HighestScoreWinsAndTheLowerIdBreaksTies) {
    struct Case {
        const char* what;
        std::vector<float> scores;  // per finger, in search order
        std::vector<int32_t> ids;
        float threshold;
        int32_t winner;  // index, -1 none
    };
    const Case cases[] = {
        {"the best is last in order", {5.0f, 6.0f, 9.0f}, {1, 2, 3}, 4.0f, 2},
        {"the best is first in order", {9.0f, 6.0f, 5.0f}, {1, 2, 3}, 4.0f, 0},
        {"equal scores: the lower id, wherever it stands", {7.0f, 9.0f, 9.0f}, {5, 8, 3}, 4.0f, 2},
        {"equal scores: the lower id first", {9.0f, 9.0f}, {2, 6}, 4.0f, 0},
        {"only one reaches the threshold", {3.9f, 4.0f, 1.0f}, {1, 2, 3}, 4.0f, 1},
        {"none reaches it", {3.9f, 2.0f}, {1, 2}, 4.0f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<kvr::SampleList> stored(c.scores.size());
        ScoredProfile profile;
        std::vector<const kvr::SampleList*> fingers;
        for (size_t i = 0; i < stored.size(); ++i) {
            stored[i].resize(i + 1);
            profile.scores[&stored[i]] = c.scores[i];
            fingers.push_back(&stored[i]);
        }
        kvr::FingerDecision decision;
        decision.threshold = c.threshold;
        kvr::MatchResult result;
        kvr::bestMatchingFinger(profile, fingers, c.ids, kvr::FeatureSet{}, result, decision);
        EXPECT_EQ(decision.finger, c.winner);
        if (c.winner >= 0) {
            EXPECT_EQ(decision.score, c.scores[static_cast<size_t>(c.winner)]);
            EXPECT_EQ(result.templateIndex, c.winner + 1);  // the winner's match, not the last one scored
        } else {
            EXPECT_EQ(decision.score, 0.0f);
        }
        // Later fingers need only reach the best so far, never less than the threshold.
        for (float b : profile.bounds) EXPECT_GE(b, c.threshold);
    }
}

// The threshold of an attempt rises with the logarithm of its comparisons
// once a fitted tail asks for more than a single comparison's level, follows
// the higher of the two tails (real and synthetic impostors), and the levels
// keep their order at every count.
TEST(AttemptThreshold, RisesWithTheComparisonsAndKeepsTheLevelsInOrder) {
    for (const auto& [w, h] : {std::pair{88, 88}, std::pair{160, 160}, std::pair{96, 176}, std::pair{50, 50}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const kvr::ConsensusLevels levels = kvr::consensusLevels(w, h);
        for (const kvr::ImpostorTail& tail : levels.tails) {
            ASSERT_GT(tail.share, 0.0);
            ASSERT_GT(tail.scale, 0.0f);
        }
        for (int32_t level = 0; level < 3; ++level) {
            float last = 0;
            for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{12}, int64_t{60}, int64_t{600}, int64_t{100000}}) {
                const float t = kvr::attemptThreshold(levels, level, n);
                EXPECT_GE(t, levels.accept[level]) << n;
                EXPECT_GE(t, last) << n;
                if (level > 0) {
                    EXPECT_GE(t, kvr::attemptThreshold(levels, level - 1, n)) << n;
                }
                // The higher of what each tail alone asks.
                float alone[2];
                for (int k = 0; k < 2; ++k) {
                    kvr::ConsensusLevels one = levels;
                    one.tails[1 - k] = kvr::ImpostorTail{0, 0, 0};
                    alone[k] = kvr::attemptThreshold(one, level, n);
                }
                EXPECT_EQ(t, std::max(alone[0], alone[1])) << n;
                last = t;
            }
            // Ten times the comparisons: scale * ln 10 more, of the tail that
            // decides at both counts.
            const float t60 = kvr::attemptThreshold(levels, level, 60);
            const float t600 = kvr::attemptThreshold(levels, level, 600);
            for (int k = 0; k < 2; ++k) {
                kvr::ConsensusLevels one = levels;
                one.tails[1 - k] = kvr::ImpostorTail{0, 0, 0};
                if (t60 > levels.accept[level] && kvr::attemptThreshold(one, level, 60) == t60 &&
                    kvr::attemptThreshold(one, level, 600) == t600) {
                    EXPECT_NEAR(t600 - t60, levels.tails[k].scale * std::log(10.0), 1e-4);
                }
            }
        }
    }
    // An unknown geometry asks at least as much as every known one.
    const kvr::ConsensusLevels unknown = kvr::consensusLevels(50, 50);
    for (const auto& [w, h] : {std::pair{88, 88}, std::pair{160, 160}, std::pair{96, 176}})
        for (int32_t level = 0; level < 3; ++level)
            EXPECT_GE(kvr::attemptThreshold(unknown, level, 60),
                      kvr::attemptThreshold(kvr::consensusLevels(w, h), level, 60));
}

}  // namespace
