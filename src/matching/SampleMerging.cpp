#include "matching/SampleMerging.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "features/ConvexHull.h"
#include "matching/AffineTransform.h"
#include "matching/KeypointIndex.h"

namespace kvr {
namespace {

using PositionSet = std::set<KeypointRecord, PositionLess>;

constexpr size_t kMinInliers = 3;
// A neighbour of an inlier is dropped when it has fewer observations than
// this and the inlier has more than kSupportMargin more.
constexpr int32_t kWeakCount = 2;
constexpr int64_t kSupportMargin = 1;

int16_t low16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v))); }

// The inlier whose template record sits at this position, or null.
const std::pair<KeypointRecord, KeypointRecord>* inlierAt(const KeypointPairSet& inliers, const KeypointRecord& r) {
    const auto it = inliers.find(std::make_pair(r, KeypointRecord{}));
    return it == inliers.end() ? nullptr : &*it;
}

bool fitInliers(const KeypointPairSet& inliers, AffineTransform& transform) {
    double sx = 0, sy = 0, sxsx = 0, sxsy = 0, sysy = 0, tx = 0, ty = 0, txsx = 0, tysx = 0, txsy = 0, tysy = 0;
    for (const auto& [t, s] : inliers) {
        const double px = s.x, py = s.y, qx = t.x, qy = t.y;
        sx += px;
        sy += py;
        sxsx += px * px;
        sxsy += px * py;
        sysy += py * py;
        tx += qx;
        ty += qy;
        txsx += qx * px;
        tysx += qy * px;
        txsy += qx * py;
        tysy += qy * py;
    }
    const double normal[3][3] = {{sxsx, sxsy, sx}, {sxsy, sysy, sy}, {sx, sy, static_cast<double>(inliers.size())}};
    const double bx[3] = {txsx, txsy, tx};
    const double by[3] = {tysx, tysy, ty};
    return transform.fit(normal, bx, by);
}

}  // namespace

bool mergeSamples(const UBCMatcher& matcher, FeatureSet& templ, const FeatureSet& probe,
                  const KeypointPairSet& inliers) {
    if (inliers.size() < kMinInliers) return false;
    AffineTransform transform;
    if (!fitInliers(inliers, transform)) return false;
    ConvexHull hull;
    if (!hull.buildFromPairs(inliers, true)) return false;

    const size_t nT = templ.size();
    // Probe keypoints not strictly inside the shared region (a hull vertex
    // counts as outside).
    PositionSet outside;
    for (const KeypointRecord& q : probe)
        if (hull.contains(q) != 1) outside.insert(q);

    // Weakly supported template keypoints crowding a better supported inlier.
    std::set<size_t> doomed;
    {
        const KeypointIndex tree(templ);
        std::vector<IndexDistance> near;
        for (const auto& [t, s] : inliers) {
            tree.within(t.x, t.y, matcher.mergeRadiusSq, near);
            for (size_t j = 1; j < near.size(); ++j) {
                const size_t index = near[j].first;
                const KeypointRecord& r = templ[index];
                if (inlierAt(inliers, r) == nullptr && r.count < kWeakCount &&
                    static_cast<int64_t>(t.count) - r.count > kSupportMargin)
                    doomed.insert(index);
            }
        }
    }
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) templ.erase(templ.begin() + static_cast<std::ptrdiff_t>(*it));

    // Average the inliers with their mapped probe positions; bucket the rest
    // by observation count.
    PositionSet merged;
    std::map<int32_t, PositionSet> buckets;
    for (KeypointRecord r : templ) {
        const auto* pair = inlierAt(inliers, r);
        if (pair == nullptr) {
            buckets[r.count].insert(r);
            continue;
        }
        const KeypointRecord& s = pair->second;
        const int64_t mx = roundToInt32(transform.mapX(s.x, s.y));
        const int64_t my = roundToInt32(transform.mapY(s.x, s.y));
        // A count below 0 only comes from a damaged store; it weighs nothing.
        const int64_t w = r.count < 0 ? 0 : r.count;
        r.x = low16(static_cast<int32_t>((r.x * w + mx) / (w + 1)));
        r.y = low16(static_cast<int32_t>((r.y * w + my) / (w + 1)));
        r.count = static_cast<int32_t>(std::min<int64_t>(w + 1, std::numeric_limits<int32_t>::max()));
        merged.insert(r);
        outside.erase(s);
    }

    // Trim toward the budget, a whole bucket of the least observed at a time.
    int64_t excess = static_cast<int64_t>(nT) - matcher.maxSampleKeypoints;
    while (excess > 0 && !buckets.empty()) {
        excess -= static_cast<int64_t>(buckets.begin()->second.size());
        buckets.erase(buckets.begin());
    }

    templ.clear();
    templ.reserve(probe.size() + nT);
    int32_t minX = 0, minY = 0;
    auto append = [&](const KeypointRecord& r) {
        templ.push_back(r);
        minX = std::min<int32_t>(minX, r.x);
        minY = std::min<int32_t>(minY, r.y);
    };
    for (const KeypointRecord& r : merged) append(r);
    for (const auto& bucket : buckets)
        for (const KeypointRecord& r : bucket.second) append(r);

    // Add the probe's keypoints outside the shared region where no kept
    // keypoint is near. The index is not rebuilt in between, so added
    // keypoints do not block each other.
    {
        const KeypointIndex tree(templ);
        std::vector<IndexDistance> near;
        for (const KeypointRecord& q : outside) {
            const int16_t x = low16(roundToInt32(transform.mapX(q.x, q.y)));
            const int16_t y = low16(roundToInt32(transform.mapY(q.x, q.y)));
            tree.within(x, y, matcher.mergeRadiusSq, near);
            if (!near.empty()) continue;
            KeypointRecord added = q;
            added.x = x;
            added.y = y;
            append(added);
        }
    }

    if (minX < 0 || minY < 0)
        for (KeypointRecord& r : templ) {
            r.x = low16(r.x - minX);
            r.y = low16(r.y - minY);
        }
    sortByPosition(templ);
    return true;
}

bool mergeMatchedSample(const UBCMatcher& matcher, SampleList& samples, const FeatureSet& probe,
                        const MatchResult& result) {
    if (!result.mergeable) return false;
    if (result.templateIndex < 0 || static_cast<size_t>(result.templateIndex) >= samples.size()) return false;
    return mergeSamples(matcher, samples[static_cast<size_t>(result.templateIndex)], probe, result.inliers);
}

int32_t sampleSetArea(const SampleList& samples) {
    int64_t sum = 0;
    for (const FeatureSet& sample : samples) {
        if (sample.empty() || sample.front().status == kSampleExcluded) continue;
        ConvexHull hull;
        if (hull.build(sample)) sum += hull.area();
    }
    return static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

}  // namespace kvr
