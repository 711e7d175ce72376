// The host's store key and store binding: with a key set, stores are written
// in the authenticated generation and read under the key's rules (Template,
// TemplateLoader); a binding ties them to the host's user or slot as well.
#include "api/ApiSupport.h"
#include "template/StoreLock.h"
#include "template/Template.h"

using kvr::fromHandle;

static_assert(kvr::kMaxStoreBindingSize == KVR_MAX_STORE_BINDING);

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

KVR_API int32_t KVR_SetStoreBinding(SensorContext* context, const uint8_t* bytes, int32_t size) {
    if (!context) return KVR_ERR_NULL_POINTER;
    if (size < 0 || size > kvr::kMaxStoreBindingSize) return KVR_ERR_INVALID_PARAMETER;
    if (size != 0 && !bytes) return KVR_ERR_NULL_POINTER;
    return kvr::guarded([&]() -> int32_t {
        kvr::SensorContext& ctx = *fromHandle(context);
        ctx.storeKey.setBinding(bytes, static_cast<size_t>(size));
        ++ctx.settingsGeneration;
        return 0;
    });
}

KVR_API int32_t KVR_GetStoreSaveCount(SensorContext* context, TemplateStoreDesc* store, uint32_t* count) {
    if (!context || !store || !count) return KVR_ERR_NULL_POINTER;
    return kvr::guarded([&]() -> int32_t {
        const int32_t check = kvr::checkStoreRecord(*store, false);
        if (check != 0) return check;
        const kvr::SensorContext& ctx = *fromHandle(context);
        return kvr::withStoreLock(*store, ctx.backupTemplatePolicy, kvr::StoreUse::Read, [&] {
            kvr::Template templ(ctx.backupTemplatePolicy, store, kvr::storeAccessOf(ctx));
            return templ.storedSaveCount(*count);
        });
    });
}

}  // extern "C"
