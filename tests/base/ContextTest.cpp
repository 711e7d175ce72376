// Model registry, context defaults and the three settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "api/ApiSupport.h"
#include "kvr.h"
#include "sensor/SensorModels.h"
#include "sensor/SensorRegistry.h"

namespace {

// Creates contexts by model name through the C interface and checks the fields behind the handle.
// The init helper wraps the raw handle in a ContextPtr, whose deleter passes it to
// KVR_ContextDeinit even when an ASSERT leaves the test early. fromHandle then gives the C++
// object, so a test can change a setting through the interface and read the field it lands in. The
// store-record test needs no context and calls checkStoreRecord on hand-made descriptors.
struct ContextDeleter {
    void operator()(SensorContext* c) const { KVR_ContextDeinit(c); }
};
using ContextPtr = std::unique_ptr<SensorContext, ContextDeleter>;

// A refused name gives an empty pointer; unique_ptr does not call its deleter on null, so callers
// can simply compare the result with nullptr.
ContextPtr init(const char* name) { return ContextPtr(KVR_ContextInit(name)); }

TEST(Registry, HoldsTheThreeModelsInKeyOrder) {
    std::vector<std::string> keys;
    for (const auto& [key, creator] : kvr::sensorRegistry()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"VQ20CSensor", "VQ40CSensor", "VQ60CSensor"}));
}

// Case is ignored, but the name must otherwise match: the registry key VQ20CSensor is itself
// refused as a model name, and a leading or trailing space is not trimmed.
TEST(Registry, ModelNamesInAnyLetterCase) {
    struct Case {
        const char* name;
        int32_t frameSize;  // 0: no context
    } cases[] = {
        {"vq20c", 7744},   {"VQ20C", 7744},  {"Vq20C", 7744},       {"vq40c", 25600},
        {"VQ60C", 16896},  {"vq60c", 16896}, {"vq20csensor", 0},    {"VQ20CSensor", 0},
        {"", 0},           {"vq30c", 0},     {" vq20c", 0},         {"vq20c ", 0},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = init(c.name);
        if (c.frameSize == 0) {
            EXPECT_EQ(ctx, nullptr) << c.name;
        } else {
            // This has to be an ASSERT, because the next line dereferences the context.
            ASSERT_NE(ctx, nullptr) << c.name;
            EXPECT_EQ(kvr::fromHandle(ctx.get())->frameSize(), c.frameSize) << c.name;
        }
    }
    EXPECT_EQ(KVR_ContextInit(nullptr), nullptr);
    KVR_ContextDeinit(nullptr);  // ignored
}

TEST(Registry, ModelGeometry) {
    struct Case {
        const char* name;
        // The reported name is checked separately from the lookup name because the two can differ
        // in case: vq60c reports VQ60C.
        const char* modelName;
        int32_t width, height;
    } cases[] = {{"vq20c", "vq20c", 88, 88}, {"vq40c", "vq40c", 160, 160}, {"vq60c", "VQ60C", 96, 176}};
    for (const Case& c : cases) {
        ContextPtr ctx = init(c.name);
        ASSERT_NE(ctx, nullptr);
        kvr::SensorContext* sc = kvr::fromHandle(ctx.get());
        EXPECT_STREQ(sc->modelName(), c.modelName);
        EXPECT_EQ(sc->frameWidth(), c.width);
        EXPECT_EQ(sc->frameHeight(), c.height);
        EXPECT_EQ(sc->frameSize(), c.width * c.height);
        EXPECT_EQ(sc->reservedStatus(), 0);
        EXPECT_EQ(sc->frameCount(), 0);
    }
}

TEST(Context, DefaultsOfANewContext) {
    ContextPtr ctx = init("vq20c");
    const kvr::SensorContext& c = *kvr::fromHandle(ctx.get());
    EXPECT_EQ(c.coverageReference, -1);
    EXPECT_EQ(c.securityLevel, 0);
    EXPECT_EQ(c.backupTemplatePolicy, 3);
    EXPECT_FALSE(c.conditionFrames);
    EXPECT_EQ(c.adaptiveEnrol, 1);
    EXPECT_EQ(c.adaptiveVerify, 1);
    EXPECT_EQ(c.detectorKind, 0);
    EXPECT_EQ(c.peakThreshold, 0.01);
    EXPECT_EQ(c.edgeThreshold, 22.0);
    EXPECT_EQ(c.levelsPerOctave, 2);
    EXPECT_EQ(c.firstOctave, 0);
    EXPECT_EQ(c.lastOctave, 0);
    EXPECT_EQ(c.suppressionTolerance, 0.5);
    EXPECT_EQ(c.patchRadius, 20);
    EXPECT_TRUE(c.warpPatches);
    EXPECT_EQ(c.patchExtent, 4.0);
    EXPECT_EQ(c.patchSmoothing, 0.1);
    EXPECT_EQ(c.ratioThreshold, 0.75f);
    EXPECT_EQ(c.minGroupSize, 5);
    EXPECT_EQ(c.neighbourhoodSize, 24);
    EXPECT_EQ(c.acceptScore, 0.3f);
    EXPECT_EQ(c.mergeScore, 0.6f);
    EXPECT_EQ(c.mergeRadius, 8);
    EXPECT_EQ(c.maxSampleKeypoints, 2000);
    // The limit is held as a natural logarithm, about 0.223 for the ratio 1.25.
    EXPECT_EQ(c.maxLogScaleDiff, std::log(1.25));
    EXPECT_EQ(c.reprojTolerance, 7);
    EXPECT_EQ(c.neighbourRadius, 6.0f);
    EXPECT_EQ(c.intensityClasses, 6);
    EXPECT_EQ(c.neighbourCount, 4);
    EXPECT_EQ(c.brightLimit, 240);
    EXPECT_EQ(c.darkLimit, 0);
    EXPECT_EQ(c.maxOutOfRange, 50);
    EXPECT_TRUE(c.verifyCounts.empty());
}

TEST(Context, TwoContextsShareNoState) {
    ContextPtr a = init("vq20c"), b = init("vq20c");
    kvr::fromHandle(a.get())->verifyCounts[7] = 3;
    // Level 2 moves edgeThreshold to 8.0 in the first context, so finding 22.0 in the second shows
    // that it kept its own default.
    ASSERT_EQ(KVR_SetSecurityLevel(a.get(), 2), 0);
    EXPECT_TRUE(kvr::fromHandle(b.get())->verifyCounts.empty());
    EXPECT_EQ(kvr::fromHandle(b.get())->edgeThreshold, 22.0);
}

TEST(Settings, SecurityLevels) {
    ContextPtr ctx = init("vq40c");
    kvr::SensorContext& c = *kvr::fromHandle(ctx.get());
    // The rows run in order on one context, and each builds on the state left by the row before.
    // The two refused levels therefore expect the values of level 2 again, and the last row shows
    // that level 0 undoes everything the earlier levels changed.
    struct Case {
        int32_t level;
        int32_t result;
        double edge;
        float accept;
        int32_t reproj;
        int32_t stored;
    } cases[] = {
        {1, 0, 12.0, 0.6f, 6, 1},
        {2, 0, 8.0, 0.6f, 6, 2},
        {3, KVR_ERR_INVALID_PARAMETER, 8.0, 0.6f, 6, 2},   // unchanged
        {-1, KVR_ERR_INVALID_PARAMETER, 8.0, 0.6f, 6, 2},  // negative compared unsigned
        {0, 0, 22.0, 0.3f, 7, 0},                          // back to the defaults exactly
    };
    for (const Case& k : cases) {
        EXPECT_EQ(KVR_SetSecurityLevel(ctx.get(), k.level), k.result) << k.level;
        EXPECT_EQ(c.edgeThreshold, k.edge) << k.level;
        EXPECT_EQ(c.acceptScore, k.accept) << k.level;
        EXPECT_EQ(c.reprojTolerance, k.reproj) << k.level;
        EXPECT_EQ(c.securityLevel, k.stored) << k.level;
    }
}

TEST(Settings, AdaptiveModeAndBackupPolicy) {
    ContextPtr ctx = init("vq20c");
    kvr::SensorContext& c = *kvr::fromHandle(ctx.get());
    // The second argument selects the field and the third is the value: 5, like other non-zero
    // selectors, writes adaptiveEnrol and leaves adaptiveVerify at 1, while 0 writes
    // adaptiveVerify.
    EXPECT_EQ(KVR_SetAdaptiveMode(ctx.get(), 5, 0), 0);
    EXPECT_EQ(c.adaptiveEnrol, 0);
    EXPECT_EQ(c.adaptiveVerify, 1);
    EXPECT_EQ(KVR_SetAdaptiveMode(ctx.get(), 0, 42), 0);
    EXPECT_EQ(c.adaptiveVerify, 42);  // stored unchanged, any non-zero is on
    // Unlike the security level, the policy has no range check: 7 and -5 are both accepted and
    // stored as given.
    EXPECT_EQ(KVR_SetBackupTemplatePolicy(ctx.get(), 7), 0);
    EXPECT_EQ(c.backupTemplatePolicy, 7);
    EXPECT_EQ(KVR_SetBackupTemplatePolicy(ctx.get(), -5), 0);
    EXPECT_EQ(c.backupTemplatePolicy, -5);
}

TEST(Api, NullContextAndConstants) {
    EXPECT_STREQ(KVR_Version(), "1.2.1");
    EXPECT_EQ(KVR_GetMemoryChunkSize(nullptr), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_SetSecurityLevel(nullptr, 0), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_SetAdaptiveMode(nullptr, 0, 0), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_SetBackupTemplatePolicy(nullptr, 0), KVR_ERR_NULL_POINTER);
    // There is no return value to compare; the check is that the call comes back with a null
    // context.
    KVR_CancelEnrollment(nullptr, 1, 2);
    ContextPtr ctx = init("vq20c");
    EXPECT_EQ(KVR_GetMemoryChunkSize(ctx.get()), 30600000);
}

TEST(Api, CancelEnrollmentChangesNothing) {
    ContextPtr ctx = init("vq20c");
    kvr::SensorContext& c = *kvr::fromHandle(ctx.get());
    c.verifyCounts[1] = 2;
    // The odd arguments produce no error, since the function returns nothing. The entry added
    // above must survive, and the two settings must still hold their defaults.
    KVR_CancelEnrollment(ctx.get(), -1, 99);
    EXPECT_EQ(c.verifyCounts.size(), 1u);
    EXPECT_EQ(c.adaptiveEnrol, 1);
    EXPECT_EQ(c.securityLevel, 0);
}

// Some rows break two rules at once, so the code returned shows which check comes first. Used 200
// of capacity 100 while enrolling gives the parameter error, not the memory error, and a null
// buffer with too little room gives the memory error, not the null-pointer error.
TEST(StoreRecord, ChecksInOrder) {
    // Serves only as a non-null buffer address; the capacities in the table are far larger than
    // this one byte.
    uint8_t byte = 0;
    struct Case {
        const char* what;
        // The values are the kind (1 memory, 0 file), path, buffer, used size and capacity. A file
        // store is judged by its path alone: sizes of -5 still pass.
        TemplateStoreDesc store;
        // Enrolling into memory needs 30600000 free bytes, the figure KVR_GetMemoryChunkSize
        // reports. With that capacity, 1 used byte leaves 30599999 and is refused, while 0 used is
        // just enough.
        bool enrolling;
        int32_t expected;
    } cases[] = {
        {"memory, used above capacity", {1, nullptr, &byte, 200, 100}, false, KVR_ERR_INVALID_PARAMETER},
        {"memory, used above capacity, enrolling", {1, nullptr, &byte, 200, 100}, true, KVR_ERR_INVALID_PARAMETER},
        {"memory, negative capacity", {1, nullptr, &byte, 0, -1}, false, KVR_ERR_INVALID_PARAMETER},
        {"memory, negative used", {1, nullptr, &byte, -1, 10}, false, KVR_ERR_INVALID_PARAMETER},
        {"memory, null buffer", {1, nullptr, nullptr, 0, 10}, false, KVR_ERR_NULL_POINTER},
        {"memory, too little room to enrol", {1, nullptr, &byte, 1, 30600000}, true, KVR_ERR_NO_MEMORY},
        {"memory, room test before buffer test", {1, nullptr, nullptr, 0, 100}, true, KVR_ERR_NO_MEMORY},
        {"memory, exactly the chunk free", {1, nullptr, &byte, 0, 30600000}, true, 0},
        {"memory, small but not enrolling", {1, nullptr, &byte, 0, 10}, false, 0},
        {"file, null path", {0, nullptr, nullptr, 0, 0}, false, KVR_ERR_NULL_POINTER},
        {"file, path", {0, "x.tpl", nullptr, -5, -5}, true, 0},
        {"kind 2", {2, "x.tpl", &byte, 0, 0}, false, KVR_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) EXPECT_EQ(kvr::checkStoreRecord(c.store, c.enrolling), c.expected) << c.what;
}

}  // namespace
