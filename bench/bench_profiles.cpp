// KVR_Verify under matching profile 0 and profile 1 against the same store,
// per model and security level (arguments: model, profile, level): five fingers enrolled (under profile 0) from every frame of
// impressions 1 to 4, probed by a genuine touch and by an impostor touch of
// another set. An impostor is the dearer case, since every sample of every
// finger is compared. Memory stores, adaptive update off, so every iteration
// sees the same store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "kvr.h"

namespace {

const char* kEnrolledSet = "fvc2000-db1";
const char* kImpostorSet = "fvc2000-db2";

struct Model {
    const char* folder;
    const char* name;
};
const Model kModels[] = {{"88x88", "vq20c"}, {"160x160", "vq40c"}, {"96x176", "vq60c"}};

std::vector<std::vector<uint8_t>> frames(const Model& m, const char* set, int finger, int firstImpression,
                                         int lastImpression) {
    std::vector<std::vector<uint8_t>> out;
    for (const kvrtest::FrameEntry& e : kvrtest::frameManifest())
        if (e.model == m.folder && e.db == set && e.finger == finger && e.impression >= firstImpression &&
            e.impression <= lastImpression)
            out.push_back(kvrtest::readPgm(e.file).pixels);
    return out;
}

struct MemoryStore {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(KVR_MEMORY_CHUNK_SIZE + 16000000);
    TemplateStoreDesc desc{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
};

const MemoryStore& enrolledStore(const Model& m) {
    static std::map<std::string, MemoryStore> stores;
    auto [it, fresh] = stores.try_emplace(m.name);
    if (fresh) {
        SensorContext* context = KVR_ContextInit(m.name);
        for (int finger = 101; finger <= 105; ++finger)
            for (const auto& t : frames(m, kEnrolledSet, finger, 1, 4))
                KVR_Enrol(context, t.data(), static_cast<int32_t>(t.size()), finger, nullptr, &it->second.desc);
        KVR_ContextDeinit(context);
    }
    return it->second;
}

void verify(benchmark::State& state, bool genuine) {
    const Model& m = kModels[state.range(0)];
    const int32_t profile = static_cast<int32_t>(state.range(1));
    const int32_t level = static_cast<int32_t>(state.range(2));
    const auto probes = genuine ? frames(m, kEnrolledSet, 101, 5, 5) : frames(m, kImpostorSet, 101, 5, 5);
    if (probes.empty()) {
        state.SkipWithError("fingerprint data folder not found");
        return;
    }
    const std::vector<uint8_t>& probe = probes.front();
    MemoryStore store;
    const MemoryStore& shared = enrolledStore(m);
    std::copy(shared.buffer.begin(), shared.buffer.begin() + shared.desc.usedSize, store.buffer.begin());
    store.desc.usedSize = shared.desc.usedSize;
    SensorContext* context = KVR_ContextInit(m.name);
    KVR_SetAdaptiveMode(context, 0, 0);
    KVR_SetSecurityLevel(context, level);
    KVR_SetMatchingProfile(context, profile);
    int32_t result = 0;
    for (auto _ : state) {
        result = KVR_Verify(context, probe.data(), static_cast<int32_t>(probe.size()), &store.desc);
        benchmark::DoNotOptimize(result);
    }
    state.counters["found"] = result >= 0 ? 1 : 0;
    state.SetLabel(std::string(m.name) + " profile " + std::to_string(profile) + " level " + std::to_string(level) +
                   (genuine ? " genuine" : " impostor"));
    KVR_ContextDeinit(context);
}

void BM_VerifyGenuine(benchmark::State& state) { verify(state, true); }
void BM_VerifyImpostor(benchmark::State& state) { verify(state, false); }

void profileArgs(benchmark::internal::Benchmark* b) {
    for (int model = 0; model < 3; ++model)
        for (int level : {0, 1})
            for (int profile : {0, 1}) b->Args({model, profile, level});
}

}  // namespace

BENCHMARK(BM_VerifyGenuine)->Apply(profileArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyImpostor)->Apply(profileArgs)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
