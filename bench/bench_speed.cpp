// The speed of the product settings (matching profile 1): one verification
// per model, security level 0 to 2, against a store of one and of five
// fingers, by a genuine and by an impostor touch; and one enrolment touch per
// model. Stores are enrolled under profile 1 from every frame of impressions
// 1 to 4 of fingers 101 to 105 of one set; the genuine touch is the first
// frame of impression 5 of finger 101, the impostor the same frame of another
// set. Memory stores, adaptive update off, so every iteration sees the same
// store. Only the exported interface is used, so that scripts/speed_compare.sh
// can build this very program against an older tree and run both side by side.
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
constexpr int32_t kProfile = 1;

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

SensorContext* productContext(const Model& m, int32_t level) {
    SensorContext* context = KVR_ContextInit(m.name);
    KVR_SetAdaptiveMode(context, 0, 0);
    KVR_SetSecurityLevel(context, level);
    KVR_SetMatchingProfile(context, kProfile);
    applyAlignedSetting(context);
    return context;
}

// The store of fingers 101 .. 100 + fingers, made once per model and size.
const MemoryStore& enrolledStore(const Model& m, int fingers) {
    static std::map<std::pair<std::string, int>, MemoryStore> stores;
    auto [it, fresh] = stores.try_emplace({m.name, fingers});
    if (fresh) {
        SensorContext* context = productContext(m, 1);
        for (int finger = 101; finger < 101 + fingers; ++finger)
            for (const auto& t : frames(m, kEnrolledSet, finger, 1, 4))
                KVR_Enrol(context, t.data(), static_cast<int32_t>(t.size()), finger, nullptr, &it->second.desc);
        KVR_ContextDeinit(context);
    }
    return it->second;
}

// Arguments: model, security level, fingers enrolled, genuine (1) or impostor (0).
void BM_Verify(benchmark::State& state) {
    const Model& m = kModels[state.range(0)];
    const int32_t level = static_cast<int32_t>(state.range(1));
    const int fingers = static_cast<int>(state.range(2));
    const bool genuine = state.range(3) != 0;
    std::vector<std::vector<uint8_t>> probes = frames(m, genuine ? kEnrolledSet : kImpostorSet, 101, 5, 5);
    if (probes.empty()) {
        state.SkipWithError("fingerprint data folder not found");
        return;
    }
    const std::vector<uint8_t>& probe = probes.front();
    const MemoryStore& shared = enrolledStore(m, fingers);
    MemoryStore store;
    std::copy(shared.buffer.begin(), shared.buffer.begin() + shared.desc.usedSize, store.buffer.begin());
    store.desc.usedSize = shared.desc.usedSize;
    SensorContext* context = productContext(m, level);
    // The first call opens the store; the context keeps the template (and
    // its matchers) for the calls after it, which are the ones measured.
    int32_t result = KVR_Verify(context, probe.data(), static_cast<int32_t>(probe.size()), &store.desc);
    for (auto _ : state) {
        result = KVR_Verify(context, probe.data(), static_cast<int32_t>(probe.size()), &store.desc);
        benchmark::DoNotOptimize(result);
    }
    state.counters["found"] = result >= 0 ? 1 : 0;
    state.SetLabel(std::string(m.name) + " level " + std::to_string(level) + " " + std::to_string(fingers) +
                   (fingers == 1 ? " finger " : " fingers ") + (genuine ? "genuine" : "impostor"));
    KVR_ContextDeinit(context);
}

// One enrolment touch: every frame of impressions 1 to 4 of finger 101 is
// enrolled into an empty store per iteration; the time is per touch.
void BM_EnrolTouch(benchmark::State& state) {
    const Model& m = kModels[state.range(0)];
    const std::vector<std::vector<uint8_t>> touches = frames(m, kEnrolledSet, 101, 1, 4);
    if (touches.empty()) {
        state.SkipWithError("fingerprint data folder not found");
        return;
    }
    SensorContext* context = productContext(m, 1);
    MemoryStore store;
    for (auto _ : state) {
        state.PauseTiming();
        store.desc.usedSize = 0;
        std::fill(store.buffer.begin(), store.buffer.begin() + KVR_MEMORY_CHUNK_SIZE, 0);
        state.ResumeTiming();
        for (const std::vector<uint8_t>& t : touches) {
            const int32_t r = KVR_Enrol(context, t.data(), static_cast<int32_t>(t.size()), 101, nullptr, &store.desc);
            benchmark::DoNotOptimize(r);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(touches.size()));
    state.counters["touch_ms"] = benchmark::Counter(
        static_cast<double>(state.iterations() * static_cast<int64_t>(touches.size())) / 1000.0,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(m.name) + " enrolment");
    KVR_ContextDeinit(context);
}

void verifyArgs(benchmark::internal::Benchmark* b) {
    for (int model = 0; model < 3; ++model)
        for (int level = 0; level <= 2; ++level)
            for (int fingers : {1, 5})
                for (int genuine : {1, 0}) b->Args({model, level, fingers, genuine});
}

}  // namespace

BENCHMARK(BM_Verify)->Apply(verifyArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnrolTouch)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
