// The exported store queries and deletion: argument checks, then, under the
// store's lock, a Template built on the context's backup policy and the
// host's store record.
#include "api/ApiSupport.h"
#include "template/StoreLock.h"
#include "template/Template.h"

using kvr::fromHandle;

extern "C" {

KVR_API int32_t KVR_GetTemplateCount(SensorContext* context, TemplateStoreDesc* store) {
    if (!context || !store) return KVR_ERR_NULL_POINTER;
    return kvr::guarded([&]() -> int32_t {
        const int32_t check = kvr::checkStoreRecord(*store, false);
        if (check != 0) return check;
        const kvr::SensorContext& ctx = *fromHandle(context);
        return kvr::withStoreLock(*store, ctx.backupTemplatePolicy, kvr::StoreUse::Read, [&] {
            kvr::Template templ(ctx.backupTemplatePolicy, store, kvr::storeAccessOf(ctx));
            return templ.countStoredFingers();
        });
    });
}

KVR_API int32_t KVR_GetEnrolledFingerList(SensorContext* context, TemplateStoreDesc* store, int32_t* fingerIds,
                                          int32_t capacity) {
    if (!context || !store || !fingerIds) return KVR_ERR_NULL_POINTER;
    return kvr::guarded([&]() -> int32_t {
        const int32_t check = kvr::checkStoreRecord(*store, false);
        if (check != 0) return check;
        if (capacity < 1) return KVR_ERR_INVALID_PARAMETER;
        const kvr::SensorContext& ctx = *fromHandle(context);
        return kvr::withStoreLock(*store, ctx.backupTemplatePolicy, kvr::StoreUse::Read, [&] {
            kvr::Template templ(ctx.backupTemplatePolicy, store, kvr::storeAccessOf(ctx));
            return templ.listStoredFingers(fingerIds, capacity);
        });
    });
}

KVR_API int32_t KVR_IsEnrolled(SensorContext* context, int32_t finger, TemplateStoreDesc* store) {
    if (!context || !store) return KVR_ERR_NULL_POINTER;
    return kvr::guarded([&]() -> int32_t {
        const int32_t check = kvr::checkStoreRecord(*store, false);
        if (check != 0) return check;
        const kvr::SensorContext& ctx = *fromHandle(context);
        const int32_t r = kvr::withStoreLock(*store, ctx.backupTemplatePolicy, kvr::StoreUse::Read, [&] {
            kvr::Template templ(ctx.backupTemplatePolicy, store, kvr::storeAccessOf(ctx));
            return templ.storedFingerAnswer(finger);
        });
        // A store that was looked at and cannot be read holds nothing (0);
        // one that could not be looked at (its lock was not free, its path is
        // not a regular file) gives no answer: -60003.
        if (r == KVR_ERR_WRITE) return r;
        return r == 1 ? 1 : 0;
    });
}

KVR_API int32_t KVR_DeleteTemplate(SensorContext* context, int32_t finger, TemplateStoreDesc* store) {
    if (!context || !store) return KVR_ERR_NULL_POINTER;
    return kvr::guarded([&]() -> int32_t {
        const int32_t check = kvr::checkStoreRecord(*store, false);
        if (check != 0) return check;
        kvr::SensorContext& ctx = *fromHandle(context);
        return kvr::withStoreLock(*store, ctx.backupTemplatePolicy, kvr::StoreUse::Change, [&] {
            kvr::Template templ(ctx.backupTemplatePolicy, store, kvr::storeAccessOf(ctx));
            int32_t r = templ.open();
            if (r != 0) return r;
            if (!templ.hasFinger(finger)) return KVR_ERR_FINGER_NOT_FOUND;
            r = templ.removeFinger(finger);
            if (r != 0) return r;
            r = templ.save();
            // The finger is gone from memory whatever the save gave.
            ctx.verifyCounts.erase(finger);
            return r;
        });
    });
}

}  // extern "C"
