/* Creates a context of each model through the installed library. */
#include <kvr.h>
#include <stdio.h>

int main(void) {
    const char* models[] = {"vq20c", "vq40c", "vq60c"};
    for (int i = 0; i < 3; ++i) {
        SensorContext* context = KVR_ContextInit(models[i]);
        if (!context) return 1;
        if (KVR_GetMemoryChunkSize(context) != KVR_MEMORY_CHUNK_SIZE) return 1;
        KVR_ContextDeinit(context);
    }
    printf("kvr %s\n", KVR_Version());
    return 0;
}
