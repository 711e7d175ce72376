// Peak heap of one KVR_Enrol and one KVR_Verify, per model, matching profile,
// template form and number of enrolled fingers (arguments: model, profile,
// form, fingers). The global allocation functions are replaced in this
// program, so every byte the library takes through new and delete is counted
// (the library allocates nothing through malloc itself; OpenSSL's few
// hundred bytes of cipher state are not counted).
//
// Each iteration starts from the same memory store: fingers 101 to 100 + F of
// fvc2000-db1 enrolled from every frame of impressions 1 to 4 (12 touches
// each) under the benchmark's profile and form. Enrol takes one more touch of
// finger 101 (impression 5, so it merges); verify an impostor touch of
// another set, which is compared with every sample of every finger, with the
// adaptive update on. Each call runs in a fresh context, so the verify figure
// includes opening the template. Counters, in bytes:
//   peak      the most heap in use during the call above what was in use before
//   kept      heap still in use after the call (the template and the detector
//             the context keeps for the next call)
//   beyond    peak - kept: the working memory beyond what the context keeps
//   store     the store's stored size
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "kvr.h"

namespace {

// The heap in use and its peak, counted by the replaced allocation
// functions below. Each block carries its size in a header.
std::atomic<int64_t> gInUse{0};
std::atomic<int64_t> gPeak{0};
constexpr size_t kHeader = alignof(std::max_align_t);

// Kept out of line: inlined into the replaced operators, GCC takes the
// header arithmetic for a mismatched free.
[[gnu::noinline]] void* counted(size_t size) {
    void* block = std::malloc(size + kHeader);
    if (!block) return nullptr;
    *static_cast<size_t*>(block) = size;
    const int64_t now = gInUse.fetch_add(static_cast<int64_t>(size)) + static_cast<int64_t>(size);
    int64_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(block) + kHeader;
}

[[gnu::noinline]] void uncounted(void* p) {
    if (!p) return;
    void* block = static_cast<char*>(p) - kHeader;
    gInUse.fetch_sub(static_cast<int64_t>(*static_cast<size_t*>(block)));
    std::free(block);
}

}  // namespace

void* operator new(size_t size) {
    if (void* p = counted(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace {

struct Model {
    const char* folder;
    const char* name;
};
const Model kModels[] = {{"88x88", "vq20c"}, {"160x160", "vq40c"}, {"96x176", "vq60c"}};

std::vector<std::vector<uint8_t>> frames(const Model& m, const char* set, int finger, int first, int last) {
    std::vector<std::vector<uint8_t>> out;
    for (const kvrtest::FrameEntry& e : kvrtest::frameManifest())
        if (e.model == m.folder && e.db == set && e.finger == finger && e.impression >= first && e.impression <= last)
            out.push_back(kvrtest::readPgm(e.file).pixels);
    return out;
}

SensorContext* makeContext(const Model& m, int profile, int form) {
    SensorContext* context = KVR_ContextInit(m.name);
    KVR_SetMatchingProfile(context, profile);
    KVR_SetTemplateForm(context, form);
    KVR_SetRightSizedStores(context, 1);  // the buffer is the host's, not heap; its size does not matter here
    return context;
}

struct Stored {
    std::vector<uint8_t> bytes;
};

const Stored& enrolledStore(const Model& m, int profile, int form, int fingers) {
    static std::map<std::string, Stored> stores;
    const std::string key = std::string(m.name) + std::to_string(profile) + std::to_string(form) + std::to_string(fingers);
    auto [it, fresh] = stores.try_emplace(key);
    if (fresh) {
        std::vector<uint8_t> buffer(64 << 20);
        TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
        SensorContext* context = makeContext(m, profile, form);
        for (int finger = 101; finger < 101 + fingers; ++finger)
            for (const auto& t : frames(m, "fvc2000-db1", finger, 1, 4))
                KVR_Enrol(context, t.data(), static_cast<int32_t>(t.size()), finger, nullptr, &store);
        KVR_ContextDeinit(context);
        it->second.bytes.assign(buffer.begin(), buffer.begin() + store.usedSize);
    }
    return it->second;
}

enum class Call { Enrol, Verify };

void measure(benchmark::State& state, Call call) {
    const Model& m = kModels[state.range(0)];
    const int profile = static_cast<int>(state.range(1));
    const int form = static_cast<int>(state.range(2));
    const int fingers = static_cast<int>(state.range(3));
    const auto touches = call == Call::Enrol ? frames(m, "fvc2000-db1", 101, 5, 5) : frames(m, "fvc2002-db2", 101, 5, 5);
    if (touches.empty()) {
        state.SkipWithError("fingerprint data folder not found");
        return;
    }
    const std::vector<uint8_t>& touch = touches.front();
    const Stored& stored = enrolledStore(m, profile, form, fingers);
    std::vector<uint8_t> buffer(stored.bytes.size() + (8 << 20));
    int64_t peak = 0, kept = 0;
    int32_t result = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::copy(stored.bytes.begin(), stored.bytes.end(), buffer.begin());
        TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), static_cast<int32_t>(stored.bytes.size()),
                                static_cast<int32_t>(buffer.size())};
        SensorContext* context = makeContext(m, profile, form);
        const int64_t before = gInUse.load();
        gPeak.store(before);
        state.ResumeTiming();
        result = call == Call::Enrol
                     ? KVR_Enrol(context, touch.data(), static_cast<int32_t>(touch.size()), 101, nullptr, &store)
                     : KVR_Verify(context, touch.data(), static_cast<int32_t>(touch.size()), &store);
        state.PauseTiming();
        peak = std::max(peak, gPeak.load() - before);
        kept = std::max(kept, gInUse.load() - before);
        KVR_ContextDeinit(context);
        state.ResumeTiming();
    }
    benchmark::DoNotOptimize(result);
    state.counters["peak"] = static_cast<double>(peak);
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["beyond"] = static_cast<double>(peak - kept);
    state.counters["store"] = static_cast<double>(stored.bytes.size());
    state.SetLabel(std::string(m.name) + " profile " + std::to_string(profile) +
                   (form == KVR_TEMPLATE_COMPACT ? " compact " : " full ") + std::to_string(fingers) + " finger(s)" +
                   " result " + std::to_string(result));
}

void BM_EnrolPeakHeap(benchmark::State& state) { measure(state, Call::Enrol); }
void BM_VerifyPeakHeap(benchmark::State& state) { measure(state, Call::Verify); }

void memoryArgs(benchmark::internal::Benchmark* b) {
    for (int model = 0; model < 3; ++model)
        for (int fingers : {1, 5}) {
            b->Args({model, 0, KVR_TEMPLATE_FULL, fingers});
            b->Args({model, 1, KVR_TEMPLATE_FULL, fingers});
            b->Args({model, 1, KVR_TEMPLATE_COMPACT, fingers});
        }
}

}  // namespace

BENCHMARK(BM_EnrolPeakHeap)->Apply(memoryArgs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyPeakHeap)->Apply(memoryArgs)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
