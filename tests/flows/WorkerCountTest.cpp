// KVR_SetWorkerCount: verification on several threads gives what one worker
// gives (verdicts, the finger that wins, every template update and so the
// stored bytes) under either matching profile; counts outside 1 to 64 are
// refused and change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/ApiSupport.h"
#include "flows/FlowSupport.h"

namespace {

using flowtest::MemoryStore;

struct Outcome {
    std::vector<int32_t> verdicts;
    std::vector<uint8_t> stored;
};

// Frames 0 to lastK of the impressions of the fingers.
std::vector<std::vector<uint8_t>> framesOfFingers(const std::string& model, int first, int last, int fromImpression,
                                                  int toImpression, int lastK) {
    std::vector<std::vector<uint8_t>> frames;
    for (int finger = first; finger <= last; ++finger)
        for (const auto& e : flowtest::framesOf(model, "fvc2002-db2", finger, fromImpression, toImpression))
            if (e.k <= lastK) frames.push_back(kvrtest::readPgm(e.file).pixels);
    return frames;
}

// Fingers 101 to 104 enrolled from impressions 1 to 4: the store's bytes.
std::vector<uint8_t> enrolledStore(const char* modelName, const std::string& folder, int32_t profile) {
    auto context = flowtest::makeContext(modelName);
    EXPECT_EQ(KVR_SetMatchingProfile(context.get(), profile), 0);
    MemoryStore store;
    for (int finger = 101; finger <= 104; ++finger)
        for (const auto& t : framesOfFingers(folder, finger, finger, 1, 4, 1))
            KVR_Enrol(context.get(), t.data(), static_cast<int32_t>(t.size()), finger, nullptr, &store.desc);
    return {store.buffer.begin(), store.buffer.begin() + store.desc.usedSize};
}

// Frame 0 of the later impressions of fingers 101 to 106 verified against a copy of the
// store, with template updates on.
// `stride` >= 0: profile 1 verification's aligned shortcut with that stride
// (0: the exact search); below 0, the model's own setting.
Outcome verifyWith(const char* modelName, const std::string& folder, int32_t profile,
                   const std::vector<uint8_t>& enrolled, int32_t workers, int32_t stride) {
    Outcome run;
    auto context = flowtest::makeContext(modelName);
    EXPECT_EQ(KVR_SetMatchingProfile(context.get(), profile), 0);
    if (stride >= 0) kvr::fromHandle(context.get())->consensusAligned.stride = stride;
    EXPECT_EQ(KVR_SetWorkerCount(context.get(), workers), 0);
    MemoryStore store;
    std::copy(enrolled.begin(), enrolled.end(), store.buffer.begin());
    store.desc.usedSize = static_cast<int32_t>(enrolled.size());
    for (const auto& probe : framesOfFingers(folder, 101, 106, 5, 8, 0))
        run.verdicts.push_back(
            KVR_Verify(context.get(), probe.data(), static_cast<int32_t>(probe.size()), &store.desc));
    run.stored.assign(store.buffer.begin(), store.buffer.begin() + store.desc.usedSize);
    return run;
}

TEST(WorkerCount, SeveralWorkersGiveTheResultsAndStoreOfOne) {
    KVR_REQUIRE_DATA();
    // Profile 1's matcher keeps scratch between comparisons, so each worker
    // needs its own; a shared one would mix up the fingers' searches. The
    // aligned shortcut ends comparisons early, and workers take the fingers in
    // another order than one worker does: 160x160's own setting takes it, and
    // 88x88 (exact by default) is run with stride 3 too.
    const struct {
        const char* model;
        const char* folder;
        int32_t profile, stride;
    } cases[] = {{"vq20c", "88x88", 0, -1}, {"vq40c", "160x160", 0, -1}, {"vq20c", "88x88", 1, 0},
                 {"vq40c", "160x160", 1, 0},  {"vq20c", "88x88", 1, 3},     {"vq40c", "160x160", 1, -1}};
    for (const auto& c : cases) {
        const std::string name = std::string(c.model) + " profile " + std::to_string(c.profile) +
                                 (c.stride < 0 ? "" : c.stride > 1 ? " aligned" : " exact");
        const std::vector<uint8_t> enrolled = enrolledStore(c.model, c.folder, c.profile);
        const Outcome one = verifyWith(c.model, c.folder, c.profile, enrolled, 1, c.stride);
        int matched = 0;
        for (int32_t v : one.verdicts) matched += v >= 0;
        ASSERT_GT(matched, 0) << name << ": the run should match some probes and update the store";
        ASSERT_FALSE(one.stored == enrolled) << name << ": no update was saved";
        for (int32_t workers : {2, 4}) {
            const Outcome many = verifyWith(c.model, c.folder, c.profile, enrolled, workers, c.stride);
            EXPECT_EQ(many.verdicts, one.verdicts) << name << " with " << workers << " workers";
            EXPECT_TRUE(many.stored == one.stored) << name << " with " << workers << " workers";
        }
    }
}

TEST(WorkerCount, CountsOutsideTheRangeAreRefused) {
    auto context = flowtest::makeContext("vq20c");
    ASSERT_EQ(KVR_SetWorkerCount(context.get(), 3), 0);
    for (int32_t bad : {0, -1, 65, 1000})
        EXPECT_EQ(KVR_SetWorkerCount(context.get(), bad), KVR_ERR_INVALID_PARAMETER) << bad;
    EXPECT_EQ(kvr::fromHandle(context.get())->workerCount, 3);  // unchanged
    EXPECT_EQ(KVR_SetWorkerCount(context.get(), 1), 0);
    EXPECT_EQ(KVR_SetWorkerCount(context.get(), 64), 0);
    EXPECT_EQ(KVR_SetWorkerCount(nullptr, 2), KVR_ERR_NULL_POINTER);
}

}  // namespace
