/*
 * Decides whether two keypoint samples match and applies that decision to lists of samples.
 * matchSamples pairs descriptors, groups the pairs geometrically, scores the groups with
 * matchScore and holds the score against acceptScore; too few pairs stop it early. The wrappers
 * reset the result before comparing, because matchSamples sets mergeable to true but never back to
 * false, and store the index of the sample that was accepted.
 */
#include "matching/SampleMatching.h"

#include <cmath>

#include "features/ConvexHull.h"

namespace kvr {
namespace {

// Below this many pairs (or accepted pairs) there is no match to score.
constexpr int32_t kMinPairs = 4;

// Only the first record's status is read, and it stands for the whole sample; an empty sample does
// not count as excluded.
bool excludedSample(const FeatureSet& sample) { return !sample.empty() && sample.front().status == kSampleExcluded; }

}  // namespace

MatchResult::~MatchResult() = default;

void MatchResult::reset() {
    mergeable = false;
    templateIndex = -1;
    inliers.clear();
}

// Leftover probe keypoints inside the matched area lower the score: a total of 12 with 4 of them
// inside gives 12 / 16 = 0.75. matchSamples passes a total of at least kMinPairs, so the divisor
// is not 0.
float matchScore(const UBCMatcher&, const std::vector<PairedKeypoints>& groups, int32_t total,
                 const FeatureSet& probeRest) {
    const std::set<KeypointRecord, PositionLess> rest(probeRest.begin(), probeRest.end());
    // One hull object for every group: its bounding box only widens.
    ConvexHull hull;
    int64_t inside = 0;
    for (const PairedKeypoints& group : groups) {
        if (!hull.build(group.templateSide)) continue;
        for (const KeypointRecord& r : rest)
            if (hull.contains(r) != 0) ++inside;
    }
    return static_cast<float>(total) / static_cast<float>(static_cast<int64_t>(total) + inside);
}

int32_t matchSamples(const UBCMatcher& matcher, const FeatureSet& templ, const FeatureSet& probe,
                     KeypointPairSet* inliers, bool* mergeable, MatchDetails* details) {
    if (details) *details = MatchDetails{};
    if (inliers) inliers->clear();
    FeatureSet templateSide, probeSide;
    const int32_t pairs = matcher.match(templ, probe, templateSide, probeSide);
    if (details) details->candidatePairs = pairs;
    if (pairs < kMinPairs) return 0;

    FeatureSet probeRest;
    std::vector<PairedKeypoints> groups;
    const int32_t total = findConsistentGroups(matcher, templateSide, probeSide, probeRest, groups);
    const float score = total < kMinPairs ? 0.0f : matchScore(matcher, groups, total, probeRest);
    if (details) {
        details->total = total;
        details->score = score;
    }
    // Filled before the decision, so a refused match can leave pairs here; the return value tells
    // whether they count.
    if (inliers)
        for (size_t i = 0; i < templateSide.size(); ++i) inliers->emplace(templateSide[i], probeSide[i]);

    // Written so that a NaN score is refused as well.
    if (!(score >= matcher.acceptScore)) return 0;
    if (details) details->accepted = true;

    if (mergeable && score >= matcher.mergeScore) {
        ConvexHull whole, kept;
        // The matched keypoints' hull area as a percentage of the probe's, rounded down: 199 of
        // 1000 gives 19, just short of kMergeOverlapPercent.
        const int64_t a = whole.build(probe) ? whole.area() : 0;
        const int64_t b = kept.build(probeSide) ? kept.area() : 0;
        // A degenerate probe (no area) overlaps nothing.
        const int64_t overlap = a == 0 ? 0 : 100 * b / a;
        if (details) details->overlap = static_cast<int32_t>(overlap);
        if (overlap >= kMergeOverlapPercent) *mergeable = true;
    }
    return total;
}

// The first accepted sample ends the search, even if a later one would score higher. Without a
// match templateIndex stays -1, and an empty list gives 0.
int32_t matchFinger(const UBCMatcher& matcher, const SampleList& samples, const FeatureSet& probe,
                    MatchResult& result) {
    result.reset();
    int32_t last = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        last = matchSamples(matcher, samples[i], probe, &result.inliers, &result.mergeable);
        if (last > 0) {
            result.templateIndex = static_cast<int32_t>(i);
            return last;
        }
    }
    return last;
}

int32_t matchEnrolSample(const UBCMatcher& matcher, const SampleList& samples, const FeatureSet& newSample,
                         MatchResult& result, int32_t k) {
    result.reset();
    // An index out of range counts as no match, not as an error.
    if (k < 0 || static_cast<size_t>(k) >= samples.size()) return 0;
    const FeatureSet& earlier = samples[static_cast<size_t>(k)];
    // Excluded samples take no part in enrolment matching.
    if (excludedSample(earlier) || excludedSample(newSample)) return 0;
    const int32_t r = matchSamples(matcher, earlier, newSample, &result.inliers, &result.mergeable);
    if (r >= 1) result.templateIndex = k;
    return r;
}

// templateIndex refers to train; which query sample matched is not reported.
int32_t matchSampleSets(const UBCMatcher& matcher, const SampleList& train, const SampleList& query,
                        MatchResult& result) {
    result.reset();
    int32_t last = 0;
    for (size_t i = 0; i < train.size(); ++i) {
        for (const FeatureSet& q : query) {
            last = matchSamples(matcher, train[i], q, &result.inliers, &result.mergeable);
            if (last > 0) {
                result.templateIndex = static_cast<int32_t>(i);
                return last;
            }
        }
    }
    return last;
}

}  // namespace kvr
