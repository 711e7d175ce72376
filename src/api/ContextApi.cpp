// Context life cycle, version and the settings.
#include "api/ApiSupport.h"
#include "matching/MatchingProfile.h"
#include "sensor/SecuritySettings.h"
#include "sensor/SensorRegistry.h"

using kvr::fromHandle;

extern "C" {

KVR_API SensorContext* KVR_ContextInit(const char* modelName) {
    try {
        return kvr::toHandle(kvr::createContext(modelName));
    } catch (...) {
        // The result is a pointer and has no room for an error code, so each failure, out of
        // memory included, reads as null to the host.
        return nullptr;
    }
}

// The handle is converted back first so that delete runs the destructor of the real class. A null
// handle does nothing, and the handle must not be used afterwards.
KVR_API void KVR_ContextDeinit(SensorContext* context) { delete fromHandle(context); }

KVR_API const char* KVR_Version(void) { return "1.2.1"; }

KVR_API int32_t KVR_GetMemoryChunkSize(SensorContext* context) {
    if (!context) return KVR_ERR_NULL_POINTER;
    return KVR_MEMORY_CHUNK_SIZE;
}

KVR_API int32_t KVR_SetSecurityLevel(SensorContext* context, int32_t level) {
    if (!context) return KVR_ERR_NULL_POINTER;
    // Counted before the level is applied, so the generation advances whatever applySecurityLevel
    // returns.
    ++fromHandle(context)->settingsGeneration;
    return kvr::applySecurityLevel(*fromHandle(context), level);
}

KVR_API int32_t KVR_SetAdaptiveMode(SensorContext* context, int32_t mode, int32_t enable) {
    if (!context) return KVR_ERR_NULL_POINTER;
    ++fromHandle(context)->settingsGeneration;
    kvr::applyAdaptiveMode(*fromHandle(context), mode, enable);
    return 0;
}

KVR_API int32_t KVR_SetBackupTemplatePolicy(SensorContext* context, int32_t policy) {
    if (!context) return KVR_ERR_NULL_POINTER;
    ++fromHandle(context)->settingsGeneration;
    // The value is a set of bits, handed to the Template and the store lock by each call that
    // opens a store, so a change applies from the next such call.
    fromHandle(context)->backupTemplatePolicy = policy;
    return 0;
}

KVR_API int32_t KVR_SetWorkerCount(SensorContext* context, int32_t workers) {
    if (!context) return KVR_ERR_NULL_POINTER;
    if (workers < 1 || workers > KVR_MAX_WORKERS) return KVR_ERR_INVALID_PARAMETER;
    ++fromHandle(context)->settingsGeneration;
    // The count is among the parameters contextMatchers compares: going from 1 to 4 makes the next
    // enrolment rebuild the kept matchers, now with a FingerSearch.
    fromHandle(context)->workerCount = workers;
    return 0;
}

KVR_API int32_t KVR_SetMatchingProfile(SensorContext* context, int32_t profile) {
    if (!context) return KVR_ERR_NULL_POINTER;
    ++fromHandle(context)->settingsGeneration;
    // The profile also decides whether compact stores can be read and whether the plain flows
    // check touches, so it changes more than the comparison.
    return kvr::applyMatchingProfile(*fromHandle(context), profile);
}

KVR_API void KVR_CancelEnrollment(SensorContext* context, int32_t, int32_t) {
    // Enrolment keeps no state between calls, so there is nothing to cancel.
    (void)context;
}

}  // extern "C"
