// StoreRoom: the capacity a memory store must have for the next enrolment or
// verification. Under the original rule a call asks for a fixed amount of
// free room whatever it writes; under the right-sized rule the figure is
// worked out from the opened store, and the call asks for exactly that
// capacity before it writes (the room query and the call agree to the byte).
// The figure bounds what the call writes: for any touch under the compact
// form, whose samples and keypoints are capped; for touches of up to
// touchKeypoints keypoints under the full form, whose enrolment merges keep
// copies of several samples (a larger write still fails cleanly).
#pragma once

#include <cstdint>

#include "template/Template.h"

namespace kvr {

struct RoomRule {
    bool rightSized = false;
    bool adaptiveVerify = true;
    // Keypoints one touch can bring (the full form's bound assumes no more).
    int32_t touchKeypoints = 2000;
};

// Bytes of capacity the store needs for `operation` (KVR_ROOM_ENROL or
// KVR_ROOM_VERIFY). `opened` is the store as it stands (nothing stored: an
// empty template) with `usedSize` bytes in use. Capped at INT32_MAX.
int32_t storeRoomNeeded(const Template& opened, int32_t usedSize, int32_t operation, const RoomRule& rule);

}  // namespace kvr
