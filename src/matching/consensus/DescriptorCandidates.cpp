/*
 * Turns descriptor distances into a flat list of probe-to-template pairs, grouped by probe index
 * and nearest first within each group. Both ways of filling the list, searching a whole probe or
 * merging the lists of its two parts, keep that order, and the merge and the seed selection rely
 * on it.
 */
#include "matching/consensus/DescriptorCandidates.h"

#include <algorithm>
#include <cmath>

namespace kvr {

void DescriptorCandidates::find(const FeatureSet& templ, const FeatureSet& probe, const CandidateOptions& options,
                                const TemplateRows* kept) {
    pairs_.clear();
    if (templ.size() < 2 || probe.empty()) return;
    // Capped at one below the template size so that every probe row has keep + 1 neighbours and
    // nearest[j + 1] below is always filled: 3 template keypoints with perProbe 3 keep 2.
    const size_t keep = std::min<size_t>(static_cast<size_t>(std::max(options.perProbe, 1)), templ.size() - 1);
    table_.prepare(templ, probe, false, kept);
    // The keep + 1 nearest: the one beyond the kept ones measures how
    // distinctive the last kept one is.
    nearest_.resize(probe.size() * (keep + 1));
    found_.resize(probe.size());
    table_.nearestAll(keep + 1, nearest_.data(), found_.data());
    // Distances are squared, so the length ratio is squared too: at 1.3 and a best of 100, a
    // distance of 160 stays and 170 ends the row, since later ones are no nearer.
    const float widthSq = options.widthRatio * options.widthRatio;
    for (size_t p = 0; p < probe.size(); ++p) {
        const DescriptorDistanceTable::Neighbour* nearest = nearest_.data() + p * (keep + 1);
        const float best = static_cast<float>(nearest[0].distance);
        for (size_t j = 0; j < keep; ++j) {
            const float d = static_cast<float>(nearest[j].distance);
            if (j > 0 && d > widthSq * best) break;
            const float second = static_cast<float>(nearest[j + 1].distance);
            // A zero second means d is zero too; 1 ranks such a tie as indistinct and avoids 0/0.
            const float ratio = second > 0 ? std::sqrt(d / second) : 1.0f;
            pairs_.push_back({static_cast<int32_t>(p), nearest[j].index, nearest[j].distance, ratio});
        }
    }
}

void DescriptorCandidates::interleave(const DescriptorCandidates& first, const DescriptorCandidates& rest,
                                      size_t stride, size_t probeSize) {
    // Cleared before the inputs are read, so neither may be this object.
    pairs_.clear();
    size_t a = 0, b = 0;
    for (size_t p = 0; p < probeSize; ++p) {
        const bool inFirst = p % stride == 0;
        const std::vector<CandidatePair>& from = inFirst ? first.pairs_ : rest.pairs_;
        size_t& at = inFirst ? a : b;
        // With stride 3, keypoint 4 is entry 4 - 1 - 1 = 2 of the rest (1, 2, 4, 5).
        const int32_t index = static_cast<int32_t>(inFirst ? p / stride : p - p / stride - 1);
        for (; at < from.size() && from[at].probe == index; ++at) {
            pairs_.push_back(from[at]);
            pairs_.back().probe = static_cast<int32_t>(p);
        }
    }
}

void DescriptorCandidates::seeds(size_t limit, std::vector<CandidatePair>& firsts) const {
    firsts.clear();
    int32_t last = -1;
    for (const CandidatePair& c : pairs_) {
        // A probe's first pair is its nearest; the others are skipped.
        if (c.probe == last) continue;
        firsts.push_back(c);
        last = c.probe;
    }
    // The `limit` most distinctive, equal ratios in probe order (the order of
    // a stable sort); probe indices are distinct, so the order is total and
    // a selection and a sort find the same ones.
    const auto before = [](const CandidatePair& a, const CandidatePair& b) {
        return a.ratio < b.ratio || (!(b.ratio < a.ratio) && a.probe < b.probe);
    };
    const size_t kept = std::min(limit, firsts.size());
    const auto end = firsts.begin() + static_cast<std::ptrdiff_t>(kept);
    if (kept < firsts.size()) std::nth_element(firsts.begin(), end, firsts.end(), before);
    std::sort(firsts.begin(), end, before);
    firsts.resize(kept);
}

}  // namespace kvr
