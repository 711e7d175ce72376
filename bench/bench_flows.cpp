// KVR_Enrol and KVR_Verify through the C interface on real frames, per model:
// enrolment as a sequence of eight touches of one finger into a fresh store,
// verification of a genuine and of an impostor touch against stores of 1, 5
// and 10 enrolled fingers. Memory stores keep file-system syncs out of the
// figures; verification runs with adaptive update off so every iteration sees
// the same store. Enrolment of a single touch and verification with worker
// threads (where the build has them) are timed too.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "kvr.h"

namespace {

const char* kSet = "fvc2002-db2";

struct Model {
    const char* folder;
    const char* name;
    int32_t size;
};
const Model kModels[] = {{"88x88", "vq20c", 7744}, {"160x160", "vq40c", 25600}, {"96x176", "vq60c", 16896}};

// The pixels of one frame of the manifest; empty when it is missing or not of the model's size.
std::vector<uint8_t> readFrame(const Model& m, int finger, int impression, int k, const char* set = kSet) {
    for (const kvrtest::FrameEntry& e : kvrtest::frameManifest()) {
        if (e.model != m.folder || e.db != set || e.finger != finger || e.impression != impression || e.k != k)
            continue;
        std::vector<uint8_t> pixels = kvrtest::readPgm(e.file).pixels;
        if (static_cast<int32_t>(pixels.size()) != m.size) return {};
        return pixels;
    }
    return {};
}

// The enrolment touches of a finger: impressions 1 to 4, frames 0 and 1.
std::vector<std::vector<uint8_t>> enrolTouches(const Model& m, int finger) {
    std::vector<std::vector<uint8_t>> touches;
    for (int impression = 1; impression <= 4; ++impression)
        for (int k = 0; k <= 1; ++k)
            if (auto f = readFrame(m, finger, impression, k); !f.empty()) touches.push_back(std::move(f));
    return touches;
}

struct MemoryStore {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(KVR_MEMORY_CHUNK_SIZE + 16000000);
    TemplateStoreDesc desc{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
};

void BM_EnrolEightTouches(benchmark::State& state) {
    const Model& m = kModels[state.range(0)];
    const auto touches = enrolTouches(m, 101);
    if (touches.empty()) {
        state.SkipWithError("fingerprint data folder not found");
        return;
    }
    SensorContext* context = KVR_ContextInit(m.name);
    MemoryStore store;
    int32_t coverage = 0;
    for (auto _ : state) {
        store.desc.usedSize = 0;
        for (const auto& t : touches) coverage = KVR_Enrol(context, t.data(), m.size, 1, nullptr, &store.desc);
    }
    state.counters["touches"] = static_cast<double>(touches.size());
    state.counters["coverage"] = coverage;
    state.SetLabel(m.name);
    KVR_ContextDeinit(context);
}

// One touch, the eighth of finger 101, enrolled into a store holding its first
// seven; every iteration starts again from those seven.
void BM_EnrolOneTouch(benchmark::State& state) {
    const Model& m = kModels[state.range(0)];
    const auto touches = enrolTouches(m, 101);
    if (touches.size() < 2) {
        state.SkipWithError("fingerprint data folder not found");
        return;
    }
    SensorContext* context = KVR_ContextInit(m.name);
    MemoryStore store;
    for (size_t t = 0; t + 1 < touches.size(); ++t)
        KVR_Enrol(context, touches[t].data(), m.size, 1, nullptr, &store.desc);
    const std::vector<uint8_t> seven(store.buffer.begin(), store.buffer.begin() + store.desc.usedSize);
    int32_t coverage = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(seven.begin(), seven.end(), store.buffer.begin());
        store.desc.usedSize = static_cast<int32_t>(seven.size());
        state.ResumeTiming();
        coverage = KVR_Enrol(context, touches.back().data(), m.size, 1, nullptr, &store.desc);
    }
    state.counters["coverage"] = coverage;
    state.SetLabel(m.name);
    KVR_ContextDeinit(context);
}

// A store of `fingers` fingers (101 onwards), built once per model and size.
const MemoryStore& enrolledStore(const Model& m, int fingers) {
    static std::map<std::pair<std::string, int>, MemoryStore> stores;
    auto [it, fresh] = stores.try_emplace({m.name, fingers});
    if (fresh) {
        SensorContext* context = KVR_ContextInit(m.name);
        for (int f = 0; f < fingers; ++f)
            for (const auto& t : enrolTouches(m, 101 + f))
                KVR_Enrol(context, t.data(), m.size, 101 + f, nullptr, &it->second.desc);
        KVR_ContextDeinit(context);
    }
    return it->second;
}

// Genuine probes are finger 101 of the enrolled set; impostor probes come from
// another set, whose fingers are all different.
// call: 0 KVR_Verify, 1 KVR_VerifyWithResult (which scores every sample), 2
// KVR_VerifyFinger on finger 101.
void verify(benchmark::State& state, bool genuine, int workers = 1, int profile = 0, int call = 0) {
    const Model& m = kModels[state.range(0)];
    const int fingers = static_cast<int>(state.range(1));
    const auto probe = genuine ? readFrame(m, 101, 5, 0) : readFrame(m, 105, 5, 0, "fvc2000-db1");
    if (probe.empty()) {
        state.SkipWithError("fingerprint data folder not found");
        return;
    }
    MemoryStore store;  // a private copy, so no iteration changes the shared one
    const MemoryStore& shared = enrolledStore(m, fingers);
    std::copy(shared.buffer.begin(), shared.buffer.begin() + shared.desc.usedSize, store.buffer.begin());
    store.desc.usedSize = shared.desc.usedSize;
    SensorContext* context = KVR_ContextInit(m.name);
    KVR_SetAdaptiveMode(context, 0, 0);
    if (profile != 0) KVR_SetMatchingProfile(context, profile);
#ifdef KVR_MAX_WORKERS
    KVR_SetWorkerCount(context, workers);
#else
    if (workers != 1) {
        state.SkipWithError("no worker threads in this build");
        KVR_ContextDeinit(context);
        return;
    }
#endif
    int32_t result = 0;
    KvrVerifyResult record{};
    record.size = sizeof record;
    for (auto _ : state) {
        if (call == 1)
            result = KVR_VerifyWithResult(context, probe.data(), m.size, &store.desc, &record);
        else if (call == 2)
            result = KVR_VerifyFinger(context, probe.data(), m.size, 101, &store.desc, &record);
        else
            result = KVR_Verify(context, probe.data(), m.size, &store.desc);
        benchmark::DoNotOptimize(result);
    }
    state.counters["found"] = result >= 0 ? 1 : 0;
    std::string label = m.name;
    label += genuine ? " genuine" : " impostor";
    if (workers > 1) {
        label += ' ';
        label += std::to_string(workers);
        label += " workers";
    }
    if (profile != 0) label += " profile " + std::to_string(profile);
    if (call == 1) label += " with result";
    if (call == 2) label += " claimed finger";
    state.SetLabel(label);
    KVR_ContextDeinit(context);
}

void BM_VerifyGenuine(benchmark::State& state) { verify(state, true); }
void BM_VerifyImpostor(benchmark::State& state) { verify(state, false); }
// Impostor touches against 10 fingers with 1, 2 and 4 worker threads, under
// matching profile 0 and 1.
void BM_VerifyImpostorWorkers(benchmark::State& state) {
    verify(state, false, static_cast<int>(state.range(2)), static_cast<int>(state.range(3)));
}

// KVR_Verify, KVR_VerifyWithResult and KVR_VerifyFinger on 5 fingers, genuine
// (1) and impostor (0) touches, under both profiles.
void BM_VerifyCalls(benchmark::State& state) {
    verify(state, state.range(2) != 0, 1, static_cast<int>(state.range(3)), static_cast<int>(state.range(4)));
}

void verifyArgs(benchmark::internal::Benchmark* b) {
    for (int model = 0; model < 3; ++model)
        for (int fingers : {1, 5, 10}) b->Args({model, fingers});
}

}  // namespace

BENCHMARK(BM_EnrolEightTouches)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyGenuine)->Apply(verifyArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyImpostor)->Apply(verifyArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnrolOneTouch)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyImpostorWorkers)
    ->ArgsProduct({{0, 1, 2}, {10}, {1, 2, 4}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_VerifyCalls)->ArgsProduct({{0, 1, 2}, {5}, {0, 1}, {0, 1}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
