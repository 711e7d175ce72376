#include "matching/FingerSearch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <thread>

#include "kvr.h"
#include "matching/SampleMatching.h"

namespace kvr {

int32_t firstMatchingFinger(const UBCMatcher& matcher, const std::vector<const SampleList*>& fingers,
                            const FeatureSet& probe, MatchResult& result) {
    for (size_t f = 0; f < fingers.size(); ++f)
        if (matchFinger(matcher, *fingers[f], probe, result) > 0) return static_cast<int32_t>(f);
    return -1;
}

namespace {

// How far one finger's search went: the score found, the sample after the
// one that gave it (where a finished search takes on), and its match.
struct FingerPass {
    float score = 0;
    size_t next = 0;
    MatchResult result;
};

bool passes(float score, float threshold) { return score >= threshold && score > 0; }

// The finger's first sample at the threshold, or every sample when none is.
void searchToFirstPass(const MatchingProfile& profile, const SampleList& samples, const FeatureSet& probe,
                       float threshold, FingerPass& pass) {
    pass.score = profile.firstScore(samples, probe, threshold, pass.result, pass.next);
}

// A passing finger's remaining samples, needed only where another finger
// passes too: the finger's score becomes its best when that reaches `bound`
// (a score some passing finger has, so never above the winner's). The first
// sample keeps its place on an equal score, as in a search of every sample.
void finishFinger(const MatchingProfile& profile, const SampleList& samples, const FeatureSet& probe, float bound,
                  FingerPass& pass) {
    MatchResult rest;
    const float s = profile.bestScore(samples, probe, std::max(bound, pass.score), rest, pass.next);
    if (s > pass.score) {
        pass.score = s;
        pass.result = std::move(rest);
    }
}

std::vector<size_t> passingFingers(const std::vector<FingerPass>& found, float threshold) {
    std::vector<size_t> passing;
    for (size_t k = 0; k < found.size(); ++k)
        if (passes(found[k].score, threshold)) passing.push_back(k);
    return passing;
}

// The winner among the passing fingers by score, the lower id on equal ones.
// A finger whose remaining samples fell below a bound keeps a lower score
// than the winner's, so it loses as it would with all of them scored.
void choosePassing(const std::vector<size_t>& passing, std::vector<FingerPass>& found,
                   const std::vector<int32_t>& ids, MatchResult& result, FingerDecision& decision) {
    for (size_t k : passing) {
        if (decision.finger >= 0 &&
            !ranksBefore(found[k].score, ids[k], decision.score, ids[static_cast<size_t>(decision.finger)]))
            continue;
        decision.finger = static_cast<int32_t>(k);
        decision.score = found[k].score;
    }
    if (decision.finger >= 0) result = std::move(found[static_cast<size_t>(decision.finger)].result);
}

float bestPassingScore(const std::vector<size_t>& passing, const std::vector<FingerPass>& found) {
    float bound = 0;
    for (size_t k : passing) bound = std::max(bound, found[k].score);
    return bound;
}

}  // namespace

void bestMatchingFinger(const MatchingProfile& profile, const std::vector<const SampleList*>& fingers,
                        const std::vector<int32_t>& ids, const FeatureSet& probe, MatchResult& result,
                        FingerDecision& decision) {
    decision.finger = -1;
    decision.score = 0;
    std::vector<FingerPass> found(fingers.size());
    for (size_t f = 0; f < fingers.size(); ++f)
        searchToFirstPass(profile, *fingers[f], probe, decision.threshold, found[f]);
    const std::vector<size_t> passing = passingFingers(found, decision.threshold);
    if (passing.size() > 1 || (!decision.stopAlone && !passing.empty())) {
        float bound = bestPassingScore(passing, found);
        for (size_t k : passing) {
            finishFinger(profile, *fingers[k], probe, bound, found[k]);
            bound = std::max(bound, found[k].score);
        }
    }
    choosePassing(passing, found, ids, result, decision);
}

FingerSearch::FingerSearch(const SensorContext& context, int32_t workers) {
    for (int32_t w = 0; w < std::max(workers, 1); ++w) {
        Worker worker;
        worker.matcher = createMatcher(context);
        if (!worker.matcher) break;
        worker.profile = createMatchingProfile(context, *worker.matcher);
        if (!worker.profile) break;
        workers_.push_back(std::move(worker));
    }
}

FingerSearch::~FingerSearch() = default;

void FingerSearch::useLayouts(const TemplateLayouts* layouts) {
    for (Worker& w : workers_) w.profile->useLayouts(layouts);
}

void FingerSearch::runOnWorkers(size_t tasks, const std::function<void(const MatchingProfile&)>& work) {
    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers_.size() && w < tasks; ++w) {
        try {
            threads.emplace_back(work, std::cref(*workers_[w].profile));
        } catch (const std::exception&) {
            break;  // fewer threads; the caller's own share still covers the rest
        }
    }
    work(*workers_[0].profile);
    for (std::thread& t : threads) t.join();
}

int32_t FingerSearch::firstMatch(const std::vector<const SampleList*>& fingers, const FeatureSet& probe,
                                 MatchResult& result) {
    if (workers_.empty()) return KVR_ERR_NO_MEMORY;
    // One finger per task: its samples share most descriptors, so one
    // worker's remembered searches serve all of them.
    const size_t n = fingers.size();
    std::vector<MatchResult> results(n);
    std::atomic<size_t> next{0};
    std::atomic<size_t> earliest{n};  // the earliest matching finger so far
    std::atomic<bool> failed{false};

    const auto work = [&](const MatchingProfile& profile) {
        try {
            for (;;) {
                const size_t k = next.fetch_add(1);
                if (k >= n || k > earliest.load()) return;
                if (profile.matchFinger(*fingers[k], probe, results[k]) <= 0) continue;
                size_t seen = earliest.load();
                while (k < seen && !earliest.compare_exchange_weak(seen, k)) {
                }
            }
        } catch (...) {
            failed = true;
            earliest = 0;  // stop everyone
        }
    };

    runOnWorkers(n, work);
    if (failed) return KVR_ERR_NO_MEMORY;
    const size_t winner = earliest.load();
    if (winner >= n) return -1;
    result = std::move(results[winner]);
    return static_cast<int32_t>(winner);
}

}  // namespace kvr

namespace kvr {

int32_t FingerSearch::bestMatch(const std::vector<const SampleList*>& fingers, const std::vector<int32_t>& ids,
                                const FeatureSet& probe, MatchResult& result, FingerDecision& decision) {
    if (workers_.empty()) return KVR_ERR_NO_MEMORY;
    decision.finger = -1;
    decision.score = 0;
    const size_t n = fingers.size();
    std::vector<FingerPass> found(n);
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};

    // Each finger to its first passing sample: no finger's search depends on
    // another's, so the workers may take them in any order.
    runOnWorkers(n, [&](const MatchingProfile& profile) {
        try {
            for (;;) {
                const size_t k = next.fetch_add(1);
                if (k >= n || failed.load()) return;
                searchToFirstPass(profile, *fingers[k], probe, decision.threshold, found[k]);
            }
        } catch (...) {
            failed = true;
        }
    });
    if (failed) return KVR_ERR_NO_MEMORY;
    const std::vector<size_t> passing = passingFingers(found, decision.threshold);

    if (passing.size() > 1 || (!decision.stopAlone && !passing.empty())) {
        // The passing fingers finished under a bound raised to the best score
        // found so far; every bound is a score some finger has, so the winner
        // reaches each and ends with the score one thread finds.
        std::atomic<float> bound{bestPassingScore(passing, found)};
        next = 0;
        runOnWorkers(passing.size(), [&](const MatchingProfile& profile) {
            try {
                for (;;) {
                    const size_t j = next.fetch_add(1);
                    if (j >= passing.size() || failed.load()) return;
                    FingerPass& pass = found[passing[j]];
                    finishFinger(profile, *fingers[passing[j]], probe, bound.load(), pass);
                    float seen = bound.load();
                    while (pass.score > seen && !bound.compare_exchange_weak(seen, pass.score)) {
                    }
                }
            } catch (...) {
                failed = true;
            }
        });
        if (failed) return KVR_ERR_NO_MEMORY;
    }
    choosePassing(passing, found, ids, result, decision);
    return 0;
}

}  // namespace kvr
