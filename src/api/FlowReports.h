// What the flows report beyond their return value, for the calls with a
// result record: the touch checks, the scores behind a verification decision
// and the progress of an enrolment. The flows fill a report only when asked
// for one; asking changes no decision.
#pragma once

#include <cstdint>

#include "image/TouchCheck.h"

namespace kvr {

class SensorContext;

struct TouchReport {
    bool checked = false;
    bool passed = false;
    TouchMeasures measures;
};

struct VerifyReport {
    int32_t outcome = 0;         // KVR_OUTCOME_... or an error code
    int32_t finger = -1;         // accepted, else best-scoring finger
    float score = 0;
    float threshold = 0;
    float otherScore = -1;
    int32_t fingersCompared = 0;
    int32_t samplesCompared = 0;
    TouchReport touch;
};

struct VerifyRequest {
    bool checkTouch = false;     // refuse a poor touch with KVR_ERR_POOR_TOUCH
    bool claimed = false;        // compare with claimedFinger only
    int32_t claimedFinger = 0;
    VerifyReport* report = nullptr;
};

struct EnrolReport {
    int32_t outcome = 0;
    int32_t coverage = 0;
    int32_t addedPercent = 0;
    bool merged = false;
    bool nearDuplicate = false;
    TouchReport touch;
};

struct EnrolRequest {
    bool checkTouch = false;
    EnrolReport* report = nullptr;
};

// A touch that adds fewer percentage points of coverage than this to a
// finger with samples is reported as a near-duplicate.
inline constexpr int32_t kNearDuplicatePoints = 3;

// Whether the specified flows check touches under the context's profile:
// only the accurate profile does.
bool flowsCheckTouches(const SensorContext& context);

// Measures frame `index` of the attached capture as captured (without the
// model's conditioning) into `touch`; 0 or an error code. Without
// `wantMeasures` only touch.checked and touch.passed are filled (the same
// answer for less work).
int32_t checkFrame(SensorContext& context, int32_t index, TouchReport& touch, bool wantMeasures = true);

}  // namespace kvr
