// DescriptorCandidates: the candidate pairs of the consensus matcher. Each
// probe keypoint keeps its few nearest template keypoints by descriptor
// distance instead of a single survivor of a strict ratio test, so that the
// geometric search, not the descriptor alone, decides which pairing is right.
// The best pairs by distinctiveness also seed the transform hypotheses.
#pragma once

#include <cstdint>
#include <vector>

#include "features/FeatureSet.h"
#include "matching/consensus/DescriptorDistanceTable.h"

namespace kvr {

struct CandidatePair {
    int32_t probe;     // index into the probe sample
    int32_t templ;     // index into the template sample
    int32_t distance;  // squared descriptor distance
    float ratio;       // distance to the probe's next-nearest, as a length ratio; lower is more distinctive
};

struct CandidateOptions {
    int32_t perProbe = 3;      // nearest template keypoints kept per probe keypoint
    float widthRatio = 1.3f;   // a further candidate's length ratio to the nearest at most this
};

class DescriptorCandidates {
public:
    // Fills pairs(): for each probe keypoint in order, its candidates in
    // ascending distance. Fewer than two template keypoints give none.
    // `kept`, when given, is templ's layout made beforehand (the same pairs
    // either way).
    void find(const FeatureSet& templ, const FeatureSet& probe, const CandidateOptions& options,
              const TemplateRows* kept = nullptr);

    // Fills pairs() with what find() gives for a whole probe of probeSize
    // keypoints from the candidates found for two parts of it: `first` for
    // every stride-th keypoint (0, stride, 2 stride, ...), `rest` for the
    // others in order. A keypoint's candidates depend on it and the template
    // alone, so the pairs are the same.
    void interleave(const DescriptorCandidates& first, const DescriptorCandidates& rest, size_t stride,
                    size_t probeSize);

    const std::vector<CandidatePair>& pairs() const { return pairs_; }
    // The nearest candidate of every probe keypoint, most distinctive first,
    // at most `limit` of them, into out (emptied first).
    void seeds(size_t limit, std::vector<CandidatePair>& out) const;

private:
    std::vector<CandidatePair> pairs_;
    DescriptorDistanceTable table_;
    std::vector<DescriptorDistanceTable::Neighbour> nearest_;
    std::vector<size_t> found_;
};

}  // namespace kvr
