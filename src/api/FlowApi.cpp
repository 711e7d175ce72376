// KVR_Enrol and KVR_Verify: argument checks, then the flows.
#include "api/ApiSupport.h"
#include "api/EnrolmentFlow.h"
#include "template/StoreLock.h"

extern "C" {

KVR_API int32_t KVR_Enrol(SensorContext* context, const uint8_t* capture, int32_t size, int32_t finger,
                          void* reserved, TemplateStoreDesc* store) {
    (void)reserved;  // never read
    if (!context || !store || !capture) return KVR_ERR_NULL_POINTER;
    // Under the right-sized rule the flow checks the room once the store is open.
    const int32_t r = kvr::checkStoreRecord(*store, !kvr::fromHandle(context)->rightSized());
    if (r != 0) return r;
    if (size < 1) return KVR_ERR_INVALID_PARAMETER;
    // Negative identifiers would read as error codes when verified.
    if (finger < 0) return KVR_ERR_INVALID_PARAMETER;
    return kvr::guarded([&] { return kvr::enrolTouch(*kvr::fromHandle(context), capture, size, finger, *store); });
}

KVR_API int32_t KVR_Verify(SensorContext* context, const uint8_t* capture, int32_t size, TemplateStoreDesc* store) {
    if (!context || !store || !capture) return KVR_ERR_NULL_POINTER;
    const int32_t r = kvr::checkStoreRecord(*store, false);
    if (r != 0) return r;
    if (size < 1) return KVR_ERR_INVALID_PARAMETER;
    return kvr::guarded([&] {
        kvr::SensorContext& ctx = *kvr::fromHandle(context);
        // Verification saves only when it may update the template.
        const kvr::StoreUse use = ctx.adaptiveVerify != 0 ? kvr::StoreUse::Change : kvr::StoreUse::Read;
        return kvr::withStoreLock(*store, ctx.backupTemplatePolicy, use,
                                  [&] { return kvr::verifyTouch(ctx, capture, size, *store); });
    });
}

}  // extern "C"
