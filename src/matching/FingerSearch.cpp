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

void bestMatchingFinger(const MatchingProfile& profile, const std::vector<const SampleList*>& fingers,
                        const std::vector<int32_t>& ids, const FeatureSet& probe, MatchResult& result,
                        FingerDecision& decision) {
    decision.finger = -1;
    decision.score = 0;
    MatchResult candidate;
    for (size_t f = 0; f < fingers.size(); ++f) {
        const float from = std::max(decision.threshold, decision.score);
        const float s = profile.bestScore(*fingers[f], probe, from, candidate);
        if (!(s >= from) || s <= 0) continue;
        if (decision.finger >= 0 && !ranksBefore(s, ids[f], decision.score, ids[static_cast<size_t>(decision.finger)]))
            continue;
        decision.finger = static_cast<int32_t>(f);
        decision.score = s;
        result = std::move(candidate);
    }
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
    std::vector<MatchResult> results(n);
    std::vector<float> scores(n, 0.0f);
    std::atomic<size_t> next{0};
    std::atomic<float> bound{decision.threshold};  // the best score so far, at least the threshold
    std::atomic<bool> failed{false};

    const auto work = [&](const MatchingProfile& profile) {
        try {
            for (;;) {
                const size_t k = next.fetch_add(1);
                if (k >= n || failed.load()) return;
                const float from = bound.load();
                const float s = profile.bestScore(*fingers[k], probe, from, results[k]);
                if (!(s >= from) || s <= 0) continue;
                scores[k] = s;
                float seen = bound.load();
                while (s > seen && !bound.compare_exchange_weak(seen, s)) {
                }
            }
        } catch (...) {
            failed = true;
        }
    };

    runOnWorkers(n, work);
    if (failed) return KVR_ERR_NO_MEMORY;
    // A finger scored under a lower bound than the final best keeps its
    // score; only fingers at the threshold compete.
    for (size_t k = 0; k < n; ++k) {
        if (!(scores[k] >= decision.threshold) || scores[k] <= 0) continue;
        if (decision.finger >= 0 &&
            !ranksBefore(scores[k], ids[k], decision.score, ids[static_cast<size_t>(decision.finger)]))
            continue;
        decision.finger = static_cast<int32_t>(k);
        decision.score = scores[k];
    }
    if (decision.finger >= 0) result = std::move(results[static_cast<size_t>(decision.finger)]);
    return 0;
}

}  // namespace kvr
