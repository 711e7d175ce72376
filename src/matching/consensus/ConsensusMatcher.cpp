#include "matching/consensus/ConsensusMatcher.h"

#include <algorithm>
#include <cmath>

#include "features/ConvexHull.h"
#include "matching/consensus/ConsensusThresholds.h"
#include "matching/SampleMatching.h"
#include "sensor/SensorContext.h"

namespace kvr {
namespace {

bool excludedSample(const FeatureSet& sample) { return !sample.empty() && sample.front().status == kSampleExcluded; }

// The score of n inliers among `overlap` overlapping probe keypoints. It
// never grows with the overlap: every step (the division, the root, the
// product, the narrowing) keeps the order of its arguments.
float scoreOf(int32_t n, int32_t overlap) {
    const double share = overlap > n ? static_cast<double>(n) / overlap : 1.0;
    return static_cast<float>(n * std::sqrt(share));
}

// std::lround of a mapped position: truncation, then one step away from zero
// where the dropped part is at least a half (the difference is exact). The
// library call itself beyond 2^52, where no part is dropped, and for NaN.
long nearestPixel(double v) {
    if (!(std::fabs(v) < 4503599627370496.0)) return std::lround(v);
    long r = static_cast<long>(v);
    const double dropped = v - static_cast<double>(r);
    if (dropped >= 0.5) ++r;
    if (dropped <= -0.5) --r;
    return r;
}

}  // namespace

ConsensusMatcher::ConsensusMatcher(const SensorContext& context) {
    candidates.perProbe = context.consensusCandidates;
    search.seeds = context.consensusSeeds;
    search.tolerance = context.consensusTolerance;
    search.maxRotationDeg = context.consensusMaxRotation;
    verifySearch = search;
    verifySearch.maxRotationDeg = context.consensusVerifyRotation;
    aligned = context.consensusAligned;
    levels_ = consensusLevels(context.frameWidth(), context.frameHeight());
    level_ = std::clamp(context.securityLevel, 0, 2);
    acceptScore = levels_.accept[level_];
    mergeScore = std::max(acceptScore, levels_.merge);
}

ConsensusMatch ConsensusMatcher::exactSearch(const FeatureSet& templ, const FeatureSet& probe,
                                             const ConsensusOptions& with) const {
    found_.find(templ, probe, candidates, layouts ? layouts->find(templ) : nullptr);
    counts_.distances += static_cast<int64_t>(templ.size() * probe.size());
    return searcher_.run(templ, probe, found_, with);
}

ConsensusMatch ConsensusMatcher::alignedSearch(const FeatureSet& templ, const FeatureSet& probe, float bar,
                                               const ConsensusOptions& with) const {
    const size_t stride = static_cast<size_t>(aligned.stride);
    firstProbe_.clear();
    for (size_t i = 0; i < probe.size(); i += stride) firstProbe_.push_back(probe[i]);
    firstFound_.find(templ, firstProbe_, candidates, layouts ? layouts->find(templ) : nullptr);
    counts_.distances += static_cast<int64_t>(templ.size() * firstProbe_.size());
    const ConsensusMatch first = searcher_.run(templ, firstProbe_, firstFound_, with);
    // A true match spreads its inliers over the whole probe, so the first
    // alignment holds about one in `stride` of them; the score never exceeds
    // the inlier count. The bar is the same for every comparison (not the
    // best score so far), so which comparisons end does not depend on the
    // order the fingers are searched in, nor on the number of workers.
    const double reach = static_cast<double>(stride) * first.inliers * aligned.reach;
    if (first.inliers < aligned.minInliers || reach < bar) {
        ++counts_.weakFirst;
        return ConsensusMatch{};
    }
    // The exact search, with the first keypoints' candidates kept.
    restProbe_.clear();
    for (size_t i = 0; i < probe.size(); ++i)
        if (i % stride != 0) restProbe_.push_back(probe[i]);
    restFound_.find(templ, restProbe_, candidates, layouts ? layouts->find(templ) : nullptr);
    counts_.distances += static_cast<int64_t>(templ.size() * restProbe_.size());
    found_.interleave(firstFound_, restFound_, stride, probe.size());
    return searcher_.run(templ, probe, found_, with);
}

ConsensusMatch ConsensusMatcher::compare(const FeatureSet& templ, const FeatureSet& probe, float scoreFrom,
                                         bool shortcut) const {
    return compareWith(search, templ, probe, scoreFrom, shortcut);
}

ConsensusMatch ConsensusMatcher::verifyCompare(const FeatureSet& templ, const FeatureSet& probe, float scoreFrom,
                                               bool shortcut) const {
    return compareWith(verifySearch, templ, probe, scoreFrom, shortcut);
}

ConsensusMatch ConsensusMatcher::compareWith(const ConsensusOptions& with, const FeatureSet& templ,
                                             const FeatureSet& probe, float scoreFrom, bool shortcut) const {
    ++counts_.comparisons;
    ConsensusMatch m = shortcut && aligned.enabled() ? alignedSearch(templ, probe, acceptScore, with)
                                                     : exactSearch(templ, probe, with);
    if (m.inliers == 0 || static_cast<float>(m.inliers) < scoreFrom) return m;
    ConvexHull hull;
    if (hull.build(templ))
        for (const KeypointRecord& q : probe) {
            const double x = m.transform.mapX(q.x, q.y), y = m.transform.mapY(q.x, q.y);
            if (hull.contains(static_cast<int32_t>(nearestPixel(x)), static_cast<int32_t>(nearestPixel(y))) == 0)
                continue;
            ++m.overlap;
            // Once the overlap alone keeps the score below scoreFrom, the
            // rest cannot lift it.
            if (scoreFrom > 0 && m.overlap > m.inliers && !(scoreOf(m.inliers, m.overlap) >= scoreFrom)) return m;
        }
    // Inliers lie on the template, so only a degenerate hull counts fewer.
    m.score = scoreOf(m.inliers, m.overlap);
    return m;
}

int32_t ConsensusMatcher::matchSamples(const FeatureSet& templ, const FeatureSet& probe, KeypointPairSet* inliers,
                                       bool* mergeable) const {
    if (inliers) inliers->clear();
    const ConsensusMatch m = compare(templ, probe, acceptScore);
    if (inliers)
        for (const CandidatePair& c : m.pairs)
            inliers->emplace(templ[static_cast<size_t>(c.templ)], probe[static_cast<size_t>(c.probe)]);
    if (!(m.score >= acceptScore)) return 0;
    if (mergeable && mergeableMatch(m, probe)) *mergeable = true;
    return m.inliers;
}

bool ConsensusMatcher::mergeableMatch(const ConsensusMatch& m, const FeatureSet& probe) const {
    if (!(m.score >= mergeScore)) return false;
    FeatureSet kept;
    kept.reserve(m.pairs.size());
    for (const CandidatePair& c : m.pairs) kept.push_back(probe[static_cast<size_t>(c.probe)]);
    ConvexHull whole, covered;
    const int64_t a = whole.build(probe) ? whole.area() : 0;
    const int64_t b = covered.build(kept) ? covered.area() : 0;
    return a > 0 && 100 * b / a >= kMergeOverlapPercent;
}

int32_t ConsensusMatcher::comparedSamples(const SampleList& samples) {
    int32_t n = 0;
    for (const FeatureSet& s : samples) n += s.empty() || s.front().status != kSampleMerged;
    return n;
}

void ConsensusMatcher::fillResult(const SampleList& samples, size_t i, const ConsensusMatch& m,
                                  const FeatureSet& probe, MatchResult& result) const {
    result.templateIndex = static_cast<int32_t>(i);
    result.inliers.clear();
    for (const CandidatePair& c : m.pairs)
        result.inliers.emplace(samples[i][static_cast<size_t>(c.templ)], probe[static_cast<size_t>(c.probe)]);
    result.mergeable = mergeableMatch(m, probe);
}

float ConsensusMatcher::bestScore(const SampleList& samples, const FeatureSet& probe, float from,
                                  MatchResult& result, size_t begin) const {
    result.reset();
    float best = 0;
    for (size_t i = begin; i < samples.size(); ++i) {
        if (!samples[i].empty() && samples[i].front().status == kSampleMerged) continue;
        // A later sample replaces the best only with a higher score, so the
        // bound it must reach rises as the search goes on.
        const ConsensusMatch m = verifyCompare(samples[i], probe, std::max(from, best), true);
        if (!(m.score >= from) || !(m.score > best)) continue;
        best = m.score;
        fillResult(samples, i, m, probe, result);
    }
    return best;
}

float ConsensusMatcher::firstScore(const SampleList& samples, const FeatureSet& probe, float from,
                                   MatchResult& result, size_t& next) const {
    result.reset();
    for (size_t i = 0; i < samples.size(); ++i) {
        if (!samples[i].empty() && samples[i].front().status == kSampleMerged) continue;
        const ConsensusMatch m = verifyCompare(samples[i], probe, from, true);
        if (!(m.score >= from) || !(m.score > 0)) continue;
        fillResult(samples, i, m, probe, result);
        next = i + 1;
        return m.score;
    }
    next = samples.size();
    return 0;
}

int32_t ConsensusMatcher::matchFinger(const SampleList& samples, const FeatureSet& probe, MatchResult& result) const {
    result.reset();
    for (size_t i = 0; i < samples.size(); ++i) {
        // A sample that absorbed others in enrolment keeps each of them
        // beside it as an excluded copy; the copies match as well as the
        // union does here, at a fraction of the cost.
        if (!samples[i].empty() && samples[i].front().status == kSampleMerged) continue;
        const int32_t r = matchSamples(samples[i], probe, &result.inliers, &result.mergeable);
        if (r > 0) {
            result.templateIndex = static_cast<int32_t>(i);
            return r;
        }
    }
    return 0;
}

int32_t ConsensusMatcher::matchEnrolSample(const SampleList& samples, const FeatureSet& newSample,
                                           MatchResult& result, int32_t k) const {
    result.reset();
    if (k < 0 || static_cast<size_t>(k) >= samples.size()) return 0;
    const FeatureSet& earlier = samples[static_cast<size_t>(k)];
    if (excludedSample(earlier) || excludedSample(newSample)) return 0;
    const int32_t r = matchSamples(earlier, newSample, &result.inliers, &result.mergeable);
    if (r > 0) result.templateIndex = k;
    return r;
}

}  // namespace kvr
