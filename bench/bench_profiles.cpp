// KVR_Verify under matching profile 0 and profile 1 against the same store,
// per model and security level (arguments: model, profile, level): five
// fingers enrolled (under profile 0) from every frame of impressions 1 to 4,
// probed by a genuine touch, by an impostor touch of another set, and by ten
// impostor touches (one of each finger; an iteration verifies all ten). An
// impostor is the dearer case, since every sample of every finger is
// compared. Memory stores, adaptive update off, so every iteration sees the
// same store.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "kvr.h"

// KVR_BENCH_ALIGNED=S,F (S,F,M): profile 1 verification's aligned shortcut,
// an internal setting, on the benchmark's contexts; "off" (or stride 0) the
// exact search; unset, the model's own. Builds without it (older trees, which
// this program also builds against) ignore the variable.
#if __has_include("matching/consensus/AlignedSearch.h")
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "api/ApiSupport.h"
static void applyAlignedSetting(SensorContext* context) {
    const char* text = std::getenv("KVR_BENCH_ALIGNED");
    if (!text || !context) return;
    kvr::AlignedSearchOptions o;
    if (std::string_view(text) == "off")
        kvr::fromHandle(context)->consensusAligned = o;
    else if (std::sscanf(text, "%d,%lf,%d", &o.stride, &o.reach, &o.minInliers) >= 2)
        kvr::fromHandle(context)->consensusAligned = o;
}
#else
static void applyAlignedSetting(SensorContext*) {}
#endif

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

enum class Probes { Genuine, Impostor, Impostors };

void verify(benchmark::State& state, Probes kind) {
    const Model& m = kModels[state.range(0)];
    const int32_t profile = static_cast<int32_t>(state.range(1));
    const int32_t level = static_cast<int32_t>(state.range(2));
    std::vector<std::vector<uint8_t>> probes;
    if (kind == Probes::Genuine) probes = frames(m, kEnrolledSet, 101, 5, 5);
    if (kind == Probes::Impostor) probes = frames(m, kImpostorSet, 101, 5, 5);
    // One frame of impression 5 of each finger of the other set, so that no
    // single touch sets the figure.
    if (kind == Probes::Impostors)
        for (int finger = 101; finger <= 110; ++finger) {
            auto f = frames(m, kImpostorSet, finger, 5, 5);
            if (!f.empty()) probes.push_back(std::move(f.front()));
        }
    if (probes.empty()) {
        state.SkipWithError("fingerprint data folder not found");
        return;
    }
    if (kind != Probes::Impostors) probes.resize(1);
    MemoryStore store;
    const MemoryStore& shared = enrolledStore(m);
    std::copy(shared.buffer.begin(), shared.buffer.begin() + shared.desc.usedSize, store.buffer.begin());
    store.desc.usedSize = shared.desc.usedSize;
    SensorContext* context = KVR_ContextInit(m.name);
    KVR_SetAdaptiveMode(context, 0, 0);
    KVR_SetSecurityLevel(context, level);
    KVR_SetMatchingProfile(context, profile);
    applyAlignedSetting(context);
    int32_t result = 0;
    size_t found = 0;
    for (auto _ : state)
        for (const std::vector<uint8_t>& probe : probes) {
            result = KVR_Verify(context, probe.data(), static_cast<int32_t>(probe.size()), &store.desc);
            benchmark::DoNotOptimize(result);
            if (result >= 0) ++found;
        }
    // Touches accepted per iteration.
    state.counters["found"] = benchmark::Counter(static_cast<double>(found), benchmark::Counter::kAvgIterations);
    state.SetLabel(std::string(m.name) + " profile " + std::to_string(profile) + " level " + std::to_string(level) +
                   (kind == Probes::Genuine ? " genuine" : kind == Probes::Impostor ? " impostor" : " impostors"));
    KVR_ContextDeinit(context);
}

void BM_VerifyGenuine(benchmark::State& state) { verify(state, Probes::Genuine); }
void BM_VerifyImpostor(benchmark::State& state) { verify(state, Probes::Impostor); }
void BM_VerifyImpostors(benchmark::State& state) { verify(state, Probes::Impostors); }

void profileArgs(benchmark::internal::Benchmark* b) {
    for (int model = 0; model < 3; ++model)
        for (int level : {0, 1})
            for (int profile : {0, 1}) b->Args({model, profile, level});
}

}  // namespace

BENCHMARK(BM_VerifyGenuine)->Apply(profileArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyImpostor)->Apply(profileArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyImpostors)->Apply(profileArgs)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
