/*
 * Pairs each probe descriptor with its nearest template descriptors and rates how clearly each
 * stands out from the next one. find() writes the pairs in probe order, nearest first, and seeds()
 * relies on that order to pick one pair per probe keypoint.
 */
#include "matching/DescriptorCandidates.h"

#include <algorithm>
#include <cmath>

#include "matching/IPMatcher.h"

namespace kvr {

void DescriptorCandidates::find(const FeatureSet& templ, const FeatureSet& probe, const CandidateOptions& options) {
    pairs_.clear();
    if (templ.size() < 2 || probe.empty()) return;
    // At most size - 1, so that every kept entry has a successor to compare with: three templates
    // allow two kept.
    const size_t keep = std::min<size_t>(static_cast<size_t>(std::max(options.perProbe, 1)), templ.size() - 1);
    row_.resize(templ.size());
    // (distance, template index) of the keep + 1 nearest, ascending: the one
    // beyond the kept ones measures how distinctive the last kept one is.
    std::vector<std::pair<int32_t, int32_t>> nearest;
    nearest.reserve(keep + 2);
    // Distances are squared, so the ratio is too: 1.5 admits up to 225 when the best is 100.
    const float widthSq = options.widthRatio * options.widthRatio;
    for (size_t p = 0; p < probe.size(); ++p) {
        descriptorDistances(probe[p].descriptor, templ.data(), templ.size(), row_.data());
        nearest.clear();
        for (size_t t = 0; t < templ.size(); ++t) {
            const int32_t d = row_[t];
            // Skipping equal distances lets the lower template index win a tie.
            if (nearest.size() == keep + 1 && d >= nearest.back().first) continue;
            auto at = std::upper_bound(nearest.begin(), nearest.end(), std::make_pair(d, static_cast<int32_t>(t)));
            nearest.insert(at, {d, static_cast<int32_t>(t)});
            if (nearest.size() > keep + 1) nearest.pop_back();
        }
        const float best = static_cast<float>(nearest.front().first);
        for (size_t j = 0; j < keep; ++j) {
            const float d = static_cast<float>(nearest[j].first);
            if (j > 0 && d > widthSq * best) break;
            const float second = static_cast<float>(nearest[j + 1].first);
            // The root turns squared distances into a plain ratio: 400 against 900 gives 0.67. A
            // zero second means both are zero, rated 1 as not distinctive.
            const float ratio = second > 0 ? std::sqrt(d / second) : 1.0f;
            pairs_.push_back({static_cast<int32_t>(p), nearest[j].second, nearest[j].first, ratio});
        }
    }
}

std::vector<CandidatePair> DescriptorCandidates::seeds(size_t limit) const {
    std::vector<CandidatePair> firsts;
    int32_t last = -1;
    for (const CandidatePair& c : pairs_) {
        // The first pair of each run is that probe's nearest.
        if (c.probe == last) continue;
        firsts.push_back(c);
        last = c.probe;
    }
    std::stable_sort(firsts.begin(), firsts.end(),
                     [](const CandidatePair& a, const CandidatePair& b) { return a.ratio < b.ratio; });
    if (firsts.size() > limit) firsts.resize(limit);
    return firsts;
}

}  // namespace kvr
