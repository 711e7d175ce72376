#include "matching/FingerSearch.h"

#include <algorithm>
#include <atomic>
#include <exception>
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

    std::vector<std::thread> threads;
    for (size_t w = 1; w < workers_.size() && w < n; ++w) {
        try {
            threads.emplace_back(work, std::cref(*workers_[w].profile));
        } catch (const std::exception&) {
            break;  // fewer threads; the caller's own share still covers the rest
        }
    }
    work(*workers_[0].profile);
    for (std::thread& t : threads) t.join();
    if (failed) return KVR_ERR_NO_MEMORY;
    const size_t winner = earliest.load();
    if (winner >= n) return -1;
    result = std::move(results[winner]);
    return static_cast<int32_t>(winner);
}

}  // namespace kvr
