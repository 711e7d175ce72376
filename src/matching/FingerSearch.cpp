#include "matching/FingerSearch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "kvr.h"
#include "matching/SampleMatching.h"

namespace kvr {
namespace {

}  // namespace

int32_t firstMatchingFinger(const UBCMatcher& matcher, const std::vector<const SampleList*>& fingers,
                            const FeatureSet& probe, MatchResult& result) {
    for (size_t f = 0; f < fingers.size(); ++f)
        if (matchFinger(matcher, *fingers[f], probe, result) > 0) return static_cast<int32_t>(f);
    return -1;
}

FingerSearch::FingerSearch(const SensorContext& context, int32_t workers) {
    for (int32_t w = 0; w < std::max(workers, 1); ++w) {
        std::unique_ptr<UBCMatcher> m = createMatcher(context);
        if (!m) break;
        matchers_.push_back(std::move(m));
    }
}

FingerSearch::~FingerSearch() = default;

int32_t FingerSearch::firstMatch(const std::vector<const SampleList*>& fingers, const FeatureSet& probe,
                                 MatchResult& result) {
    if (matchers_.empty()) return KVR_ERR_NO_MEMORY;
    // One finger per task: its samples share most descriptors, so one
    // worker's remembered searches serve all of them.
    const size_t n = fingers.size();
    std::vector<MatchResult> results(n);
    std::atomic<size_t> next{0};
    std::atomic<size_t> earliest{n};  // the earliest matching finger so far
    std::atomic<bool> failed{false};

    const auto work = [&](const UBCMatcher& matcher) {
        try {
            for (;;) {
                const size_t k = next.fetch_add(1);
                if (k >= n || k > earliest.load()) return;
                if (matchFinger(matcher, *fingers[k], probe, results[k]) <= 0) continue;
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
    for (size_t w = 1; w < matchers_.size() && w < n; ++w) {
        try {
            threads.emplace_back(work, std::cref(*matchers_[w]));
        } catch (const std::exception&) {
            break;  // fewer threads; the caller's own share still covers the rest
        }
    }
    work(*matchers_[0]);
    for (std::thread& t : threads) t.join();
    if (failed) return KVR_ERR_NO_MEMORY;
    const size_t winner = earliest.load();
    if (winner >= n) return -1;
    result = std::move(results[winner]);
    return static_cast<int32_t>(winner);
}

}  // namespace kvr
