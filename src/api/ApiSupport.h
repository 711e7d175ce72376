// Helpers shared by the exported functions: handle conversion, the store
// record check and the guard that keeps exceptions inside the library.
#pragma once

#include <cstdint>
#include <new>

#include "kvr.h"
#include "sensor/SensorContext.h"
#include "template/StoreRoom.h"
#include "template/TemplateLoader.h"

namespace kvr {

inline SensorContext* fromHandle(::SensorContext* handle) {
    return reinterpret_cast<SensorContext*>(handle);
}
inline ::SensorContext* toHandle(SensorContext* context) {
    return reinterpret_cast<::SensorContext*>(context);
}

// The context's store key settings, handed to every Template it builds.
inline StoreAccess storeAccessOf(const SensorContext& context) {
    StoreAccess access{&context.storeKey, context.modelName(), context.matchingProfile};
    access.compact = context.templateForm == 1;
    access.readsCompact = context.matchingProfile == 1;
    access.rightSized = context.rightSized();
    return access;
}

// Checks a host's store record; with `enrolling` a memory store must also
// offer KVR_MEMORY_CHUNK_SIZE free bytes. A file store's path must not be
// empty. 0 or an error code.
int32_t checkStoreRecord(const TemplateStoreDesc& store, bool enrolling);

// The room rule of the context's memory stores, as KVR_GetStoreRoomNeeded
// and the calls that write apply it.
RoomRule roomRuleOf(const SensorContext& context);

// Under the right-sized rule, whether a memory store offers the capacity the
// room query names for `operation` (KVR_ROOM_ENROL or KVR_ROOM_VERIFY),
// worked out from `opened` as it stands before the call changes it, so that
// the query's figure is exactly what the call asks for: 0 or -60004. File
// stores and the original rule (checked elsewhere): 0.
int32_t checkRoomFor(const SensorContext& context, const Template& opened, const TemplateStoreDesc& store,
                     int32_t operation);

// Runs `body` and turns any exception into an error code, so nothing crosses
// the C interface: allocation failures become KVR_ERR_NO_MEMORY.
template <class Body>
int32_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return KVR_ERR_NO_MEMORY;
    } catch (...) {
        return KVR_ERR_NO_MEMORY;
    }
}

}  // namespace kvr
