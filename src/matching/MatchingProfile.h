// MatchingProfile: the comparison that the enrolment and verification flows
// run, chosen by the context's matchingProfile. Profile 0 is the default
// matcher (descriptor ratio test, quadrilateral grouping, hull score);
// profile 1 the consensus matcher, which refuses far fewer genuine touches.
// Both read and write the same samples, so a store serves either profile,
// and both merge matched samples the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "features/FeatureSet.h"
#include "matching/MatchResult.h"

namespace kvr {

class FeatureDetector;
class SensorContext;
class TemplateLayouts;
class UBCMatcher;

inline constexpr int32_t kDefaultProfile = 0;
inline constexpr int32_t kConsensusProfile = 1;

class MatchingProfile {
public:
    virtual ~MatchingProfile() = default;
    virtual std::unique_ptr<FeatureDetector> createDetector(const SensorContext& context) const = 0;
    virtual int32_t matchFinger(const SampleList& samples, const FeatureSet& probe, MatchResult& result) const = 0;
    virtual int32_t matchEnrolSample(const SampleList& samples, const FeatureSet& newSample, MatchResult& result,
                                     int32_t k) const = 0;
    // The index of the first finger (in the given order) with a matching
    // sample, its match in result, or -1 when none matches.
    virtual int32_t firstMatchingFinger(const std::vector<const SampleList*>& fingers, const FeatureSet& probe,
                                        MatchResult& result) const;

    // Verification by the best finger (profile 1): the touch is taken for the
    // finger of highest score among those reaching a threshold set for the
    // whole attempt from the number of comparisons it makes (FingerSearch:
    // a finger's search may stop at its first passing sample). Profile 0
    // takes the first matching finger in order instead.
    virtual bool ranksFingers() const { return false; }
    // The comparisons a touch makes with one finger's samples.
    virtual int32_t comparisonsWith(const SampleList& samples) const { return static_cast<int32_t>(samples.size()); }
    // The least score accepted in an attempt of this many comparisons.
    virtual float attemptThreshold(int64_t /*comparisons*/) const { return 0; }
    // The finger's best score over its samples from index `begin` on when it
    // reaches `from`, else 0; its match in result.
    virtual float bestScore(const SampleList& /*samples*/, const FeatureSet& /*probe*/, float /*from*/,
                            MatchResult& result, size_t /*begin*/ = 0) const {
        result.reset();
        return 0;
    }
    // The score of the finger's first sample that reaches `from`, else 0;
    // its match in result, and in `next` the index after it (the samples'
    // count when none reaches it).
    virtual float firstScore(const SampleList& samples, const FeatureSet& /*probe*/, float /*from*/,
                             MatchResult& result, size_t& next) const {
        result.reset();
        next = samples.size();
        return 0;
    }
    // The least score at which a touch searched against `fingers` is
    // accepted: the decision compares at it, and verification reports it.
    virtual float acceptThreshold(const std::vector<const SampleList*>& fingers) const = 0;
    // The best score of the probe over those samples of a finger that the
    // decision compares (0 when there are none); `compared` grows by their
    // number. Reports only: the decision never reads it.
    virtual float fingerScore(const SampleList& samples, const FeatureSet& probe, int32_t& compared) const = 0;
    // Stored samples laid out beforehand for the comparisons (profile 1;
    // null stops using them). They must outlive the comparisons made.
    virtual void useLayouts(const TemplateLayouts* /*layouts*/) {}
};

// The profile of the context; `matcher` (which also carries the merge
// settings) must outlive it. Null only when out of memory.
std::unique_ptr<MatchingProfile> createMatchingProfile(const SensorContext& context, const UBCMatcher& matcher);

// Sets the context's profile; a value other than 0 or 1 changes nothing and
// gives KVR_ERR_INVALID_PARAMETER.
int32_t applyMatchingProfile(SensorContext& context, int32_t profile);

}  // namespace kvr
