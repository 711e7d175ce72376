/*
 * kvr.h - fingerprint recognition for small-area sensors.
 *
 * The flat C interface of the library. A host creates a context for one sensor
 * model, hands it raw 8-bit grey frames (exactly one frame, top row first) and,
 * for template work, a TemplateStoreDesc that names where the templates live:
 * a file (with a ".bak" backup beside it) or a buffer the host owns.
 *
 * Every function that returns int32_t returns 0 or a non-negative value on
 * success and one of the negative KVR_ERR_ codes below on failure.
 * A context must not be used by two threads at once.
 */
#ifndef KVR_H
#define KVR_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define KVR_API __declspec(dllexport)
#else
#define KVR_API __attribute__((visibility("default")))
#endif

/* Opaque handle of one sensor context. */
typedef struct SensorContext SensorContext;

/* Where a call finds its templates. The record stays the host's. */
typedef struct TemplateStoreDesc {
    uint32_t kind;        /* KVR_STORE_FILE or KVR_STORE_MEMORY; other values are refused */
    const char* path;     /* file store: main template file; the backup is path + ".bak" */
    uint8_t* buffer;      /* memory store: the stored template starts at buffer[0] */
    int32_t usedSize;     /* memory store: bytes in use; 0 = nothing stored. Written by every save */
    int32_t capacity;     /* memory store: size of buffer in bytes */
} TemplateStoreDesc;

#define KVR_STORE_FILE 0u
#define KVR_STORE_MEMORY 1u

/* Free room a memory store must offer before an enrolment is attempted. */
#define KVR_MEMORY_CHUNK_SIZE 30600000

#define KVR_ERR_NO_TEMPLATE        (-60000) /* nothing stored that can be opened */
#define KVR_ERR_BAD_TEMPLATE       (-60001) /* stored template data is malformed */
#define KVR_ERR_NULL_POINTER       (-60002) /* a required pointer is null */
#define KVR_ERR_WRITE              (-60003) /* a directory, file or stream cannot be written */
#define KVR_ERR_NO_MEMORY          (-60004) /* allocation failed, or a memory store lacks free room */
#define KVR_ERR_FINGER_NOT_FOUND   (-60005) /* the finger is not in the store */
#define KVR_ERR_NO_MATCH           (-60006) /* no enrolled finger matched the touch */
#define KVR_ERR_NO_DATA            (-60008) /* the frame gave no keypoints, or the store holds no finger */
#define KVR_ERR_NO_IMAGE           (-60011) /* the capture holds no frame, or a frame has no pixels */
#define KVR_ERR_BLOCK_MAPS         (-60013) /* the quality block maps could not be computed */
#define KVR_ERR_INVALID_PARAMETER  (-60016) /* an argument value is out of range */
#define KVR_ERR_EMPTY_SAMPLE       (-60021) /* a stored sample has no keypoints */

/* Contexts. Model names, in any letter case: "vq20c" (88x88), "vq40c"
 * (160x160), "vq60c" (96 wide, 176 high). Unknown names give NULL. */
KVR_API SensorContext* KVR_ContextInit(const char* modelName);
KVR_API void KVR_ContextDeinit(SensorContext* context);
KVR_API const char* KVR_Version(void);
KVR_API int32_t KVR_GetMemoryChunkSize(SensorContext* context);

/* Settings; they take effect from the next call. Security level 0 (default),
 * 1 or 2. Adaptive mode 0 switches verification updates, any other mode the
 * enrolment merging. Backup policy bit 0: fall back to and restore from the
 * backup file; bit 1 (with bit 0): save through the backup file. */
KVR_API int32_t KVR_SetSecurityLevel(SensorContext* context, int32_t level);
KVR_API int32_t KVR_SetAdaptiveMode(SensorContext* context, int32_t mode, int32_t enable);
KVR_API int32_t KVR_SetBackupTemplatePolicy(SensorContext* context, int32_t policy);

/* Quality of one frame, 0 to 99, so that a host can ask for another touch.
 * The score rates ridge flow and contrast over the frame's 8x8 blocks; it does
 * not decide whether the frame shows a finger: random noise scores high, and a
 * uniform grey 88x88 frame scores 25 (its edge against the white surround
 * gives the edge blocks a direction, at block quality 0). Frames are scored
 * as captured, without the 96x176 model's conditioning. */
KVR_API int32_t KVR_GetImageQuality(SensorContext* context, const uint8_t* capture, int32_t size);

/* Adds one touch to a finger's template; returns the covered area in per cent
 * of one frame (not capped at 100). The fifth argument is not read. */
KVR_API int32_t KVR_Enrol(SensorContext* context, const uint8_t* capture, int32_t size,
                          int32_t finger, void* reserved, TemplateStoreDesc* store);
/* Enrolment keeps no state between calls; this has no effect. */
KVR_API void KVR_CancelEnrollment(SensorContext* context, int32_t arg1, int32_t arg2);

/* Returns the identifier of the first enrolled finger that matches the touch. */
KVR_API int32_t KVR_Verify(SensorContext* context, const uint8_t* capture, int32_t size,
                           TemplateStoreDesc* store);

/* Store queries and deletion. */
KVR_API int32_t KVR_IsEnrolled(SensorContext* context, int32_t finger, TemplateStoreDesc* store);
KVR_API int32_t KVR_GetTemplateCount(SensorContext* context, TemplateStoreDesc* store);
KVR_API int32_t KVR_GetEnrolledFingerList(SensorContext* context, TemplateStoreDesc* store,
                                          int32_t* fingerIds, int32_t capacity);
KVR_API int32_t KVR_DeleteTemplate(SensorContext* context, int32_t finger, TemplateStoreDesc* store);

/* Entry of an offline accuracy run over two folders; reports on stderr. */
KVR_API void KVR_MatchFolders(const char* modelName, const void* reserved, const char* trainFolder,
                              const char* queryFolder, int32_t option);

/* ---- Additions beyond the original interface ---------------------------- */

/* Matching profile of the context, applied from the next call on.
 * 0 (the default): the original matcher, every result and stored byte as
 *   before.
 * 1: the accurate matcher. It refuses far fewer genuine touches at the same
 *   or a lower false match rate; its security levels are calibrated to one
 *   false match in 10,000 (level 0), 50,000 (level 1) and 200,000 (level 2)
 *   one-to-one comparisons. A verification costs up to about twice as much.
 * Stores are shared: a store written under either profile is read, verified
 * and enrolled under both. Other values give KVR_ERR_INVALID_PARAMETER and
 * change nothing; a null context gives KVR_ERR_NULL_POINTER. */
KVR_API int32_t KVR_SetMatchingProfile(SensorContext* context, int32_t profile);

#ifdef __cplusplus
}
#endif

#endif /* KVR_H */
