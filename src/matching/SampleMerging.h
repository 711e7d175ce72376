// Sample merging and coverage. When a touch matches a stored sample well and
// overlaps it enough, mergeSamples() folds it into that sample, in the
// sample's coordinate frame: keypoints seen in both are averaged, weakly
// supported keypoints next to well-supported ones are dropped, keypoints of
// the touch outside the shared region are added, and the sample is trimmed
// toward the keypoint budget. Enrolment and adaptive verification call it;
// sampleSetArea() is the numerator of enrolment's coverage.
#pragma once

#include <cstdint>

#include "features/FeatureSet.h"
#include "matching/IPMatcher.h"
#include "matching/MatchResult.h"

namespace kvr {

// False at once when the result is not mergeable (or names no sample of the
// list); otherwise mergeSamples() on the sample at result.templateIndex.
bool mergeMatchedSample(const UBCMatcher& matcher, SampleList& samples, const FeatureSet& probe,
                        const MatchResult& result);

// True when templ was rewritten; false, templ untouched, when the merge
// cannot start (fewer than 3 inliers, no transform, no hull).
bool mergeSamples(const UBCMatcher& matcher, FeatureSet& templ, const FeatureSet& probe,
                  const KeypointPairSet& inliers);

// The summed hull area of the samples that are not excluded (status 2 in the
// first record); empty samples add nothing.
int32_t sampleSetArea(const SampleList& samples);

}  // namespace kvr
