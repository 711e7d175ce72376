/* A host's use of the library: enrol a finger into a file store from several
 * frames, then verify a further frame. Frames are binary PGM files (P5) of the
 * 88x88 model's size:
 *
 *   host_example STORE FRAME... PROBE
 */
#include <kvr.h>
#include <stdio.h>
#include <stdlib.h>

/* Reads one 88x88 frame; a real host gets it from its sensor driver. */
static int readFrame(const char* path, uint8_t* frame, size_t size) {
    FILE* f = fopen(path, "rb");
    if (!f) return 0;
    int width = 0, height = 0, maxval = 0;
    int ok = fscanf(f, "P5 %d %d %d", &width, &height, &maxval) == 3 && fgetc(f) != EOF &&
             (size_t)width * (size_t)height == size && fread(frame, 1, size, f) == size;
    fclose(f);
    return ok;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: %s STORE FRAME... PROBE\n", argv[0]);
        return 2;
    }
    SensorContext* context = KVR_ContextInit("vq20c");
    if (!context) return 1;
    TemplateStoreDesc store = {KVR_STORE_FILE, argv[1], NULL, 0, 0};
    static uint8_t frame[88 * 88];

    const int32_t finger = 1;
    for (int i = 2; i < argc - 1; ++i) {
        if (!readFrame(argv[i], frame, sizeof frame)) return 2;
        int32_t coverage = KVR_Enrol(context, frame, sizeof frame, finger, NULL, &store);
        if (coverage < 0)
            printf("%s: enrolment failed with %d\n", argv[i], coverage);
        else
            printf("%s: coverage %d%%\n", argv[i], coverage);
    }

    if (!readFrame(argv[argc - 1], frame, sizeof frame)) return 2;
    int32_t found = KVR_Verify(context, frame, sizeof frame, &store);
    if (found >= 0)
        printf("probe matches finger %d\n", found);
    else if (found == KVR_ERR_NO_MATCH)
        printf("probe matches no enrolled finger\n");
    else
        printf("verification failed with %d\n", found);

    KVR_ContextDeinit(context);
    return found >= 0 ? 0 : 1;
}
