// The enrolment and verification flows behind KVR_Enrol and KVR_Verify.
// Each call is complete in itself: it reads the store, works on the touch and
// writes the store back only through a final save, so a failure before that
// leaves the store as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "features/FeatureSet.h"
#include "kvr.h"
#include "matching/FingerSearch.h"

namespace kvr {

class MatchingProfile;
class SensorContext;
class UBCMatcher;

// Adds the touch to the finger's template and returns the coverage in per
// cent, or an error code. The checks of the export have already run.
int32_t enrolTouch(SensorContext& context, const uint8_t* capture, int32_t size, int32_t finger,
                   TemplateStoreDesc& store);

// Matches the new sample F against the finger's samples S, merges it into
// those it overlaps and merges overlapping earlier samples among themselves.
// S becomes the finger's new sample list. The profile compares, the
// matcher's settings merge.
void mergeIntoFinger(const MatchingProfile& profile, const UBCMatcher& matcher, SampleList& samples,
                     FeatureSet newSample);

// The decision of one verification call: the finger taken (or -1) and, under
// profile 1, the threshold of this attempt, the winner's score and the
// comparisons the threshold accounts for.
struct VerifyDecision {
    int32_t fingerId = -1;
    FingerDecision search;
};

// Returns the identifier of the matching finger, or an error code: under
// profile 0 the first matching finger in verification order, under profile 1
// the best-scoring finger over the attempt's threshold.
int32_t verifyTouch(SensorContext& context, const uint8_t* capture, int32_t size, TemplateStoreDesc& store);
int32_t verifyTouch(SensorContext& context, const uint8_t* capture, int32_t size, TemplateStoreDesc& store,
                    VerifyDecision& decision);

// Orders finger identifiers (ascending on entry) for verification: most
// verified first, equal counts in descending identifier order, and finger 0,
// when present, swapped into the first position.
void orderFingersForVerification(const SensorContext& context, std::vector<int32_t>& fingers);

}  // namespace kvr
