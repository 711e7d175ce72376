#include "template/StoreRoom.h"

#include <algorithm>
#include <climits>

#include "template/CompactSection.h"
#include "template/DataSection.h"

namespace kvr {
namespace {

// Header, finger count and the padding or tag of either container.
constexpr int64_t kContainerRoom = 128;
// A new finger's directory record with the longest identifier.
constexpr int64_t kDirectoryRoom = 12 + kMaxUuidLength;
// Block padding a longer data section may take on.
constexpr int64_t kPaddingRoom = 16;
constexpr int64_t kFullRecord = static_cast<int64_t>(sizeof(KeypointRecord));
constexpr int64_t kFullSampleHead = 4;
// Per kept compact keypoint, a merge may widen its position (2 bytes) and
// lengthen its observation count (1 byte).
constexpr int64_t kCompactRegrowth = 3;

int64_t fullSampleBytes(const FeatureSet& s) { return kFullSampleHead + static_cast<int64_t>(s.size()) * kFullRecord; }

}  // namespace

int32_t storeRoomNeeded(const Template& opened, int32_t usedSize, int32_t operation, const RoomRule& rule) {
    const int64_t used = std::max<int32_t>(usedSize, 0);
    int64_t need = used;
    if (!rule.rightSized) {
        if (operation == KVR_ROOM_ENROL) need = used + KVR_MEMORY_CHUNK_SIZE;
        else if (rule.adaptiveVerify) need = used + kSampleUpdateRoom;
        return static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX));
    }
    const bool compact = opened.writesCompact();
    const int64_t base = used > 0 ? used : kContainerRoom;
    std::vector<int32_t> ids;
    opened.fingerIds(ids);
    if (compact) {
        const int64_t sampleBound = kCompactSampleHead + static_cast<int64_t>(kCompactMaxKeypoints) * kCompactRecordBound;
        if (operation == KVR_ROOM_ENROL) {
            // Enrolment adds the touch as one sample and keeps every sample
            // it had (merged unions are not stored).
            need = base + kDirectoryRoom + sampleBound + kPaddingRoom;
        } else if (rule.adaptiveVerify && !ids.empty()) {
            // An update merges the touch into one sample, which stays within
            // the keypoint cap; its kept keypoints may grow by a few bytes.
            int64_t largest = 0;
            for (int32_t id : ids)
                for (const FeatureSet& s : *opened.samplesOf(id))
                    largest = std::max<int64_t>(largest, static_cast<int64_t>(s.size()));
            need = base + sampleBound + std::min<int64_t>(largest, kCompactMaxKeypoints) * kCompactRegrowth +
                   kPaddingRoom;
        }
    } else {
        const int64_t touch = kFullSampleHead + static_cast<int64_t>(rule.touchKeypoints) * kFullRecord;
        if (operation == KVR_ROOM_ENROL) {
            // The touch, and for the largest finger a kept copy and the
            // touch's keypoints for every sample it may merge into.
            int64_t largest = 0;
            for (int32_t id : ids) {
                int64_t bytes = 0;
                for (const FeatureSet& s : *opened.samplesOf(id)) bytes += fullSampleBytes(s) + touch;
                largest = std::max(largest, bytes);
            }
            need = base + kDirectoryRoom + touch + largest + kPaddingRoom;
        } else if (rule.adaptiveVerify && !ids.empty()) {
            need = base + touch + kPaddingRoom;
        }
    }
    return static_cast<int32_t>(std::min<int64_t>(need, INT32_MAX));
}

}  // namespace kvr
