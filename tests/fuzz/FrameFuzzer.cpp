// Frames of each model through quality, enrolment and verification. The first
// byte picks the model; with its bit 2 set the rest is handed over at
// whatever size it has (mostly a wrong one), else it is cut or padded to one
// frame of the model.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kvr.h"

namespace {

struct Model {
    const char* name;
    int32_t frameSize;
};
constexpr Model kModels[] = {{"vq20c", 88 * 88}, {"vq40c", 160 * 160}, {"vq60c", 96 * 176}};

SensorContext* contextFor(size_t model) {
    static SensorContext* contexts[3] = {KVR_ContextInit(kModels[0].name), KVR_ContextInit(kModels[1].name),
                                         KVR_ContextInit(kModels[2].name)};
    return contexts[model];
}

void expectSane(const char* what, int32_t r, int32_t highest) {
    if (r > highest || (r < 0 && (r < -60021 || r > -60000))) {
        std::fprintf(stderr, "frame fuzz: %s gave %d\n", what, r);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t model = data[0] % 3;
    SensorContext* ctx = contextFor(model);
    if (!ctx) std::abort();
    std::vector<uint8_t> frame(data + 1, data + size);
    if (!(data[0] & 4)) frame.resize(static_cast<size_t>(kModels[model].frameSize), 0);
    if (frame.empty()) return 0;
    const int32_t n = static_cast<int32_t>(frame.size());

    expectSane("quality", KVR_GetImageQuality(ctx, frame.data(), n), 99);

    static std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + (1 << 20));
    TemplateStoreDesc store{};
    store.kind = KVR_STORE_MEMORY;
    store.buffer = buffer.data();
    store.capacity = static_cast<int32_t>(buffer.size());
    const int32_t coverage = KVR_Enrol(ctx, frame.data(), n, 7, nullptr, &store);
    expectSane("enrol", coverage, INT32_MAX);
    if (coverage < 0) return 0;
    const int32_t found = KVR_Verify(ctx, frame.data(), n, &store);
    expectSane("verify", found, 7);
    return 0;
}
