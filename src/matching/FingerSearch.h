// FingerSearch: the search of one detected touch over the samples of the
// enrolled fingers, in verification order, on one or more worker threads.
// Its answer is always the sequential one: the first finger in order with a
// matching sample, the first matching sample of that finger, and the match
// result of that comparison. Workers take fingers in order and stop taking
// new ones past the earliest matching finger found, so every finger before
// the winner has been searched to the end before the answer is taken.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "features/FeatureSet.h"
#include "matching/IPMatcher.h"
#include "matching/MatchResult.h"
#include "matching/MatchingProfile.h"

namespace kvr {

class FingerSearch {
public:
    // Up to `workers` threads (the caller's included); each worker has a
    // matcher and a matching profile of its own, made from the context, so
    // the profile's per-call scratch is never shared between threads.
    FingerSearch(const SensorContext& context, int32_t workers);
    ~FingerSearch();
    FingerSearch(const FingerSearch&) = delete;
    FingerSearch& operator=(const FingerSearch&) = delete;

    // The index into `fingers` of the first matching finger with its match
    // result, -1 when none matches, or KVR_ERR_NO_MEMORY.
    int32_t firstMatch(const std::vector<const SampleList*>& fingers, const FeatureSet& probe, MatchResult& result);

private:
    struct Worker {
        std::unique_ptr<UBCMatcher> matcher;        // outlives the profile that refers to it
        std::unique_ptr<MatchingProfile> profile;
    };
    std::vector<Worker> workers_;
};

// The same search on the caller's thread with one matcher.
int32_t firstMatchingFinger(const UBCMatcher& matcher, const std::vector<const SampleList*>& fingers,
                            const FeatureSet& probe, MatchResult& result);

}  // namespace kvr
