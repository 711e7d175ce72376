// The match decision. matchSamples() runs descriptor matching and geometric
// grouping on a template and a probe sample, scores the groups against the
// keypoints left over, decides at the matcher's acceptScore and, for merging,
// measures how much of the probe the match covers. The wrappers apply it to
// the flows: a probe against one finger's samples (verification), a new touch
// against one earlier touch (enrolment), two sample sets (evaluation).
#pragma once

#include <cstdint>
#include <vector>

#include "features/FeatureSet.h"
#include "matching/GeometricConsistency.h"
#include "matching/IPMatcher.h"
#include "matching/MatchResult.h"

namespace kvr {

// A match with at least this overlap (per cent of the probe's hull area) may
// be merged.
inline constexpr int32_t kMergeOverlapPercent = 20;

// The summed size of the accepted groups when the match is accepted, else 0.
// inliers (emptied first) and mergeable are optional; mergeable is only ever
// set to true.
int32_t matchSamples(const UBCMatcher& matcher, const FeatureSet& templ, const FeatureSet& probe,
                     KeypointPairSet* inliers, bool* mergeable, MatchDetails* details = nullptr);

// total / (total + c), with c the rest keypoints inside each group's
// template-side hull, counted once per group.
float matchScore(const UBCMatcher& matcher, const std::vector<PairedKeypoints>& groups, int32_t total,
                 const FeatureSet& probeRest);

int32_t matchFinger(const UBCMatcher& matcher, const SampleList& samples, const FeatureSet& probe,
                    MatchResult& result);
int32_t matchEnrolSample(const UBCMatcher& matcher, const SampleList& samples, const FeatureSet& newSample,
                         MatchResult& result, int32_t k);
int32_t matchSampleSets(const UBCMatcher& matcher, const SampleList& train, const SampleList& query,
                        MatchResult& result);

}  // namespace kvr
