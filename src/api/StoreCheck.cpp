/*
 * Checks a host's store record before it is opened and, for right-sized memory stores, the room in
 * it afterwards. The first check needs only the record, the second also the opened template and
 * the context's settings, so the store must be open by then.
 */
#include "api/ApiSupport.h"
#include "template/Template.h"

namespace kvr {

int32_t checkStoreRecord(const TemplateStoreDesc& store, bool enrolling) {
    if (store.kind == KVR_STORE_MEMORY) {
        if (store.capacity < 0) return KVR_ERR_INVALID_PARAMETER;
        if (store.usedSize < 0) return KVR_ERR_INVALID_PARAMETER;
        if (store.capacity < store.usedSize) return KVR_ERR_INVALID_PARAMETER;
        // Both sizes are known to be non-negative and in order here, so the difference cannot
        // overflow. Capacity 5000 with 3000 used leaves 2000 to compare with the chunk size.
        if (enrolling && store.capacity - store.usedSize < KVR_MEMORY_CHUNK_SIZE) return KVR_ERR_NO_MEMORY;
        if (!store.buffer) return KVR_ERR_NULL_POINTER;
        return 0;
    }
    if (store.kind == KVR_STORE_FILE) {
        if (!store.path) return KVR_ERR_NULL_POINTER;
        // An empty path would put the store's companions in the working directory.
        return store.path[0] == '\0' ? KVR_ERR_INVALID_PARAMETER : 0;
    }
    return KVR_ERR_INVALID_PARAMETER;
}

RoomRule roomRuleOf(const SensorContext& context) {
    RoomRule rule;
    rule.rightSized = context.rightSized();
    rule.adaptiveVerify = context.adaptiveVerify != 0;
    rule.touchKeypoints = context.maxSampleKeypoints;
    return rule;
}

int32_t checkRoomFor(const SensorContext& context, const Template& opened, const TemplateStoreDesc& store,
                     int32_t operation) {
    // File stores, and contexts without the right-sized rule, pass here without a room check.
    if (store.kind != KVR_STORE_MEMORY || !context.rightSized()) return 0;
    const int32_t need = storeRoomNeeded(opened, store.usedSize, operation, roomRuleOf(context));
    return store.capacity < need ? KVR_ERR_NO_MEMORY : 0;
}

}  // namespace kvr
