// The exports for small hosts: the template form, the right-sized room rule
// of memory stores, the room query and the rewrite of a store in the compact
// form.
#include "api/ApiSupport.h"
#include "template/StoreLock.h"
#include "template/StoreRoom.h"
#include "template/Template.h"

using kvr::fromHandle;

extern "C" {

KVR_API int32_t KVR_SetTemplateForm(SensorContext* context, int32_t form) {
    if (!context) return KVR_ERR_NULL_POINTER;
    if (form != KVR_TEMPLATE_FULL && form != KVR_TEMPLATE_COMPACT) return KVR_ERR_INVALID_PARAMETER;
    kvr::SensorContext& ctx = *fromHandle(context);
    // The counter moves only after both checks, so a refused form leaves the context as it was.
    ++ctx.settingsGeneration;
    ctx.templateForm = form;
    return 0;
}

KVR_API int32_t KVR_SetRightSizedStores(SensorContext* context, int32_t enable) {
    if (!context) return KVR_ERR_NULL_POINTER;
    if (enable != 0 && enable != 1) return KVR_ERR_INVALID_PARAMETER;
    kvr::SensorContext& ctx = *fromHandle(context);
    ++ctx.settingsGeneration;
    // Read through rightSized() and roomRuleOf on each call, so the new rule holds from the next
    // store call and no open store has to be told.
    ctx.rightSizedStores = enable == 1;
    return 0;
}

KVR_API int32_t KVR_GetStoreRoomNeeded(SensorContext* context, TemplateStoreDesc* store, int32_t operation) {
    if (!context || !store) return KVR_ERR_NULL_POINTER;
    return kvr::guarded([&]() -> int32_t {
        const int32_t check = kvr::checkStoreRecord(*store, false);
        if (check != 0) return check;
        if (store->kind != KVR_STORE_MEMORY) return KVR_ERR_INVALID_PARAMETER;
        if (operation != KVR_ROOM_ENROL && operation != KVR_ROOM_VERIFY) return KVR_ERR_INVALID_PARAMETER;
        const kvr::SensorContext& ctx = *fromHandle(context);
        const kvr::RoomRule rule = kvr::roomRuleOf(ctx);
        // The query saves nothing, so it asks for the Read lock even when the room is wanted for
        // an enrolment.
        return kvr::withStoreLock(*store, ctx.backupTemplatePolicy, kvr::StoreUse::Read, [&]() -> int32_t {
            kvr::Template templ(ctx.backupTemplatePolicy, store, kvr::storeAccessOf(ctx));
            // Only the right-sized figure is worked out from the store's contents. A store without
            // a template still gets an answer, since KVR_ERR_NO_TEMPLATE passes here, while other
            // open errors are returned in place of a size.
            if (rule.rightSized) {
                const int32_t r = templ.open();
                if (r != 0 && r != KVR_ERR_NO_TEMPLATE) return r;
            }
            return kvr::storeRoomNeeded(templ, store->usedSize, operation, rule);
        });
    });
}

KVR_API int32_t KVR_CompactStore(SensorContext* context, TemplateStoreDesc* store) {
    if (!context || !store) return KVR_ERR_NULL_POINTER;
    return kvr::guarded([&]() -> int32_t {
        const int32_t check = kvr::checkStoreRecord(*store, false);
        if (check != 0) return check;
        const kvr::SensorContext& ctx = *fromHandle(context);
        // storeAccessOf sets readsCompact under profile 1 alone, so a context with another profile
        // may not rewrite a store into a form it does not accept itself.
        if (ctx.matchingProfile != 1) return KVR_ERR_INVALID_PARAMETER;
        // Where the backup is kept, it is rewritten with the main file.
        int32_t policy = ctx.backupTemplatePolicy;
        // The wider policy is a local copy, and both the lock and the Template receive it, so the
        // lock is taken under the same policy as the write. The context's own setting stays as the
        // host chose it.
        if (policy & kvr::kBackupFallback) policy |= kvr::kBackupWriteFirst;
        return kvr::withStoreLock(*store, policy, kvr::StoreUse::Change, [&]() -> int32_t {
            kvr::StoreAccess access = kvr::storeAccessOf(ctx);
            // Forced for this call only: a context whose templateForm is KVR_TEMPLATE_FULL can
            // still compact a store, and its later saves follow its own settings again.
            access.compact = true;
            access.rightSized = true;
            kvr::Template templ(policy, store, access);
            const int32_t r = templ.open();
            // Unlike the room query, KVR_ERR_NO_TEMPLATE is an error here, because there is
            // nothing to rewrite.
            if (r != 0) return r;
            if (templ.storedInCompactForm()) return 0;
            // No samples are set in this call, so the template is marked as changed by hand before
            // the save.
            templ.markChanged();
            return templ.save();
        });
    });
}

}  // extern "C"
