// ConsensusMatcher: the comparison of the accurate matching profile. Each
// probe keypoint keeps a few descriptor candidates (DescriptorCandidates), a
// rotation and translation is searched that most of them agree with
// (ConsensusSearch), and the score weighs the number of one-to-one inliers by
// the share of the overlapping keypoints they make up. The
// decision thresholds come from the impostor score distribution of each
// sensor model (ConsensusThresholds); the merge reuses sample merging, fed
// with the inlier pairs.
#pragma once

#include <cstdint>

#include "features/FeatureSet.h"
#include "matching/consensus/AlignedSearch.h"
#include "matching/consensus/ConsensusSearch.h"
#include "matching/consensus/ConsensusThresholds.h"
#include "matching/consensus/DescriptorCandidates.h"
#include "matching/consensus/TemplateLayouts.h"
#include "matching/MatchResult.h"

namespace kvr {

class SensorContext;

class ConsensusMatcher {
public:
    ConsensusMatcher() = default;
    // The search settings and the thresholds of the context's model and
    // security level.
    explicit ConsensusMatcher(const SensorContext& context);

    // The best alignment of probe onto templ, its inliers and its score:
    // n sqrt(n / m) for n inliers among the m probe keypoints that fall inside
    // the template's hull once aligned. A chance alignment of two different
    // fingers gathers its inliers from many overlapping keypoints, a true one
    // from few, so the share separates them where the count alone does not.
    // With n below `scoreFrom` (the score never exceeds n) the score is left
    // at 0 and the outline is not built; the score is also left at 0 (and the
    // overlap counted only in part) once the overlap shows that it falls
    // below scoreFrom.
    // `shortcut`: the descriptor search takes the aligned shortcut when
    // `aligned` enables it (verification only; enrolment stays exact).
    // compare searches with `search` (enrolment, 1:1 comparisons),
    // verifyCompare with `verifySearch` (a verification's comparisons).
    ConsensusMatch compare(const FeatureSet& templ, const FeatureSet& probe, float scoreFrom = 0,
                           bool shortcut = false) const;
    ConsensusMatch verifyCompare(const FeatureSet& templ, const FeatureSet& probe, float scoreFrom = 0,
                                 bool shortcut = false) const;

    // The inlier count when the score reaches acceptScore, else 0. inliers (emptied
    // first) receives the inlier pairs of any alignment found; mergeable is
    // set (never cleared) when the match is also firm enough and covers enough
    // of the probe to be merged.
    int32_t matchSamples(const FeatureSet& templ, const FeatureSet& probe, KeypointPairSet* inliers,
                         bool* mergeable) const;

    // As the default profile's wrappers: the first accepting sample of a
    // finger (samples marked merged by enrolment are passed over: their
    // originals are kept beside them), and one earlier enrolment sample
    // against the new one.
    int32_t matchFinger(const SampleList& samples, const FeatureSet& probe, MatchResult& result) const;
    int32_t matchEnrolSample(const SampleList& samples, const FeatureSet& newSample, MatchResult& result,
                             int32_t k) const;

    // Verification: the highest score of probe over the finger's compared
    // samples from index `begin` on when it reaches `from`, else 0. result
    // gets the first sample with that score, its inliers, and whether it may
    // be merged.
    float bestScore(const SampleList& samples, const FeatureSet& probe, float from, MatchResult& result,
                    size_t begin = 0) const;
    // Verification, stopping early: the score of the first compared sample
    // (in stored order) that reaches `from`, else 0, with its match in
    // result; `next` becomes the index after that sample (samples.size()
    // when none reaches it), where bestScore may take the search on.
    float firstScore(const SampleList& samples, const FeatureSet& probe, float from, MatchResult& result,
                     size_t& next) const;
    // The samples of a finger that verification compares (the merged unions
    // are passed over).
    static int32_t comparedSamples(const SampleList& samples);
    // The least score a comparison needs in a verification attempt of this
    // many comparisons at the matcher's security level.
    float attemptThreshold(int64_t comparisons) const { return kvr::attemptThreshold(levels_, level_, comparisons); }

    CandidateOptions candidates;
    ConsensusOptions search;
    // Verification's search: as `search` but for the turn it accepts
    // (SensorContext::consensusVerifyRotation).
    ConsensusOptions verifySearch;
    float acceptScore = 1;  // least score of an accepted match
    float mergeScore = 1;   // least score of a mergeable match
    AlignedSearchOptions aligned;  // verification's shortcut search (off: the exact search)
    // What the searches did since the matcher was made (for measurements):
    // descriptor distances taken, comparisons, and aligned comparisons that
    // fell back to the exact search or stopped at a weak first alignment.
    struct Counts {
        int64_t distances = 0, comparisons = 0, weakFirst = 0;
    };
    const Counts& counts() const { return counts_; }
    // Layouts of stored samples made beforehand (null: each comparison lays
    // its template out); must outlive the comparisons.
    const TemplateLayouts* layouts = nullptr;

private:
    // The alignment of probe onto templ and its inliers, by the exact search
    // or the aligned shortcut.
    ConsensusMatch exactSearch(const FeatureSet& templ, const FeatureSet& probe, const ConsensusOptions& with) const;
    // The shortcut ends a comparison whose first alignment cannot reach `bar`.
    ConsensusMatch alignedSearch(const FeatureSet& templ, const FeatureSet& probe, float bar,
                                 const ConsensusOptions& with) const;
    ConsensusMatch compareWith(const ConsensusOptions& with, const FeatureSet& templ, const FeatureSet& probe,
                               float scoreFrom, bool shortcut) const;
    // Whether a match of this score and inliers may be merged into its sample.
    bool mergeableMatch(const ConsensusMatch& m, const FeatureSet& probe) const;
    // result: sample i's match m (its index, inlier pairs, mergeability).
    void fillResult(const SampleList& samples, size_t i, const ConsensusMatch& m, const FeatureSet& probe,
                    MatchResult& result) const;

    ConsensusLevels levels_ = consensusLevels(0, 0);
    int32_t level_ = 0;
    // Scratch kept between comparisons (so one matcher serves one thread):
    // storage allocated once, the probe's descriptors widened once a call.
    mutable DescriptorCandidates found_;
    mutable ConsensusSearch searcher_;
    // The aligned shortcut's scratch: the first alignment's probe keypoints,
    // the others, and the candidates of each.
    mutable FeatureSet firstProbe_, restProbe_;
    mutable DescriptorCandidates firstFound_, restFound_;
    mutable Counts counts_;
};

}  // namespace kvr
