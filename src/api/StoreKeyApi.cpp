// The host's store key: with one set, stores are written in the authenticated
// generation and read under the key's rules (Template, TemplateLoader).
#include "api/ApiSupport.h"

using kvr::fromHandle;

extern "C" {

KVR_API int32_t KVR_SetStoreKey(SensorContext* context, const uint8_t* key, int32_t size, int32_t acceptOldStores) {
    if (!context) return KVR_ERR_NULL_POINTER;
    if (size != 0 && size != kvr::kStoreKeySize) return KVR_ERR_INVALID_PARAMETER;
    if (acceptOldStores != 0 && acceptOldStores != 1) return KVR_ERR_INVALID_PARAMETER;
    if (size != 0 && !key) return KVR_ERR_NULL_POINTER;
    kvr::SensorContext& ctx = *fromHandle(context);
    if (size == 0) {
        ctx.storeKey.clear();
    } else {
        ctx.storeKey.set(key, acceptOldStores == 1);
    }
    ++ctx.settingsGeneration;
    return 0;
}

}  // extern "C"
