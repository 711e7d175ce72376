// FingerSearch: the search of one detected touch over the samples of the
// enrolled fingers, on one or more worker threads. Its answer is always the
// sequential one.
//   First match (profile 0): the first finger in verification order with a
//     matching sample, the first matching sample of that finger, and the
//     match result of that comparison. Workers take fingers in order and
//     stop taking new ones past the earliest matching finger found, so every
//     finger before the winner has been searched to the end.
//   Best finger (profile 1): the finger with the highest score at or above
//     the attempt's threshold, the lower finger id on equal scores, so the
//     order of the fingers never decides. Each finger's search stops at its
//     first sample (in stored order) that reaches the threshold: a genuine
//     finger's comparisons are the costly ones, and most touches pass one
//     finger at most. When no finger passes, every sample was compared. When
//     one passes it is the answer, with the score and match of that first
//     passing sample (not its best) where FingerDecision::stopAlone allows,
//     else it is searched to its end. When several pass, their remaining
//     samples are compared and the best score decides, with the match of the
//     winner's best sample, as if every sample had been compared. So the
//     answered finger, accepted or refused, is always that of a search of
//     every sample. Workers search the fingers to their first pass
//     independently, then raise the bound the passing fingers' remaining
//     samples must reach to the best score found so far; every bound is a
//     score some finger has, so the winner, its score and its match are the
//     ones one thread finds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "features/FeatureSet.h"
#include "matching/IPMatcher.h"
#include "matching/MatchResult.h"
#include "matching/MatchingProfile.h"

namespace kvr {

// The outcome of a best-finger search, kept in one record so that the flow
// and anything reporting on it read the same figures.
struct FingerDecision {
    int32_t finger = -1;      // index into the fingers searched; -1 when none reaches the threshold
    float score = 0;          // the winner's score as searched (0 when none): its first passing
                              // sample's when it alone passes and stopAlone is set, else its best
    float threshold = 0;      // least score accepted in this attempt
    // Set by the caller: a finger passing alone may keep its first passing
    // sample. Only where no update follows, since an update merges the touch
    // into the kept sample and the best sample merges better than the first.
    bool stopAlone = true;
    int64_t comparisons = 0;  // the comparisons the threshold accounts for
};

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
    // The best finger at or above decision.threshold, ids[i] being the id of
    // fingers[i]: fills decision.finger and score, and result with the
    // winner's match (both as described above). 0, or KVR_ERR_NO_MEMORY.
    int32_t bestMatch(const std::vector<const SampleList*>& fingers, const std::vector<int32_t>& ids,
                      const FeatureSet& probe, MatchResult& result, FingerDecision& decision);

    // Hands every worker's profile the same read-only sample layouts
    // (MatchingProfile::useLayouts).
    void useLayouts(const TemplateLayouts* layouts);

private:
    // Runs work on the caller's thread and on up to tasks - 1 more, each
    // with a profile of its own, and waits for all of them.
    void runOnWorkers(size_t tasks, const std::function<void(const MatchingProfile&)>& work);

    struct Worker {
        std::unique_ptr<UBCMatcher> matcher;        // outlives the profile that refers to it
        std::unique_ptr<MatchingProfile> profile;
    };
    std::vector<Worker> workers_;
};

// The same search on the caller's thread with one matcher.
int32_t firstMatchingFinger(const UBCMatcher& matcher, const std::vector<const SampleList*>& fingers,
                            const FeatureSet& probe, MatchResult& result);
void bestMatchingFinger(const MatchingProfile& profile, const std::vector<const SampleList*>& fingers,
                        const std::vector<int32_t>& ids, const FeatureSet& probe, MatchResult& result,
                        FingerDecision& decision);

// Whether a finger of score a and id x ranks before one of score b and id y.
inline bool ranksBefore(float a, int32_t x, float b, int32_t y) { return a > b || (a == b && x < y); }

}  // namespace kvr
