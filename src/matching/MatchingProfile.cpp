/*
 * Puts two ways of matching a probe against fingers behind one interface, so that callers need not
 * know which is in use. One profile forwards to the free matching functions with a matcher
 * borrowed from the caller; the other owns a consensus matcher built from the context. The
 * context's stored choice decides which one is created, so applyMatchingProfile() has to run
 * before createMatchingProfile() to have an effect. Detector creation belongs to the profile too,
 * because the consensus one needs its own edge threshold and, optionally, a normalised frame.
 */
#include "matching/MatchingProfile.h"

#include <new>

#include "featuredetector/FeatureDetector.h"
#include "featuredetector/NormalisedFrameDetector.h"
#include "kvr.h"
#include "matching/consensus/ConsensusMatcher.h"
#include "matching/FingerSearch.h"
#include "matching/IPMatcher.h"
#include "matching/SampleMatching.h"
#include "sensor/SensorContext.h"

namespace kvr {
namespace {

class DefaultProfile : public MatchingProfile {
public:
    explicit DefaultProfile(const UBCMatcher& matcher) : matcher_(matcher) {}
    std::unique_ptr<FeatureDetector> createDetector(const SensorContext& context) const override {
        return createFeatureDetector(context);
    }
    int32_t matchFinger(const SampleList& samples, const FeatureSet& probe, MatchResult& result) const override {
        return kvr::matchFinger(matcher_, samples, probe, result);
    }
    int32_t matchEnrolSample(const SampleList& samples, const FeatureSet& newSample, MatchResult& result,
                             int32_t k) const override {
        return kvr::matchEnrolSample(matcher_, samples, newSample, result, k);
    }
    int32_t firstMatchingFinger(const std::vector<const SampleList*>& fingers, const FeatureSet& probe,
                                MatchResult& result) const override {
        return kvr::firstMatchingFinger(matcher_, fingers, probe, result);
    }
    // The threshold is the same however many fingers are searched, unlike the consensus profile's,
    // which depends on the number of comparisons.
    float acceptThreshold(const std::vector<const SampleList*>&) const override { return matcher_.acceptScore; }
    // Scores every sample and keeps the highest, with no early stop at an accepted one. `compared`
    // is added to, not reset, so a caller can total it over several fingers; it must be
    // initialised first. A finger without samples gives 0.
    float fingerScore(const SampleList& samples, const FeatureSet& probe, int32_t& compared) const override {
        float best = 0;
        for (const FeatureSet& sample : samples) {
            MatchDetails details;
            kvr::matchSamples(matcher_, sample, probe, nullptr, nullptr, &details);
            ++compared;
            if (details.score > best) best = details.score;
        }
        return best;
    }

private:
    // Borrowed: the matcher must outlive the profile.
    const UBCMatcher& matcher_;
};

class ConsensusProfile : public MatchingProfile {
public:
    explicit ConsensusProfile(const SensorContext& context) : matcher_(context) {}
    // Detection runs on a contrast-normalised frame. The security level sets
    // the decision threshold only: fewer keypoints would leave fewer inliers
    // to count, so detection keeps its own edge limit.
    std::unique_ptr<FeatureDetector> createDetector(const SensorContext& context) const override {
        std::unique_ptr<FeatureDetector> inner = createFeatureDetector(context, context.consensusEdgeThreshold);
        // Checked before wrapping, so the normalising detector is never built around a null one.
        if (!inner) return nullptr;
        if (!context.consensusNormalise) return inner;
        return std::make_unique<NormalisedFrameDetector>(std::move(inner), ContrastOptions{});
    }
    int32_t matchFinger(const SampleList& samples, const FeatureSet& probe, MatchResult& result) const override {
        return matcher_.matchFinger(samples, probe, result);
    }
    int32_t matchEnrolSample(const SampleList& samples, const FeatureSet& newSample, MatchResult& result,
                             int32_t k) const override {
        return matcher_.matchEnrolSample(samples, newSample, result, k);
    }
    bool ranksFingers() const override { return true; }
    int32_t comparisonsWith(const SampleList& samples) const override {
        return ConsensusMatcher::comparedSamples(samples);
    }
    float attemptThreshold(int64_t comparisons) const override { return matcher_.attemptThreshold(comparisons); }
    float bestScore(const SampleList& samples, const FeatureSet& probe, float from, MatchResult& result,
                    size_t begin) const override {
        return matcher_.bestScore(samples, probe, from, result, begin);
    }
    float firstScore(const SampleList& samples, const FeatureSet& probe, float from, MatchResult& result,
                     size_t& next) const override {
        return matcher_.firstScore(samples, probe, from, result, next);
    }
    // One frame searched against the fingers: the attempt's threshold for
    // their compared samples.
    float acceptThreshold(const std::vector<const SampleList*>& fingers) const override {
        // Summed over all fingers before the threshold is asked for, since the whole search counts
        // as one attempt: fingers with 4, 6 and 5 compared samples give attemptThreshold(15), not
        // three separate thresholds. The 64-bit sum keeps many 32-bit counts from overflowing.
        int64_t comparisons = 0;
        for (const SampleList* f : fingers) comparisons += ConsensusMatcher::comparedSamples(*f);
        return matcher_.attemptThreshold(comparisons);
    }
    float fingerScore(const SampleList& samples, const FeatureSet& probe, int32_t& compared) const override {
        float best = 0;
        for (const FeatureSet& sample : samples) {
            // The samples the decision passes over (see ConsensusMatcher::matchFinger).
            if (!sample.empty() && sample.front().status == kSampleMerged) continue;
            // Counted after the skip, so merged samples do not add to the total. An empty sample
            // has no first record to carry the mark, so it is compared and counted.
            ++compared;
            const float score = matcher_.verifyCompare(sample, probe).score;
            if (score > best) best = score;
        }
        return best;
    }
    // Only the pointer is kept, so the layouts must stay alive while the matcher uses them.
    void useLayouts(const TemplateLayouts* layouts) override { matcher_.layouts = layouts; }

private:
    ConsensusMatcher matcher_;
};

}  // namespace

// Fingers are tried in list order and the first positive result wins, even if a later finger would
// match better: results 0, 0, 12 return index 2 and leave a fourth finger untried. An empty list
// returns -1.
int32_t MatchingProfile::firstMatchingFinger(const std::vector<const SampleList*>& fingers, const FeatureSet& probe,
                                             MatchResult& result) const {
    for (size_t f = 0; f < fingers.size(); ++f)
        if (matchFinger(*fingers[f], probe, result) > 0) return static_cast<int32_t>(f);
    return -1;
}

// Any stored value other than kConsensusProfile yields the default profile. `matcher` is used only
// by that one. Running out of memory gives null; other exceptions pass through.
std::unique_ptr<MatchingProfile> createMatchingProfile(const SensorContext& context, const UBCMatcher& matcher) {
    try {
        if (context.matchingProfile == kConsensusProfile) return std::make_unique<ConsensusProfile>(context);
        return std::make_unique<DefaultProfile>(matcher);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// An unknown value is rejected before anything is written, so the context keeps its former choice.
// Profiles already created are not switched.
int32_t applyMatchingProfile(SensorContext& context, int32_t profile) {
    if (profile != kDefaultProfile && profile != kConsensusProfile) return KVR_ERR_INVALID_PARAMETER;
    context.matchingProfile = profile;
    return 0;
}

}  // namespace kvr
