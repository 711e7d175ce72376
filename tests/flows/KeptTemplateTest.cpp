// Verification keeps the opened template between calls; these tests change
// the store between two calls in the ways a host or another process can (file
// rewritten, memory buffer edited in place at the same size, another finger
// enrolled elsewhere, a store key set) and expect the change to be seen:
// damage is reported, new content and settings are used.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "flows/FlowSupport.h"

namespace {

using flowtest::FileStore;
using flowtest::MemoryStore;

// Frame pixels of one 88x88 touch.
std::vector<uint8_t> touch(int finger, int impression, int k = 0) {
    for (const auto& e : flowtest::framesOf("88x88", "fvc2002-db2", finger, impression, impression))
        if (e.k == k) return kvrtest::readPgm(e.file).pixels;
    return {};
}

// Enrols impressions 1 to 4 (frames 0 and 1) of each finger.
void enrol(SensorContext* context, TemplateStoreDesc& store, std::initializer_list<int> fingers) {
    for (int finger : fingers)
        for (int impression = 1; impression <= 4; ++impression)
            for (int k = 0; k <= 1; ++k) {
                const std::vector<uint8_t> t = touch(finger, impression, k);
                ASSERT_FALSE(t.empty());
                ASSERT_GE(KVR_Enrol(context, t.data(), static_cast<int32_t>(t.size()), finger, nullptr, &store), 0);
            }
}

// A genuine probe of finger 102 that the enrolled store accepts.
constexpr int kProbeFinger = 102;
constexpr int kProbeImpression = 6;

TEST(KeptTemplate, EditedMemoryBufferIsReopenedAndItsDamageReported) {
    KVR_REQUIRE_DATA();
    auto context = flowtest::makeContext("vq20c");
    KVR_SetAdaptiveMode(context.get(), 0, 0);
    MemoryStore store;
    enrol(context.get(), store.desc, {101, 102});
    const std::vector<uint8_t> probe = touch(kProbeFinger, kProbeImpression);
    const int32_t size = static_cast<int32_t>(probe.size());
    ASSERT_EQ(KVR_Verify(context.get(), probe.data(), size, &store.desc), kProbeFinger);
    ASSERT_EQ(KVR_Verify(context.get(), probe.data(), size, &store.desc), kProbeFinger);  // served kept

    // One byte in the middle of the stored data, same size.
    const size_t middle = static_cast<size_t>(store.desc.usedSize) / 2;
    store.buffer[middle] ^= 0x5a;
    EXPECT_EQ(KVR_Verify(context.get(), probe.data(), size, &store.desc), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(KVR_Verify(context.get(), probe.data(), size, &store.desc), KVR_ERR_BAD_TEMPLATE);
    store.buffer[middle] ^= 0x5a;  // mended: served again
    EXPECT_EQ(KVR_Verify(context.get(), probe.data(), size, &store.desc), kProbeFinger);
}

TEST(KeptTemplate, RewrittenFileIsReopenedAndItsDamageReported) {
    KVR_REQUIRE_DATA();
    flowtest::ScratchDir dir;
    FileStore store(dir.file("store.bin"));
    auto context = flowtest::makeContext("vq20c");
    // No backup to fall back on: the damage of the main file shows.
    KVR_SetBackupTemplatePolicy(context.get(), 0);
    KVR_SetAdaptiveMode(context.get(), 0, 0);
    enrol(context.get(), store.desc, {101, 102});
    const std::vector<uint8_t> probe = touch(kProbeFinger, kProbeImpression);
    const int32_t size = static_cast<int32_t>(probe.size());
    ASSERT_EQ(KVR_Verify(context.get(), probe.data(), size, &store.desc), kProbeFinger);

    std::vector<uint8_t> bytes = flowtest::readFile(store.path);
    ASSERT_FALSE(bytes.empty());
    bytes[bytes.size() / 2] ^= 0x5a;
    std::FILE* f = std::fopen(store.path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    EXPECT_EQ(KVR_Verify(context.get(), probe.data(), size, &store.desc), KVR_ERR_BAD_TEMPLATE);
}

TEST(KeptTemplate, StoreKeySetBetweenCallsIsApplied) {
    KVR_REQUIRE_DATA();
    auto context = flowtest::makeContext("vq20c");
    KVR_SetAdaptiveMode(context.get(), 0, 0);
    MemoryStore store;
    enrol(context.get(), store.desc, {101, 102});
    const std::vector<uint8_t> probe = touch(kProbeFinger, kProbeImpression);
    const int32_t size = static_cast<int32_t>(probe.size());
    ASSERT_EQ(KVR_Verify(context.get(), probe.data(), size, &store.desc), kProbeFinger);
    // A key that refuses unauthenticated stores: the kept template of the
    // same, unchanged bytes must not be served any more.
    const std::vector<uint8_t> key(32, 0x42);
    ASSERT_EQ(KVR_SetStoreKey(context.get(), key.data(), 32, 0), 0);
    EXPECT_EQ(KVR_Verify(context.get(), probe.data(), size, &store.desc), KVR_ERR_BAD_TEMPLATE);
    ASSERT_EQ(KVR_SetStoreKey(context.get(), nullptr, 0, 0), 0);
    EXPECT_EQ(KVR_Verify(context.get(), probe.data(), size, &store.desc), kProbeFinger);
}

TEST(KeptTemplate, FingerEnrolledByAnotherContextIsSeen) {
    KVR_REQUIRE_DATA();
    auto verifier = flowtest::makeContext("vq20c");
    auto enroller = flowtest::makeContext("vq20c");
    KVR_SetAdaptiveMode(verifier.get(), 0, 0);
    MemoryStore store;
    enrol(enroller.get(), store.desc, {101});
    const std::vector<uint8_t> probe = touch(kProbeFinger, kProbeImpression);
    const int32_t size = static_cast<int32_t>(probe.size());
    ASSERT_EQ(KVR_Verify(verifier.get(), probe.data(), size, &store.desc), KVR_ERR_NO_MATCH);
    enrol(enroller.get(), store.desc, {102});
    EXPECT_EQ(KVR_Verify(verifier.get(), probe.data(), size, &store.desc), kProbeFinger);
}

}  // namespace
