/*
 * kvr.h - fingerprint recognition for small-area sensors.
 *
 * The flat C interface of the library. A host creates a context for one sensor
 * model, hands it raw 8-bit grey frames (exactly one frame, top row first) and,
 * for template work, a TemplateStoreDesc that names where the templates live:
 * a file (with a ".bak" backup beside it) or a buffer the host owns.
 *
 * Results. Every function that returns int32_t returns 0 or a non-negative
 * value on success (an identifier, a count, a percentage, a score, a truth
 * value) and one of the negative KVR_ERR_ codes below on failure. A refused
 * call leaves the store, the context and the host's buffers as they were.
 * No call reads or writes a host's buffer after it has returned.
 *
 * Finger identifiers are chosen by the host, from 0 to 2147483647: KVR_Verify
 * reports the matching finger as a non-negative result, so a finger stored
 * under a negative identifier could not be told from an error. KVR_Enrol
 * refuses negative ones (KVR_ERR_INVALID_PARAMETER); fingers that older
 * builds stored under negative identifiers still load, list and delete.
 *
 * Threads. The library starts no threads unless KVR_SetWorkerCount asks for
 * more than one worker; those live only during a KVR_Verify call. A context
 * holds mutable state (its settings, its verification counts, the template
 * its last verification opened and the matchers and detector it keeps between
 * calls), so one context must not be used by two
 * threads at once; separate contexts may be used from separate threads at the
 * same time.
 *
 * File stores. Calls on one file store, in one process or in several, take
 * turns: each holds an advisory lock (flock) on the file "PATH.lock" beside
 * the store, shared for the queries and for KVR_Verify without adaptive
 * updates, exclusive for KVR_Enrol, KVR_DeleteTemplate and an adaptive
 * KVR_Verify, from before the store is read until after it is saved. A call
 * waits at most 10 seconds for the lock; then it returns KVR_ERR_WRITE and
 * changes nothing. A writer that waits keeps new readers out (a second lock
 * on the first byte of PATH.lock), so it waits only for the readers already
 * inside. Each file is replaced whole (the new bytes are written
 * beside it and renamed over it); a save replaces PATH and PATH.bak together
 * or leaves both as they were, and removes temporary files "PATH.tmp-XXXXXX"
 * that a killed process left behind. Directories a failed call created are
 * removed again.
 *
 * Store paths. The path must not be empty (KVR_ERR_INVALID_PARAMETER) and
 * must name a regular file or nothing yet: a directory, device, FIFO or
 * socket gives KVR_ERR_WRITE at once, without waiting or writing (PATH.bak
 * too, where the backup policy uses it). A symbolic link is followed only
 * when the calling user or root owns it, for every link of a chain and every
 * link among the folders of the path; a link of anyone else gives
 * KVR_ERR_WRITE. With backup bit 0 and no backup, a main
 * file that does not read as a store is kept as
 * "PATH.damaged-YYYYMMDDTHHMMSSZ" (UTC; "-2", "-3", ... follow when that name
 * is taken, so no earlier copy is overwritten) by the save that starts the
 * store afresh.
 *
 * Sensor models. A store written without a store key (the original format,
 * see KVR_SetStoreKey) does not record the model whose frames were enrolled,
 * and a context of any model opens it: keep one store per model and use it
 * only with contexts of that model (coverage is measured in frames of the
 * context's model, and the 96x176 model conditions its frames before
 * detection). An authenticated store records its model and refuses others.
 *
 * Memory stores. The template starts at buffer[0]; usedSize is the number of
 * bytes in use (0: nothing stored) and every save writes it. KVR_Enrol needs
 * KVR_MEMORY_CHUNK_SIZE (30,600,000) free bytes (capacity - usedSize), and
 * every save that replaces a finger's samples, in enrolment and in the
 * updates of verification, needs 7,650,000. Every template function that
 * gets past its argument checks sets the record's path to NULL.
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

#define KVR_STORE_FILE 0u   /* templates in a file, with its backup beside it */
#define KVR_STORE_MEMORY 1u /* templates in a buffer the host owns */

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

/* ---- Contexts -------------------------------------------------------------- */

/* Creates a context for one sensor model. Model names, in any letter case:
 * "vq20c" (88x88 frames), "vq40c" (160x160), "vq60c" (96 wide, 176 high).
 * Returns NULL for a NULL or unknown name, or when memory runs out.
 * Defaults of a new context: security level 0, adaptive updates on in
 * enrolment and in verification, backup policy 3, no verification counts. */
KVR_API SensorContext* KVR_ContextInit(const char* modelName);
/* Destroys a context; NULL is ignored. The handle is invalid afterwards. */
KVR_API void KVR_ContextDeinit(SensorContext* context);
/* The library's version, "1.2.1". The text is static: it stays valid as long
 * as the library is loaded and must not be freed or changed. */
KVR_API const char* KVR_Version(void);
/* KVR_MEMORY_CHUNK_SIZE (30,600,000) for any context: the free room a memory
 * store must offer before KVR_Enrol. KVR_ERR_NULL_POINTER for a NULL context. */
KVR_API int32_t KVR_GetMemoryChunkSize(SensorContext* context);

/* ---- Settings: each takes effect from the next call ------------------------ */

/* Security level 0 (default: the most accepting), 1 or 2 (the strictest). It
 * changes keypoint detection and the match decision of KVR_Enrol and
 * KVR_Verify. Returns 0; KVR_ERR_NULL_POINTER for a NULL context;
 * KVR_ERR_INVALID_PARAMETER for any other level (the context is unchanged). */
KVR_API int32_t KVR_SetSecurityLevel(SensorContext* context, int32_t level);
/* Adaptive updates; enable 0 switches off, any other value on (default: on
 * for both). mode 0 is verification: a touch that matches a sample and
 * overlaps it enough is merged into the finger's template and the store is
 * saved, so a store that cannot be written (a file store in a folder without
 * write access, a memory store with fewer than 7,650,000 free bytes) makes
 * such a genuine touch fail with KVR_ERR_WRITE or KVR_ERR_NO_MEMORY. Any other
 * mode is enrolment: a new touch is merged with the overlapping earlier
 * samples of its finger; switched off, every KVR_Enrol replaces the finger's
 * samples with the new touch. Returns 0; KVR_ERR_NULL_POINTER for a NULL
 * context. */
KVR_API int32_t KVR_SetAdaptiveMode(SensorContext* context, int32_t mode, int32_t enable);
/* How file stores use their backup PATH.bak (default 3). Bit 0: when PATH
 * cannot be read, read PATH.bak and restore PATH from it. Bit 1, with bit 0:
 * a save writes PATH.bak first and then copies it over PATH. 0: PATH alone.
 * A PATH in the authenticated format (see KVR_SetStoreKey) is read from and
 * restored out of PATH.bak only when PATH.bak is authenticated too and passes
 * under the same key and binding; otherwise the call fails as PATH does.
 * Other bits are ignored. Memory stores have no backup. Returns 0;
 * KVR_ERR_NULL_POINTER for a NULL context. */
KVR_API int32_t KVR_SetBackupTemplatePolicy(SensorContext* context, int32_t policy);

/* ---- Frames ---------------------------------------------------------------- */

/* Quality of one frame, 0 to 99, so that a host can ask for another touch.
 * The score rates ridge flow and contrast over the frame's 8x8 blocks; it does
 * not decide whether the frame shows a finger: random noise scores high, and a
 * uniform grey 88x88 frame scores 25 (its edge against the white surround
 * gives the edge blocks a direction, at block quality 0). Frames are scored
 * as captured, without the 96x176 model's conditioning. Reads only the frame.
 * Returns the score, or KVR_ERR_NULL_POINTER (NULL context or capture),
 * KVR_ERR_INVALID_PARAMETER (size is not the model's frame size),
 * KVR_ERR_NO_IMAGE, KVR_ERR_BLOCK_MAPS (the frame's block maps cannot be
 * computed; one line on stderr says why) or KVR_ERR_NO_MEMORY. */
KVR_API int32_t KVR_GetImageQuality(SensorContext* context, const uint8_t* capture, int32_t size);

/* ---- Enrolment and verification -------------------------------------------- */

/* Adds one touch (one frame of size width x height) to a finger's template
 * and saves the store; returns the area the finger's samples now cover, in
 * per cent of one frame (not capped at 100: touches that reach beyond one
 * frame add to it). A store that does not exist yet is created, with the
 * directories of its path. Under the default backup policy so is a store
 * whose file does not read as a store while it has no backup: the new store
 * takes that file's place, and the file is kept as
 * "PATH.damaged-YYYYMMDDTHHMMSSZ" (see "Store paths" above).
 * The fifth argument is not read.
 * Reads and writes the store (under the backup policy; see
 * KVR_SetBackupTemplatePolicy); a memory store gets its new usedSize.
 * Errors, in the order they are checked:
 *   KVR_ERR_NULL_POINTER       NULL context, store or capture
 *   the store record           memory store: KVR_ERR_INVALID_PARAMETER for negative sizes or
 *                              usedSize > capacity, KVR_ERR_NO_MEMORY for fewer than 30,600,000
 *                              free bytes, KVR_ERR_NULL_POINTER for a NULL buffer; file store:
 *                              KVR_ERR_NULL_POINTER for a NULL path, KVR_ERR_INVALID_PARAMETER
 *                              for an empty one; other kinds: KVR_ERR_INVALID_PARAMETER
 *   KVR_ERR_INVALID_PARAMETER  size is not the model's frame size, or finger is below 0 (a
 *                              negative identifier would read as an error code when verified)
 *   KVR_ERR_NO_DATA            the frame gave no keypoints: ask for another touch
 *   KVR_ERR_BAD_TEMPLATE, KVR_ERR_EMPTY_SAMPLE  the store cannot be read
 *   KVR_ERR_WRITE              the store could not be saved (PATH and PATH.bak keep their
 *                              earlier bytes), its path is not a regular file, or its lock
 *                              was not free within 10 seconds
 *   KVR_ERR_NO_MEMORY          out of memory
 * Under matching profile 1 a touch that fails the touch checks (see "Touch
 * checks" among the additions) gives KVR_ERR_POOR_TOUCH and stores nothing. */
KVR_API int32_t KVR_Enrol(SensorContext* context, const uint8_t* capture, int32_t size,
                          int32_t finger, void* reserved, TemplateStoreDesc* store);
/* Enrolment keeps no state between calls; this has no effect and reads no
 * argument. */
KVR_API void KVR_CancelEnrollment(SensorContext* context, int32_t arg1, int32_t arg2);

/* Compares one touch with every finger of the store, the most often verified
 * fingers first, and returns the identifier of the first finger that matches.
 * Reads the store; with adaptive updates on (the default) a matching touch
 * that overlaps its sample enough is merged into it and the store is saved,
 * and a failed save is returned as its error, never as a match. On a match
 * the context's count of the finger's verifications grows by one.
 * Errors: KVR_ERR_NULL_POINTER (NULL context, store or capture, or the store
 * record as for KVR_Enrol); KVR_ERR_INVALID_PARAMETER (the store record as
 * for KVR_Enrol, without its free-room test; then, after the store was read, a
 * size other than the model's frame size);
 * KVR_ERR_NO_TEMPLATE (nothing stored yet); KVR_ERR_BAD_TEMPLATE or
 * KVR_ERR_EMPTY_SAMPLE (the store cannot be read); KVR_ERR_NO_DATA (the store
 * holds no finger); KVR_ERR_NO_MATCH (no finger matched, or the frame gave no
 * keypoints); KVR_ERR_WRITE or KVR_ERR_NO_MEMORY (the update could not be
 * saved, or out of memory). Under matching profile 1, KVR_ERR_POOR_TOUCH (the
 * touch failed the touch checks, see the additions; nothing was compared or
 * changed). */
KVR_API int32_t KVR_Verify(SensorContext* context, const uint8_t* capture, int32_t size,
                           TemplateStoreDesc* store);

/* ---- Store queries and deletion --------------------------------------------- */

/* The three queries read the store and write nothing, except that a memory
 * store's path is set to NULL. All four check their arguments first:
 * KVR_ERR_NULL_POINTER for a NULL context, store or fingerIds, and the store
 * record as for KVR_Enrol without its free-room test. */

/* 1 when the store holds the finger, else 0; a store that is missing or cannot
 * be read answers 0. The directory is checked as KVR_GetEnrolledFingerList
 * checks it, so a store the list refuses answers 0 for every finger.
 * KVR_ERR_WRITE when the store could not be looked at: its lock was not free
 * in time (another call held it for 10 seconds) or its path is not a regular
 * file; 0 and 1 are answers about a store that was looked at. Otherwise
 * negative only for the argument errors above and KVR_ERR_NO_MEMORY. */
KVR_API int32_t KVR_IsEnrolled(SensorContext* context, int32_t finger, TemplateStoreDesc* store);
/* The number of fingers stored (0 after the last one was deleted), or
 * KVR_ERR_NO_TEMPLATE (nothing stored), KVR_ERR_BAD_TEMPLATE (also when the
 * stored count disagrees with the stored directory of fingers),
 * KVR_ERR_WRITE (the store lock was not free in time, or the path is not a
 * regular file), KVR_ERR_NO_MEMORY. */
KVR_API int32_t KVR_GetTemplateCount(SensorContext* context, TemplateStoreDesc* store);
/* Writes the stored finger identifiers to fingerIds, in stored order
 * (ascending in stores this library wrote), and
 * returns how many it wrote. With more fingers than capacity it writes the
 * first capacity identifiers and returns capacity, without an error: compare
 * with KVR_GetTemplateCount to see whether the list is complete. The whole
 * stored directory is read and checked first (as for KVR_GetTemplateCount);
 * fingerIds is written only on success. Capacity below 1:
 * KVR_ERR_INVALID_PARAMETER; also KVR_ERR_NO_TEMPLATE, KVR_ERR_BAD_TEMPLATE,
 * KVR_ERR_WRITE (lock or path, as above), KVR_ERR_NO_MEMORY. */
KVR_API int32_t KVR_GetEnrolledFingerList(SensorContext* context, TemplateStoreDesc* store,
                                          int32_t* fingerIds, int32_t capacity);
/* Removes a finger from the store and saves it; the context forgets the
 * finger's verification count. Returns 0, or KVR_ERR_NO_TEMPLATE,
 * KVR_ERR_BAD_TEMPLATE, KVR_ERR_EMPTY_SAMPLE (the store cannot be read),
 * KVR_ERR_FINGER_NOT_FOUND (the store is unchanged), KVR_ERR_WRITE (the save
 * failed), KVR_ERR_NO_MEMORY. Under backup bit 0 reading may restore PATH
 * from PATH.bak. */
KVR_API int32_t KVR_DeleteTemplate(SensorContext* context, int32_t finger, TemplateStoreDesc* store);

/* ---- Evaluation entry -------------------------------------------------------- */

/* A placeholder kept for the interface: it checks its arguments (none NULL or
 * empty, both folders readable and different, a known model), prints two
 * lines on stderr and returns without evaluating anything. Error rates over a
 * folder of frames come from the command-line tool: kvr eval. */
KVR_API void KVR_MatchFolders(const char* modelName, const void* reserved, const char* trainFolder,
                              const char* queryFolder, int32_t option);

/* ---- Additions beyond the original interface ---------------------------- */

/* Authenticated stores under a key the host supplies. `key` is 32 bytes of
 * secret from the host's key store (size 32); a null key with size 0 removes
 * it. The library keeps the key only in this context and wipes it when it is
 * changed or removed and in KVR_ContextDeinit; it never logs or stores it.
 * With a key set, every save writes the authenticated format: the store's own
 * key is derived from the host key (HKDF-SHA256) and its data section is
 * AES-256-GCM encrypted with a fresh random nonce per save and its header
 * authenticated; any change to the stored bytes, or a wrong key, makes reading
 * fail with KVR_ERR_BAD_TEMPLATE with nothing changed. The store also records
 * the sensor model: a context of another model gets KVR_ERR_INVALID_PARAMETER.
 * Stores of the unauthenticated format: acceptOldStores 1 reads them and
 * rewrites them authenticated at their next save; 0 refuses them with
 * KVR_ERR_BAD_TEMPLATE and never overwrites them. Either way a store whose
 * data section is not encrypted the way this library writes it is refused.
 * Without a key an authenticated store is refused with KVR_ERR_BAD_TEMPLATE
 * and never overwritten.
 * Returns 0; KVR_ERR_NULL_POINTER for a null context, or a null key with
 * size 32; KVR_ERR_INVALID_PARAMETER for a size other than 0 and 32 or an
 * acceptOldStores other than 0 and 1 (nothing is then changed). */
KVR_API int32_t KVR_SetStoreKey(SensorContext* context, const uint8_t* key, int32_t size,
                                int32_t acceptOldStores);

/* The longest store binding KVR_SetStoreBinding takes, in bytes. */
#define KVR_MAX_STORE_BINDING 256

/* Store binding: bytes the host chooses that name the user or slot a store
 * belongs to (up to KVR_MAX_STORE_BINDING bytes; size 0 removes it, bytes may
 * then be NULL). While a store key is set, the binding is mixed into each
 * store's key derivation and authenticated with its header, so a store saved
 * under one binding fails its check under any other binding or none:
 * KVR_ERR_BAD_TEMPLATE, nothing written, and the store is never taken for a
 * new one. The stored bytes do not record the binding, and a store saved
 * without a binding reads as before while none is set. With acceptOldStores 1
 * an unbound authenticated store is also read under a binding and bound at
 * its next save (the migration path). Without a store key the binding has no
 * effect. It cannot detect a rollback to an older save of the same store; see
 * KVR_GetStoreSaveCount. Takes effect from the next call.
 * Returns 0; KVR_ERR_NULL_POINTER for a null context, or null bytes with a
 * size above 0; KVR_ERR_INVALID_PARAMETER for a size below 0 or above
 * KVR_MAX_STORE_BINDING. A refused call keeps the binding in force. */
KVR_API int32_t KVR_SetStoreBinding(SensorContext* context, const uint8_t* bytes, int32_t size);

/* The save count of an authenticated store: how many times it has been saved
 * in the authenticated format (1 after its first save), authenticated with
 * its header, so it cannot be changed without the key. A store in the
 * unauthenticated format, read under acceptOldStores 1 or without a key,
 * gives 0. A host that keeps a monotonic counter per store (for example in a
 * TPM or secure element) records the count after each call that saved
 * (KVR_Enrol, KVR_DeleteTemplate, an adaptive KVR_Verify) and refuses the
 * store when it later reads a smaller count: a rollback to an older save.
 * Reads the store as KVR_GetTemplateCount does (same lock, backup and error
 * rules) and writes *count only on success. Returns 0;
 * KVR_ERR_NULL_POINTER for a null context, store or count; the store record
 * errors; KVR_ERR_NO_TEMPLATE, KVR_ERR_BAD_TEMPLATE, KVR_ERR_WRITE,
 * KVR_ERR_INVALID_PARAMETER (an authenticated store of another sensor model),
 * KVR_ERR_NO_MEMORY. */
KVR_API int32_t KVR_GetStoreSaveCount(SensorContext* context, TemplateStoreDesc* store, uint32_t* count);

/* The most worker threads KVR_SetWorkerCount takes. */
#define KVR_MAX_WORKERS 64

/* Worker threads of KVR_Verify, 1 (the default) to KVR_MAX_WORKERS; other
 * values give KVR_ERR_INVALID_PARAMETER and change nothing, a null context
 * KVR_ERR_NULL_POINTER. With more than one worker a verification searches the
 * enrolled fingers on that many threads (one finger at a time per thread,
 * started and joined within the call), under either matching profile (each
 * thread has a matcher of its own); the result is always the one a single
 * worker gives: the same finger wins (the earliest matching finger in
 * verification order), the same template update is saved, the store gets the
 * same bytes. Takes effect from the next call.
 *
 * Verification keeps the template it opened in the context and serves it to
 * the next KVR_Verify only while the store's bytes are the ones it opened and
 * checked (a digest of the whole store or file is compared on every call) and
 * no setter was called since; a store changed, damaged or replaced in any way
 * is opened afresh and reports what it reports. */
KVR_API int32_t KVR_SetWorkerCount(SensorContext* context, int32_t workers);

/* Matching profile of the context, applied from the next call on.
 * 0 (the default): the original matcher, every result and stored byte as
 *   before.
 * 1: the accurate matcher. It refuses far fewer genuine touches at the same
 *   or a lower false match rate; its security levels are calibrated to one
 *   false match in 10,000 (level 0), 50,000 (level 1) and 200,000 (level 2)
 *   one-to-one comparisons (the data shows levels 0 and 1; level 2 only as
 *   a bound of about 4 in 100,000). An impostor verification costs about
 *   1.4 to 1.8 times as much as under profile 0 (more at level 1, where
 *   profile 0 detects fewer keypoints), and KVR_SetWorkerCount spreads it
 *   over threads as under profile 0.
 * The stored format is shared: a store written under either profile is
 * read, verified and enrolled under both. Accuracy is not: each profile
 * detects its own keypoints, and touches verified under profile 1 against
 * samples enrolled under profile 0 are refused more often, so enrol under
 * the profile that verifies. Authenticated stores (KVR_SetStoreKey) record
 * which profile wrote each sample; the original format records nothing. Other values give KVR_ERR_INVALID_PARAMETER
 * and change nothing; a null context gives KVR_ERR_NULL_POINTER. */
KVR_API int32_t KVR_SetMatchingProfile(SensorContext* context, int32_t profile);

/* ---- Verification results, claimed fingers, touch checks, enrolment progress
 *
 * Touch checks. Before matching, the new calls below (under either profile)
 * and KVR_Verify and KVR_Enrol under matching profile 1 measure whether the
 * frame shows a finger: the share of its 16x16 blocks whose grey levels vary
 * (foreground), the median grey-level deviation of those blocks (ridge
 * contrast), the share of blocks whose local spectrum holds most of its
 * energy at ridge periods of 5 to 15 pixels (ridges), and the median
 * orientation coherence of the foreground blocks (a finger's ridges curve,
 * break and carry pores and noise; a regular stripe pattern has one clean
 * orientation). A touch passes with at least 50 % foreground, a contrast of
 * 5, 10 % ridge blocks and a coherence of at most 0.965; every frame of the
 * project's test prints passes but two near-empty ones that match nothing. A
 * blank, saturated or shaded frame, random noise, and stripes at any period
 * and angle fail. A touch that fails is refused with KVR_ERR_POOR_TOUCH
 * before anything is matched or stored: ask for another touch. Profile 0's
 * KVR_Verify and KVR_Enrol do not check touches.
 *
 * Result records. The host owns them and sets `size` to sizeof the record it
 * was built with before the call; every other field is 4 bytes wide. The
 * library writes only the whole fields that lie within `size` bytes and never
 * writes `size` itself, so a host built against an older, shorter record
 * keeps working. A null record gives KVR_ERR_NULL_POINTER, a size of less than
 * 8 bytes (no room for the outcome) KVR_ERR_INVALID_PARAMETER. The argument
 * errors of a call (null pointers, the record's size, the store record, a
 * frame size other than the model's, an absent finger of KVR_VerifyFinger)
 * leave the record as it was; once those checks have passed, the record is
 * filled on every return, an error included (its outcome is then the error
 * code). */
#define KVR_ERR_POOR_TOUCH         (-60030) /* the touch shows no usable finger: ask for another touch */

#define KVR_OUTCOME_ACCEPTED     1 /* the touch matched `finger` */
#define KVR_OUTCOME_NO_MATCH     2 /* the touch was compared and matched no finger */
#define KVR_OUTCOME_POOR_TOUCH   3 /* the touch failed the touch checks; nothing was compared */
#define KVR_OUTCOME_NO_KEYPOINTS 4 /* the touch passed the checks but gave no keypoints */
#define KVR_OUTCOME_ENROLLED     5 /* enrolment: the touch was stored */

/* What a verification found, filled by KVR_VerifyWithResult and
 * KVR_VerifyFinger (see the result records above). */
typedef struct KvrVerifyResult {
    uint32_t size;              /* set by the host: sizeof(KvrVerifyResult) */
    int32_t outcome;            /* KVR_OUTCOME_..., or the negative error code returned */
    int32_t finger;             /* accepted: the finger; otherwise the best-scoring finger, -1 when none */
    float score;                /* best score of `finger` over its samples (0 when nothing was compared) */
    float threshold;            /* least score accepted at the current profile and security level */
    float otherScore;           /* best score among the other compared fingers; -1 when there are none */
    int32_t fingersCompared;    /* fingers whose samples were scored */
    int32_t samplesCompared;    /* samples scored, over all those fingers */
    int32_t touchPassed;        /* 1 when the touch passed its checks, else 0 */
    int32_t foregroundPercent;  /* touch checks: foreground blocks, per cent of the frame's blocks */
    int32_t ridgeContrast;      /* touch checks: median grey-level deviation of the foreground blocks */
    int32_t ridgePercent;       /* touch checks: blocks showing ridge periods, per cent */
} KvrVerifyResult;

/* KVR_Verify with a result record. The decision, the returned value, the
 * adaptive update and the verification count are those of KVR_Verify with the
 * same settings (it runs the same flow), except that the touch is checked
 * under either profile: a poor touch returns KVR_ERR_POOR_TOUCH and changes
 * nothing. For the scores the touch is then compared with every sample of
 * every finger, and `score` is the finger's best over them. The call
 * therefore costs more than KVR_Verify for a touch that KVR_Verify accepts,
 * since KVR_Verify stops at the first matching finger under profile 0 and at
 * the first passing sample of a finger that alone passes under profile 1
 * with adaptive updates off. A
 * touch that passes no finger costs about the same under profile 1, about
 * twice as much under profile 0. Profile 1 takes the decision from the same scores, on the
 * calling thread only (not spread over KVR_SetWorkerCount's threads).
 * KVR_VerifyFinger compares one finger only. The margin of a
 * decision is score - threshold. Errors: those of KVR_Verify, the record's
 * errors above, and KVR_ERR_INVALID_PARAMETER for a frame size other than the
 * model's (checked before the store is read). */
KVR_API int32_t KVR_VerifyWithResult(SensorContext* context, const uint8_t* capture, int32_t size,
                                     TemplateStoreDesc* store, KvrVerifyResult* result);

/* Verifies a claimed finger: the touch is compared with that finger's samples
 * only, and the call returns the finger or KVR_ERR_NO_MATCH (poor touch,
 * adaptive update, counts and record as for KVR_VerifyWithResult). Its false
 * match rate is that of one finger: under profile 1 the security levels'
 * rates (1 in 10,000, 50,000, 200,000) are per attempt against this one
 * finger, while an attempt of KVR_Verify against a store of n fingers may
 * match any of them. KVR_ERR_FINGER_NOT_FOUND when the store does not hold the
 * finger (the record is left as it was); KVR_ERR_INVALID_PARAMETER for a
 * negative finger. */
KVR_API int32_t KVR_VerifyFinger(SensorContext* context, const uint8_t* capture, int32_t size, int32_t finger,
                                 TemplateStoreDesc* store, KvrVerifyResult* result);

/* What an enrolment touch did, filled by KVR_EnrolWithResult (see the result
 * records above). */
typedef struct KvrEnrolResult {
    uint32_t size;              /* set by the host: sizeof(KvrEnrolResult) */
    int32_t outcome;            /* KVR_OUTCOME_ENROLLED, _POOR_TOUCH, _NO_KEYPOINTS, or the error code */
    int32_t coverage;           /* area the finger's samples cover after the touch, per cent of a frame */
    int32_t addedPercent;       /* coverage gained by this touch, percentage points (negative when
                                   adaptive enrolment is off and the touch replaced larger samples) */
    int32_t merged;             /* 1 when the touch was merged with earlier samples of the finger */
    int32_t nearDuplicate;      /* 1 when the finger had samples and the touch added under 3 points */
    int32_t ready;              /* 1 once coverage reaches readyCoverage */
    int32_t readyCoverage;      /* the context's setting, see KVR_SetEnrolReadyCoverage */
    int32_t touchPassed;        /* touch checks, as in KvrVerifyResult */
    int32_t foregroundPercent;  /* touch checks: foreground blocks, per cent of the frame's blocks */
    int32_t ridgeContrast;      /* touch checks: median grey-level deviation of the foreground blocks */
    int32_t ridgePercent;       /* touch checks: blocks showing ridge periods, per cent */
} KvrEnrolResult;

/* KVR_Enrol with a progress record and touch checks under either profile: a
 * poor touch returns KVR_ERR_POOR_TOUCH and stores nothing. Returns the
 * coverage as KVR_Enrol does; errors those of KVR_Enrol and of the record. */
KVR_API int32_t KVR_EnrolWithResult(SensorContext* context, const uint8_t* capture, int32_t size, int32_t finger,
                                    TemplateStoreDesc* store, KvrEnrolResult* result);

#define KVR_DEFAULT_READY_COVERAGE 200 /* coverage at which a finger reads as ready by default, per cent */

/* The coverage (per cent of one frame) from which KvrEnrolResult reports a
 * finger as ready, 1 to 10000; default KVR_DEFAULT_READY_COVERAGE, about four
 * touches, from where each further touch raised the acceptance of the
 * finger's later touches by less than about two points on the test prints
 * (88x88 frames kept gaining slowly: such hosts may ask for 400). Returns 0;
 * KVR_ERR_INVALID_PARAMETER for other values (nothing changes),
 * KVR_ERR_NULL_POINTER for a null context. */
KVR_API int32_t KVR_SetEnrolReadyCoverage(SensorContext* context, int32_t percent);

/* ---- Small hosts: template form and memory store room -------------------- */

#define KVR_TEMPLATE_FULL 0    /* the stored format as before (the default) */
#define KVR_TEMPLATE_COMPACT 1 /* compact stores for small hosts, see KVR_SetTemplateForm */

/* Template form written by the context's saves, from the next call on.
 * KVR_TEMPLATE_FULL (the default): the stored format as before.
 * KVR_TEMPLATE_COMPACT: a compact store for hosts with little memory, about a
 *   tenth of the full form's size. It keeps what verification compares a
 *   touch with: samples that absorbed others in enrolment are left out (their
 *   sources are kept), descriptors are stored as 16 one-byte codes of trained
 *   centres and decoded to those centres' bytes, a finger keeps at most 16
 *   samples (the ones with the most keypoints) and a sample at most 2,000
 *   keypoints (the most observed). Compact stores are read, verified and
 *   enrolled under matching profile 1 only: a context under profile 0 gets
 *   KVR_ERR_INVALID_PARAMETER from every call on a sound compact store (a
 *   damaged one, or an authenticated one without the key, gives
 *   KVR_ERR_BAD_TEMPLATE as any other store), and from KVR_Enrol and
 *   KVR_Verify on any store while its form is compact; nothing is changed.
 *   A store read compact stays compact whatever the form. With a store key
 *   set the compact store is authenticated as the full one is. A sound store
 *   of a later format generation than this library knows (3.0.0 and above)
 *   gives KVR_ERR_INVALID_PARAMETER under either profile and is neither
 *   restored over from its backup nor rewritten. Memory stores
 *   follow the right-sized rule under this form (see
 *   KVR_SetRightSizedStores).
 * Returns 0; KVR_ERR_NULL_POINTER for a null context; KVR_ERR_INVALID_PARAMETER
 * for another form (nothing changed). */
KVR_API int32_t KVR_SetTemplateForm(SensorContext* context, int32_t form);

/* The room rule of memory stores. 0 (the default for the full form): the rule
 * above, KVR_MEMORY_CHUNK_SIZE free bytes for KVR_Enrol and 7,650,000 for
 * every save that replaces samples. 1 (always so under the compact form): a
 * call needs the capacity KVR_GetStoreRoomNeeded names for it, worked out
 * from the store as it stands (enrolment asks once the store is open,
 * verification only when it writes an update); when that is lacking it
 * returns KVR_ERR_NO_MEMORY with the buffer and usedSize unchanged.
 * Returns 0; KVR_ERR_NULL_POINTER; KVR_ERR_INVALID_PARAMETER for values other
 * than 0 and 1 (nothing changed). */
KVR_API int32_t KVR_SetRightSizedStores(SensorContext* context, int32_t enable);

#define KVR_ROOM_ENROL 0  /* KVR_GetStoreRoomNeeded: room for the next KVR_Enrol */
#define KVR_ROOM_VERIFY 1 /* KVR_GetStoreRoomNeeded: room for the next KVR_Verify */

/* The capacity (in bytes, the whole buffer) a memory store needs for the next
 * KVR_Enrol (KVR_ROOM_ENROL) or KVR_Verify (KVR_ROOM_VERIFY) under the
 * context's settings. Under the original rule: usedSize plus 30,600,000 for an
 * enrolment, plus 7,650,000 for a verification with adaptive updates (usedSize
 * without). Under the right-sized rule the store is read and the figure is
 * the capacity the call asks for (one byte less gives KVR_ERR_NO_MEMORY), an
 * upper bound of what it writes: under the compact form for any touch; under
 * the full form for touches of at most 2,000 keypoints (a larger write that
 * does not fit still fails cleanly). Reads the store and writes nothing but
 * its path (set to NULL).
 * Errors: KVR_ERR_NULL_POINTER, the store record as for KVR_Verify, then
 * KVR_ERR_INVALID_PARAMETER for a file store or another operation, and under
 * the right-sized rule the errors of reading the store. */
KVR_API int32_t KVR_GetStoreRoomNeeded(SensorContext* context, TemplateStoreDesc* store, int32_t operation);

/* Rewrites a full store in the compact form (under the store key if one is
 * set); a store already compact is left as it is. A file store is replaced
 * through a temporary file as every save is, and under backup bit 0 its
 * backup is rewritten with it. The full descriptors are gone afterwards:
 * there is no way back. A memory store needs only the capacity of the
 * compact bytes. Returns 0, KVR_ERR_NULL_POINTER, KVR_ERR_INVALID_PARAMETER
 * (a context not under matching profile 1, or the store record as for
 * KVR_Verify), the errors of reading the store, KVR_ERR_WRITE or
 * KVR_ERR_NO_MEMORY (nothing changed). */
KVR_API int32_t KVR_CompactStore(SensorContext* context, TemplateStoreDesc* store);

#ifdef __cplusplus
}
#endif

#endif /* KVR_H */
