// The enrolment and verification flows behind KVR_Enrol and KVR_Verify.
// Each call is complete in itself: it reads the store, works on the touch and
// writes the store back only through a final save, so a failure before that
// leaves the store as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "api/FlowReports.h"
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
// The same flow with the request's touch check and report. A poor touch
// returns KVR_ERR_POOR_TOUCH before the store is opened.
int32_t enrolTouch(SensorContext& context, const uint8_t* capture, int32_t size, int32_t finger,
                   TemplateStoreDesc& store, const EnrolRequest& request);

// Matches the new sample F against the finger's samples S, merges it into
// those it overlaps and merges overlapping earlier samples among themselves.
// S becomes the finger's new sample list. The profile compares, the
// matcher's settings merge. True when F was merged into an earlier sample.
// Without `mergeEarlier` the earlier samples are not merged among themselves
// (only F into them).
bool mergeIntoFinger(const MatchingProfile& profile, const UBCMatcher& matcher, SampleList& samples,
                     FeatureSet newSample, bool mergeEarlier = true);

// Returns the identifier of the matching finger, or an error code: under
// profile 0 the first matching finger in verification order, under profile 1
// the best-scoring finger over the attempt's threshold. Touches are checked
// under the accurate profile only.
int32_t verifyTouch(SensorContext& context, const uint8_t* capture, int32_t size, TemplateStoreDesc& store);
// The same flow with the request's touch check, claimed finger and report;
// KVR_ERR_POOR_TOUCH when no frame passes the check.
int32_t verifyTouch(SensorContext& context, const uint8_t* capture, int32_t size, TemplateStoreDesc& store,
                    const VerifyRequest& request);

// Orders finger identifiers (ascending on entry) for verification: most
// verified first, equal counts in descending identifier order, and finger 0,
// when present, swapped into the first position.
void orderFingersForVerification(const SensorContext& context, std::vector<int32_t>& fingers);

}  // namespace kvr
