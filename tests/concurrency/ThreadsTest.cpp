// Contexts on different threads share nothing: threads that each own a
// context and a store enrol, verify and score frames of every model at once
// and get exactly the results of the same work done on one thread. The
// ThreadSanitizer build runs this.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/TestData.h"
#include "kvr.h"

namespace fs = std::filesystem;

namespace {

constexpr int kThreads = 6;
constexpr size_t kEnrolled = 3;

struct Work {
    std::string model;               // host model name
    std::vector<std::vector<uint8_t>> frames;  // enrolled first, the last one verified
    bool fileStore = false;
    std::string path;
};

struct Results {
    std::vector<int32_t> values;
    bool operator==(const Results& other) const { return values == other.values; }
};

Results run(const Work& work) {
    Results results;
    SensorContext* ctx = KVR_ContextInit(work.model.c_str());
    std::vector<uint8_t> buffer;
    TemplateStoreDesc store{};
    if (work.fileStore) {
        fs::remove(work.path);
        fs::remove(work.path + ".bak");
        store.kind = KVR_STORE_FILE;
        store.path = work.path.c_str();
    } else {
        buffer.resize(KVR_MEMORY_CHUNK_SIZE + (4 << 20));
        store.kind = KVR_STORE_MEMORY;
        store.buffer = buffer.data();
        store.capacity = static_cast<int32_t>(buffer.size());
    }
    for (const std::vector<uint8_t>& f : work.frames)
        results.values.push_back(KVR_GetImageQuality(ctx, f.data(), static_cast<int32_t>(f.size())));
    for (size_t i = 0; i < kEnrolled; ++i) {
        const std::vector<uint8_t>& f = work.frames[i];
        results.values.push_back(KVR_Enrol(ctx, f.data(), static_cast<int32_t>(f.size()), 1, nullptr, &store));
    }
    for (const std::vector<uint8_t>& f : work.frames)
        results.values.push_back(KVR_Verify(ctx, f.data(), static_cast<int32_t>(f.size()), &store));
    results.values.push_back(KVR_GetTemplateCount(ctx, &store));
    KVR_ContextDeinit(ctx);
    return results;
}

}  // namespace

TEST(Threads, OwnContextsAndStoresGiveTheResultsOfOneThread) {
    KVR_REQUIRE_DATA();
    const fs::path folder = fs::temp_directory_path() / ("kvr-threads-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const char* folders[] = {"88x88", "160x160", "96x176"};
    std::vector<Work> work(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        const std::string model = folders[t % 3];
        work[t].model = kvrtest::modelNameFor(model);
        const std::vector<kvrtest::FrameEntry> entries = kvrtest::framesOfModel(model);
        // Frames of one impression (k = 0, 1, 2), then another impression.
        for (size_t i = 0; i < kEnrolled + 1 && (t * 24 + i) < entries.size(); ++i)
            work[t].frames.push_back(kvrtest::readPgm(entries[t * 24 + i].file).pixels);
        ASSERT_EQ(work[t].frames.size(), kEnrolled + 1);
        work[t].fileStore = t % 2 == 0;
        work[t].path = (folder / ("store-" + std::to_string(t) + ".tpl")).string();
    }
    std::vector<Results> alone(kThreads);
    for (int t = 0; t < kThreads; ++t) alone[t] = run(work[t]);

    std::vector<Results> together(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { together[t] = run(work[t]); });
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(together[t].values, alone[t].values) << "thread " << t << " (" << work[t].model << ")";
        EXPECT_GE(alone[t].values[work[t].frames.size()], 0) << "thread " << t << ": enrolment failed";
    }
    fs::remove_all(folder);
}

namespace {

// Verdicts and the final store bytes of probes verified under `profile` with
// `workers` threads against a copy of `enrolled`, template updates on.
Results verifyWithWorkers(const std::vector<uint8_t>& enrolled, const std::vector<std::vector<uint8_t>>& probes,
                          int32_t profile, int32_t workers) {
    Results results;
    SensorContext* ctx = KVR_ContextInit("vq20c");
    KVR_SetMatchingProfile(ctx, profile);
    KVR_SetWorkerCount(ctx, workers);
    std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + (4 << 20));
    std::copy(enrolled.begin(), enrolled.end(), buffer.begin());
    TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), static_cast<int32_t>(enrolled.size()),
                            static_cast<int32_t>(buffer.size())};
    for (const std::vector<uint8_t>& f : probes)
        results.values.push_back(KVR_Verify(ctx, f.data(), static_cast<int32_t>(f.size()), &store));
    for (int32_t i = 0; i < store.usedSize; ++i) results.values.push_back(buffer[static_cast<size_t>(i)]);
    KVR_ContextDeinit(ctx);
    return results;
}

}  // namespace

// Worker threads of one verification share the kept template and the probe
// (each has its own matcher and scratch); under ThreadSanitizer this shows
// any race, and under either profile the answer must be the one a single
// worker gives.
TEST(Threads, VerificationWorkersGiveTheAnswerOfOneWorker) {
    KVR_REQUIRE_DATA();
    std::vector<std::vector<uint8_t>> probes;
    SensorContext* ctx = KVR_ContextInit("vq20c");
    std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + (4 << 20));
    TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
    for (const kvrtest::FrameEntry& e : kvrtest::framesOfModel("88x88")) {
        if (e.db != "fvc2002-db2" || e.finger > 104) continue;
        std::vector<uint8_t> pixels = kvrtest::readPgm(e.file).pixels;
        if (e.impression <= 3 && e.k <= 1 && e.finger <= 103)
            KVR_Enrol(ctx, pixels.data(), static_cast<int32_t>(pixels.size()), e.finger, nullptr, &store);
        else if (e.impression >= 5 && e.k == 0)
            probes.push_back(std::move(pixels));
    }
    KVR_ContextDeinit(ctx);
    ASSERT_FALSE(probes.empty());
    const std::vector<uint8_t> enrolled(buffer.begin(), buffer.begin() + store.usedSize);
    for (int32_t profile : {0, 1}) {
        const Results one = verifyWithWorkers(enrolled, probes, profile, 1);
        int matched = 0;
        for (size_t i = 0; i < probes.size(); ++i) matched += one.values[i] >= 0;
        ASSERT_GT(matched, 0) << "profile " << profile << ": no probe matched, so no worker found anything to agree on";
        for (int32_t workers : {2, 4})
            EXPECT_TRUE(verifyWithWorkers(enrolled, probes, profile, workers) == one)
                << "profile " << profile << ", " << workers << " workers";
    }
}

namespace {

struct Setting {
    int32_t profile, level, workers;
};

// The outcome, finger, scores and threshold of each probe, verified with
// adaptive update off (the store stays as enrolled). Profile 0 takes the
// first matching finger in the order of the context's past successes, so
// there each finger is claimed in turn, which leaves no order to differ.
std::vector<float> verdicts(SensorContext* ctx, int32_t profile, TemplateStoreDesc& store,
                            const std::vector<std::vector<uint8_t>>& probes) {
    std::vector<float> out;
    const auto add = [&out](int32_t returned, const KvrVerifyResult& r) {
        for (float v : {static_cast<float>(returned), static_cast<float>(r.outcome), static_cast<float>(r.finger),
                        r.score, r.threshold, r.otherScore, static_cast<float>(r.samplesCompared)})
            out.push_back(v);
    };
    for (const std::vector<uint8_t>& f : probes) {
        const int32_t size = static_cast<int32_t>(f.size());
        KvrVerifyResult r{};
        r.size = sizeof r;
        if (profile == 1) {
            add(KVR_VerifyWithResult(ctx, f.data(), size, &store, &r), r);
            continue;
        }
        for (int32_t finger = 101; finger <= 103; ++finger)
            add(KVR_VerifyFinger(ctx, f.data(), size, finger, &store, &r), r);
    }
    return out;
}

}  // namespace

// A context keeps its matcher, matching profile and workers between calls;
// each setter must still apply from the next call, as on a new context.
TEST(Threads, AContextKeepsItsMatchersButFollowsEverySetter) {
    KVR_REQUIRE_DATA();
    std::vector<std::vector<uint8_t>> probes;
    std::vector<uint8_t> buffer(KVR_MEMORY_CHUNK_SIZE + (4 << 20));
    TemplateStoreDesc store{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
    SensorContext* ctx = KVR_ContextInit("vq20c");
    KVR_SetAdaptiveMode(ctx, 0, 0);
    for (const kvrtest::FrameEntry& e : kvrtest::framesOfModel("88x88")) {
        if (e.db != "fvc2000-db1" || e.finger > 103) continue;
        std::vector<uint8_t> pixels = kvrtest::readPgm(e.file).pixels;
        if (e.impression <= 3 && e.k <= 1)
            KVR_Enrol(ctx, pixels.data(), static_cast<int32_t>(pixels.size()), e.finger, nullptr, &store);
        else if (e.impression >= 5 && e.k == 0)
            probes.push_back(std::move(pixels));
    }
    ASSERT_FALSE(probes.empty());
    const Setting settings[] = {{0, 0, 1}, {1, 0, 1}, {1, 2, 1}, {1, 2, 2}, {1, 1, 4}, {0, 1, 4}, {1, 0, 1}};
    for (const Setting& s : settings) {
        KVR_SetMatchingProfile(ctx, s.profile);
        KVR_SetSecurityLevel(ctx, s.level);
        KVR_SetWorkerCount(ctx, s.workers);
        SensorContext* fresh = KVR_ContextInit("vq20c");
        KVR_SetAdaptiveMode(fresh, 0, 0);
        KVR_SetMatchingProfile(fresh, s.profile);
        KVR_SetSecurityLevel(fresh, s.level);
        KVR_SetWorkerCount(fresh, s.workers);
        EXPECT_EQ(verdicts(ctx, s.profile, store, probes), verdicts(fresh, s.profile, store, probes))
            << "profile " << s.profile << ", level " << s.level << ", " << s.workers << " workers";
        KVR_ContextDeinit(fresh);
    }
    KVR_ContextDeinit(ctx);
}
