// Open and save of a template store of 10 fingers with 10 samples of 200
// keypoints each (about 3 MB stored), as a file store and as a memory store.
// File saves include the flush, sync and rename of the replacement file.
// Memory stores are measured without a store key (argument 0, the 1.1.9
// format) and with one (argument 1, the authenticated format).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "features/FeatureSet.h"
#include "kvr.h"
#include "stream/StoreKey.h"
#include "template/Template.h"

namespace {

// Together these make 10 * 10 * 200 = 20,000 keypoints per store, which at about 3 MB is roughly
// 150 stored bytes for each.
constexpr int kFingers = 10;
constexpr int kSamples = 10;
constexpr int kKeypoints = 200;

// Positions are drawn from 0 to 87, so every keypoint fits an 88x88 frame. The draws are int and
// then narrowed, because the standard distribution does not accept 8-bit types.
kvr::SampleList makeSamples(std::mt19937& rng) {
    std::uniform_int_distribution<int> pos(0, 87), byte(0, 255);
    kvr::SampleList samples(kSamples);
    for (auto& sample : samples) {
        sample.resize(kKeypoints);
        for (auto& r : sample) {
            r.x = static_cast<int16_t>(pos(rng));
            r.y = static_cast<int16_t>(pos(rng));
            for (auto& d : r.descriptor) d = static_cast<uint8_t>(byte(rng));
        }
        kvr::sortByPosition(sample);
    }
    return samples;
}

// Built on the first call and then shared. The fixed seed gives every benchmark and every run the
// same content, and each first use lies in set-up or paused code, so generation is not timed.
const std::vector<kvr::SampleList>& fingerSamples() {
    static const std::vector<kvr::SampleList> fingers = [] {
        std::mt19937 rng(42);
        std::vector<kvr::SampleList> all;
        for (int f = 0; f < kFingers; ++f) all.push_back(makeSamples(rng));
        return all;
    }();
    return fingers;
}

void fill(kvr::Template& t) {
    for (int f = 0; f < kFingers; ++f) t.setSamples(f, fingerSamples()[static_cast<size_t>(f)]);
}

// A temporary folder that lives as long as the object and is deleted with its contents.
struct Folder {
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvr-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards.
        path = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~Folder() {
        std::error_code ec;
        // The error_code overload reports failure without throwing, which a destructor must not
        // do.
        std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

// No key for argument 0, a fixed store key for argument 1.
kvr::StoreAccess accessFor(const benchmark::State& state) {
    // Static because the returned access holds a pointer to the key, which must outlive every
    // template using it. The bytes are set once, on the first call.
    static kvr::StoreKey key;
    if (!key.isSet()) {
        uint8_t bytes[kvr::kStoreKeySize];
        for (int i = 0; i < kvr::kStoreKeySize; ++i) bytes[i] = static_cast<uint8_t>(i * 11 + 3);
        key.set(bytes, false);
    }
    if (state.range(0) == 0) return {};
    return kvr::StoreAccess{&key, "vq20c"};
}

// A store already filled and saved when constructed. desc.buffer points into this object's own
// vector, so a copy would still refer to the original's memory.
struct MemoryStore {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(KVR_MEMORY_CHUNK_SIZE);
    TemplateStoreDesc desc{KVR_STORE_MEMORY, nullptr, nullptr, 0, KVR_MEMORY_CHUNK_SIZE};
    explicit MemoryStore(const kvr::StoreAccess& access) {
        desc.buffer = buffer.data();
        kvr::Template t(0, &desc, access);
        fill(t);
        t.save();
    }
};

void BM_SaveMemory(benchmark::State& state) {
    const kvr::StoreAccess access = accessFor(state);
    MemoryStore store(access);
    // Building and filling the template is paused; the timed part is save() plus the template's
    // destruction at the end of the body.
    for (auto _ : state) {
        state.PauseTiming();
        kvr::Template t(0, &store.desc, access);
        fill(t);
        state.ResumeTiming();
        if (t.save() != 0) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * store.desc.usedSize);
}

void BM_OpenMemory(benchmark::State& state) {
    const kvr::StoreAccess access = accessFor(state);
    MemoryStore store(access);
    for (auto _ : state) {
        // A new template per iteration, so construction, open and destruction are all timed.
        kvr::Template t(0, &store.desc, access);
        if (t.open() != 0) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(t.fingerCount());
    }
    state.SetBytesProcessed(state.iterations() * store.desc.usedSize);
}

void BM_SaveFile(benchmark::State& state) {
    // Here the argument is the template's first parameter, not the key choice as in the memory
    // benchmarks; no key is passed.
    const int32_t policy = static_cast<int32_t>(state.range(0));
    Folder folder;
    const std::string path = folder.path + "/store.tpl";
    TemplateStoreDesc desc{KVR_STORE_FILE, path.c_str(), nullptr, 0, 0};
    for (auto _ : state) {
        state.PauseTiming();
        kvr::Template t(policy, &desc);
        // The result is ignored because the first iteration finds no file in the new folder.
        t.open();
        fill(t);
        state.ResumeTiming();
        if (t.save() != 0) state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(state.iterations() * desc.usedSize);
}

void BM_OpenFile(benchmark::State& state) {
    Folder folder;
    const std::string path = folder.path + "/store.tpl";
    TemplateStoreDesc desc{KVR_STORE_FILE, path.c_str(), nullptr, 0, 0};
    {
        // The scope ends this template before the timed loop opens the file.
        kvr::Template t(0, &desc);
        t.open();
        fill(t);
        t.save();
    }
    for (auto _ : state) {
        kvr::Template t(3, &desc);
        if (t.open() != 0) state.SkipWithError("open failed");
        benchmark::DoNotOptimize(t.fingerCount());
    }
    state.SetBytesProcessed(state.iterations() * desc.usedSize);
}

}  // namespace

BENCHMARK(BM_SaveMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenMemory)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFile)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFile)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
