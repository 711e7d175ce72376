// The enrolment and verification flows behind KVR_Enrol and KVR_Verify.
// Each call is complete in itself: it reads the store, works on the touch and
// writes the store back only through a final save, so a failure before that
// leaves the store as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "features/FeatureSet.h"
#include "kvr.h"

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
// matcher's settings merge. Without `mergeEarlier` the earlier samples are
// not merged among themselves (only F into them).
void mergeIntoFinger(const MatchingProfile& profile, const UBCMatcher& matcher, SampleList& samples,
                     FeatureSet newSample, bool mergeEarlier = true);

// Returns the identifier of the first matching finger, or an error code.
int32_t verifyTouch(SensorContext& context, const uint8_t* capture, int32_t size, TemplateStoreDesc& store);

// Orders finger identifiers (ascending on entry) for verification: most
// verified first, equal counts in descending identifier order, and finger 0,
// when present, swapped into the first position.
void orderFingersForVerification(const SensorContext& context, std::vector<int32_t>& fingers);

}  // namespace kvr
