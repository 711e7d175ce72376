// kvr: try the library on images from the command line.
#include <cstdio>
#include <cstring>

#include "kvr.h"

namespace {

struct ModelInfo {
    const char* name;
    int width;
    int height;
};
constexpr ModelInfo kModels[] = {{"vq20c", 88, 88}, {"vq40c", 160, 160}, {"vq60c", 96, 176}};

int commandInfo() {
    std::printf("kvr library %s\n", KVR_Version());
    for (const ModelInfo& m : kModels) {
        SensorContext* context = KVR_ContextInit(m.name);
        if (!context) {
            std::fprintf(stderr, "model %s: no context\n", m.name);
            return 1;
        }
        std::printf("model %-6s frame %3d x %3d (%d bytes), memory chunk %d bytes\n", m.name, m.width,
                    m.height, m.width * m.height, KVR_GetMemoryChunkSize(context));
        KVR_ContextDeinit(context);
    }
    return 0;
}

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: kvr COMMAND [ARGS]\n"
                 "  info     library version and the sensor models\n"
                 "  --help   this text\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const char* command = argv[1];
    if (!std::strcmp(command, "--help") || !std::strcmp(command, "help")) {
        usage(stdout);
        return 0;
    }
    if (!std::strcmp(command, "info")) return commandInfo();
    std::fprintf(stderr, "kvr: unknown command '%s'\n", command);
    usage(stderr);
    return 2;
}
