/* A host's use of the library: an unlock screen. The finger is enrolled into
 * an authenticated file store until the library reports it ready, then the
 * unlock loop takes touch after touch: a poor touch asks for another one
 * without counting as a failed attempt, a touch that is not the finger counts,
 * and the first match unlocks. Frames are binary PGM files (P5) of the 88x88
 * model's size; a real host takes them from its sensor driver and the 32-byte
 * store key from its key store (here: a file of 32 raw bytes).
 *
 *   host_example KEYFILE STORE ENROL_FRAME... -- TOUCH...
 */
#include <kvr.h>
#include <stdio.h>
#include <string.h>

enum { kFrameBytes = 88 * 88, kAttempts = 5 };

/* Reads one 88x88 frame. */
static int readFrame(const char* path, uint8_t* frame, size_t size) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    int width = 0, height = 0, maxval = 0;
    int ok = fscanf(f, "P5 %d %d %d", &width, &height, &maxval) == 3 && fgetc(f) != EOF &&
             (size_t)width * (size_t)height == size && fread(frame, 1, size, f) == size;
    fclose(f);
    return ok;
}

/* Reads the 32-byte store key; the caller wipes it once it is handed over. */
static int readKey(const char* path, uint8_t key[32]) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    int ok = fread(key, 1, 32, f) == 32 && fgetc(f) == EOF;
    fclose(f);
    return ok;
}

/* The product settings: the accurate profile at security level 1,
 * authenticated stores, adaptive updates in enrolment and verification. */
static SensorContext* openContext(const char* keyFile) {
    SensorContext* context = KVR_ContextInit("vq20c");
    if (!context) return NULL;
    uint8_t key[32];
    int ok = readKey(keyFile, key) && KVR_SetStoreKey(context, key, 32, 0) == 0;
    memset(key, 0, sizeof key); /* a real host uses a wipe the compiler keeps */
    ok = ok && KVR_SetMatchingProfile(context, 1) == 0 && KVR_SetSecurityLevel(context, 1) == 0 &&
         KVR_SetAdaptiveMode(context, 0, 1) == 0 && KVR_SetAdaptiveMode(context, 1, 1) == 0;
    if (!ok) {
        KVR_ContextDeinit(context);
        return NULL;
    }
    return context;
}

int main(int argc, char** argv) {
    int split = 3;
    while (split < argc && strcmp(argv[split], "--") != 0) ++split;
    if (argc < 4 || split == 3 || split >= argc - 1) {
        fprintf(stderr, "usage: %s KEYFILE STORE ENROL_FRAME... -- TOUCH...\n", argv[0]);
        return 2;
    }
    SensorContext* context = openContext(argv[1]);
    if (!context) {
        fprintf(stderr, "cannot set up the context (is %s a 32-byte key file?)\n", argv[1]);
        return 2;
    }
    TemplateStoreDesc store = {KVR_STORE_FILE, argv[2], NULL, 0, 0};
    static uint8_t frame[kFrameBytes];
    const int32_t finger = 1;

    /* Enrolment: touches until the finger is ready. */
    int ready = 0;
    for (int i = 3; i < split && !ready; ++i) {
        if (!readFrame(argv[i], frame, sizeof frame)) return 2;
        KvrEnrolResult progress;
        progress.size = sizeof progress;
        int32_t r = KVR_EnrolWithResult(context, frame, sizeof frame, finger, &store, &progress);
        if (r == KVR_ERR_POOR_TOUCH || r == KVR_ERR_NO_DATA) {
            printf("enrol: poor touch, touch again\n");
        } else if (r < 0) {
            printf("enrol: failed with %d\n", r);
            KVR_ContextDeinit(context);
            return 1;
        } else {
            printf("enrol: coverage %d%% (+%d)%s\n", progress.coverage, progress.addedPercent,
                   progress.nearDuplicate ? ", move the finger a little" : "");
            ready = progress.ready;
        }
    }
    printf(ready ? "enrol: finger ready\n" : "enrol: more touches would make the finger more reliable\n");

    /* Unlock: a poor touch costs no attempt. */
    int attempts = 0, unlocked = 0;
    for (int i = split + 1; i < argc && attempts < kAttempts && !unlocked; ++i) {
        if (!readFrame(argv[i], frame, sizeof frame)) return 2;
        KvrVerifyResult result;
        result.size = sizeof result;
        int32_t r = KVR_VerifyFinger(context, frame, sizeof frame, finger, &store, &result);
        if (r == KVR_ERR_POOR_TOUCH) {
            printf("unlock: poor touch, touch again\n");
        } else if (r >= 0) {
            printf("unlock: unlocked with finger %d (margin %.2f)\n", r, result.score - result.threshold);
            unlocked = 1;
        } else if (r == KVR_ERR_NO_MATCH) {
            ++attempts;
            printf("unlock: not recognised (%d of %d attempts)\n", attempts, kAttempts);
        } else {
            printf("unlock: verification failed with %d\n", r);
            break;
        }
    }
    KVR_ContextDeinit(context);
    return unlocked ? 0 : 1;
}
