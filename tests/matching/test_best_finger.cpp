// Verification by the best finger under profile 1: the winner among the
// fingers that reach the attempt's threshold, each finger's search stopping
// at its first passing sample unless another finger passes too, and that
// threshold as it rises with the number of comparisons an attempt makes.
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

// A profile whose samples score what the test says; it counts the samples
// it compares.
class ScoredProfile : public kvr::MatchingProfile {
public:
    std::map<const kvr::SampleList*, std::vector<float>> scores;  // per sample
    mutable int32_t compared = 0;
    mutable std::vector<float> bounds;  // the bound each finished search was asked to reach

    std::unique_ptr<kvr::FeatureDetector> createDetector(const kvr::SensorContext&) const override { return nullptr; }
    int32_t matchFinger(const kvr::SampleList&, const kvr::FeatureSet&, kvr::MatchResult&) const override { return 0; }
    int32_t matchEnrolSample(const kvr::SampleList&, const kvr::FeatureSet&, kvr::MatchResult&,
                             int32_t) const override {
        return 0;
    }
    float acceptThreshold(const std::vector<const kvr::SampleList*>&) const override { return 0; }
    float fingerScore(const kvr::SampleList&, const kvr::FeatureSet&, int32_t&) const override { return 0; }
    bool ranksFingers() const override { return true; }
    float bestScore(const kvr::SampleList& samples, const kvr::FeatureSet&, float from, kvr::MatchResult& result,
                    size_t begin) const override {
        bounds.push_back(from);
        result.reset();
        const std::vector<float>& s = scores.at(&samples);
        float best = 0;
        for (size_t i = begin; i < s.size(); ++i) {
            ++compared;
            if (!(s[i] >= from) || !(s[i] > best)) continue;
            best = s[i];
            result.templateIndex = tag(samples, i);
        }
        return best;
    }
    float firstScore(const kvr::SampleList& samples, const kvr::FeatureSet&, float from, kvr::MatchResult& result,
                     size_t& next) const override {
        result.reset();
        const std::vector<float>& s = scores.at(&samples);
        for (size_t i = 0; i < s.size(); ++i) {
            ++compared;
            if (!(s[i] >= from) || !(s[i] > 0)) continue;
            result.templateIndex = tag(samples, i);
            next = i + 1;
            return s[i];
        }
        next = s.size();
        return 0;
    }
    // Tells the matches of every finger and sample apart.
    int32_t tag(const kvr::SampleList& samples, size_t i) const {
        int32_t finger = 0;
        for (const auto& [list, unused] : scores) {
            if (list == &samples) break;
            ++finger;
        }
        return 100 * finger + static_cast<int32_t>(i);
    }
};

// The winner is the finger a search of every sample answers; its score and
// match are those of its first passing sample when it alone passes and no
// update follows, else of its best sample (the first of equal ones).
TEST(BestFinger, AnswersTheFullSearchesFingerAndStopsALonePassAtItsFirstSample) {
    struct Case {
        const char* what;
        std::vector<std::vector<float>> scores;  // per finger (search order), per sample
        std::vector<int32_t> ids;
        float threshold;
        int32_t winner;    // index, -1 none
        float score;       // the decision's score
        size_t sample;     // the winner's sample in the match
        int32_t compared;  // samples compared in all
        bool stopAlone = true;  // false where an update follows the answer
    };
    const Case cases[] = {
        {"one passes: its first passing sample, the rest not compared",
         {{1, 2, 3}, {3, 5, 9, 7}, {2, 1}}, {1, 2, 3}, 4, 1, 5, 1, 3 + 2 + 2},
        {"the best is last in order", {{5}, {6}, {9}}, {1, 2, 3}, 4, 2, 9, 0, 3},
        {"the best is first in order", {{9}, {6}, {5}}, {1, 2, 3}, 4, 0, 9, 0, 3},
        {"several pass: the best over every sample decides, not the first passes",
         {{6, 1, 2}, {5, 10, 1}, {1, 1}}, {1, 2, 3}, 4, 1, 10, 1, 3 + 3 + 2},
        {"several pass: a later sample of equal score keeps the first's match",
         {{4.5f, 8, 8}, {8}}, {1, 2}, 4, 0, 8, 1, 1 + 1 + 2},
        {"equal scores: the lower id, wherever it stands", {{7}, {9}, {9}}, {5, 8, 3}, 4, 2, 9, 0, 3},
        {"equal best scores reached at different samples: the lower id",
         {{5, 9}, {9, 1}}, {4, 3}, 4, 1, 9, 0, 2 + 2},
        {"only one reaches the threshold, at it exactly", {{3.9f}, {4}, {1}}, {1, 2, 3}, 4, 1, 4, 0, 3},
        {"none reaches it: every sample compared", {{3.9f, 1}, {2, 3, 3}}, {1, 2}, 4, -1, 0, 0, 5},
        {"an update follows: a lone pass goes on to its best sample",
         {{1, 2, 3}, {3, 5, 9, 7}, {2, 1}}, {1, 2, 3}, 4, 1, 9, 2, 3 + 4 + 2, false},
        {"an update follows: a later equal score keeps the first passing sample",
         {{2, 8, 8}}, {1}, 4, 0, 8, 1, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<kvr::SampleList> stored(c.scores.size());
        ScoredProfile profile;
        std::vector<const kvr::SampleList*> fingers;
        for (size_t i = 0; i < stored.size(); ++i) {
            stored[i].resize(c.scores[i].size());
            profile.scores[&stored[i]] = c.scores[i];
            fingers.push_back(&stored[i]);
        }
        kvr::FingerDecision decision;
        decision.threshold = c.threshold;
        decision.stopAlone = c.stopAlone;
        kvr::MatchResult result;
        kvr::bestMatchingFinger(profile, fingers, c.ids, kvr::FeatureSet{}, result, decision);
        EXPECT_EQ(decision.finger, c.winner);
        EXPECT_EQ(decision.score, c.score);
        if (c.winner >= 0) {
            EXPECT_EQ(result.templateIndex, profile.tag(stored[static_cast<size_t>(c.winner)], c.sample));
        }
        EXPECT_EQ(profile.compared, c.compared);
        // A finished search is bounded by a passing score, never less than the threshold.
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
