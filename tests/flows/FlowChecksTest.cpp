// Argument checks and bad input of KVR_Enrol and KVR_Verify, and the finger
// order of verification.
#include <gtest/gtest.h>

#include <random>

#include "FlowSupport.h"
#include "api/ApiSupport.h"
#include "api/EnrolmentFlow.h"
#include "sensor/SensorContext.h"

namespace {

using flowtest::ContextPtr;
using flowtest::makeContext;

// Runs every row through both calls on a file store that does not exist yet. A row spoils one
// argument and leaves the others usable, so the code returned can be traced to that argument.
// Enrolment and verification have separate expectations because they part in two rows: the memory
// store without room, and the frame one byte short, where verification answers that nothing is
// stored.
TEST(FlowChecks, ArgumentsInOrder) {
    ContextPtr ctx = makeContext("vq20c");
    // 7744 bytes is one 88x88 frame, the size vq20c takes.
    std::vector<uint8_t> frame(7744, 128);
    flowtest::ScratchDir dir;
    const std::string path = dir.file("store.tpl");
    flowtest::FileStore file(path);
    TemplateStoreDesc badKind = file.desc;
    badKind.kind = 2;
    TemplateStoreDesc noPath = file.desc;
    noPath.path = nullptr;
    uint8_t small[100];
    // Empty but with only 100 bytes of capacity, whereas the next one claims 200 used bytes out of
    // 100.
    TemplateStoreDesc tooSmall{KVR_STORE_MEMORY, nullptr, small, 0, 100};
    TemplateStoreDesc inconsistent{KVR_STORE_MEMORY, nullptr, small, 200, 100};

    struct Case {
        const char* what;
        SensorContext* context;
        const uint8_t* capture;
        int32_t size;
        TemplateStoreDesc* store;
        int32_t enrol, verify;
    } cases[] = {
        {"null context", nullptr, frame.data(), 7744, &file.desc, KVR_ERR_NULL_POINTER, KVR_ERR_NULL_POINTER},
        {"null capture", ctx.get(), nullptr, 7744, &file.desc, KVR_ERR_NULL_POINTER, KVR_ERR_NULL_POINTER},
        {"null store", ctx.get(), frame.data(), 7744, nullptr, KVR_ERR_NULL_POINTER, KVR_ERR_NULL_POINTER},
        {"store kind 2", ctx.get(), frame.data(), 7744, &badKind, KVR_ERR_INVALID_PARAMETER, KVR_ERR_INVALID_PARAMETER},
        {"file store without path", ctx.get(), frame.data(), 7744, &noPath, KVR_ERR_NULL_POINTER, KVR_ERR_NULL_POINTER},
        {"used above capacity", ctx.get(), frame.data(), 7744, &inconsistent, KVR_ERR_INVALID_PARAMETER,
         KVR_ERR_INVALID_PARAMETER},
        // The free-room test belongs to enrolment only; verification finds nothing stored.
        {"memory store too small", ctx.get(), frame.data(), 7744, &tooSmall, KVR_ERR_NO_MEMORY, KVR_ERR_NO_TEMPLATE},
        {"size 0", ctx.get(), frame.data(), 0, &file.desc, KVR_ERR_INVALID_PARAMETER, KVR_ERR_INVALID_PARAMETER},
        {"size one short", ctx.get(), frame.data(), 7743, &file.desc, KVR_ERR_INVALID_PARAMETER, KVR_ERR_NO_TEMPLATE},
    };
    for (const Case& c : cases) {
        // Enrolment goes first on the shared path. If a row were wrongly accepted, the file it
        // wrote would also upset the later rows that expect no template.
        EXPECT_EQ(KVR_Enrol(c.context, c.capture, c.size, 1, nullptr, c.store), c.enrol) << c.what;
        EXPECT_EQ(KVR_Verify(c.context, c.capture, c.size, c.store), c.verify) << c.what;
    }
    EXPECT_FALSE(flowtest::fileExists(path));  // nothing was written by any refused call
}

// Uniform frames give nothing to enrol, so enrolment must refuse them before it creates the file.
// Verification then answers that there is no template rather than no match, since the store is
// still missing.
TEST(FlowChecks, FramesWithoutKeypoints) {
    ContextPtr ctx = makeContext("vq20c");
    flowtest::ScratchDir dir;
    const std::string path = dir.file("store.tpl");
    flowtest::FileStore store(path);
    std::vector<uint8_t> white(7744, 255), black(7744, 0), grey(7744, 128);
    for (const auto* frame : {&white, &black, &grey}) {
        EXPECT_EQ(KVR_Enrol(ctx.get(), frame->data(), 7744, 3, nullptr, &store.desc), KVR_ERR_NO_DATA);
        EXPECT_FALSE(flowtest::fileExists(path));
        EXPECT_EQ(KVR_Verify(ctx.get(), frame->data(), 7744, &store.desc), KVR_ERR_NO_TEMPLATE);
    }
}

TEST(FlowChecks, NoiseAndStripesNeverCrash) {
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (const char* model : {"vq20c", "vq40c", "vq60c"}) {
        ContextPtr ctx = makeContext(model);
        const int32_t size = kvr::fromHandle(ctx.get())->frameSize();
        const int32_t width = kvr::fromHandle(ctx.get())->frameWidth();
        flowtest::MemoryStore memory;
        std::vector<uint8_t> noise(size), stripes(size);
        for (auto& v : noise) v = static_cast<uint8_t>(rng());
        // Vertical stripes three pixels wide: columns 0-2 are 220, columns 3-5 are 40, then the
        // pattern repeats.
        for (int32_t i = 0; i < size; ++i) stripes[i] = ((i % width) / 3) % 2 ? 40 : 220;
        for (const auto* frame : {&noise, &stripes}) {
            const int32_t e = KVR_Enrol(ctx.get(), frame->data(), size, 5, nullptr, &memory.desc);
            EXPECT_TRUE(e >= 0 || e == KVR_ERR_NO_DATA) << model << " " << e;
            const int32_t v = KVR_Verify(ctx.get(), frame->data(), size, &memory.desc);
            // Both frames share one store and one identifier, so 5 is the only finger that can be
            // answered. No template is allowed too, for when enrolment found no keypoints and
            // stored nothing.
            EXPECT_TRUE(v == 5 || v == KVR_ERR_NO_MATCH || v == KVR_ERR_NO_TEMPLATE) << model << " " << v;
        }
    }
}

TEST(FlowChecks, DamagedStoreIsReportedAndKept) {
    ContextPtr ctx = makeContext("vq20c");
    KVR_SetBackupTemplatePolicy(ctx.get(), 0);
    flowtest::MemoryStore memory;
    std::mt19937 rng(3);
    for (int i = 0; i < 300; ++i) memory.buffer[i] = static_cast<uint8_t>(rng());
    // Declares the random bytes as stored content; with a used size of 0 the store would count as
    // empty instead of damaged.
    memory.desc.usedSize = 300;
    const std::vector<uint8_t> before(memory.buffer.begin(), memory.buffer.begin() + 300);
    std::vector<uint8_t> noise(7744);
    for (auto& v : noise) v = static_cast<uint8_t>(rng());
    const int32_t e = KVR_Enrol(ctx.get(), noise.data(), 7744, 1, nullptr, &memory.desc);
    // Either code will do, since the noise may yield no usable keypoints. Verification below is
    // held to the one code for a damaged store.
    EXPECT_TRUE(e == KVR_ERR_BAD_TEMPLATE || e == KVR_ERR_NO_DATA) << e;
    EXPECT_EQ(KVR_Verify(ctx.get(), noise.data(), 7744, &memory.desc), KVR_ERR_BAD_TEMPLATE);
    // Neither call may clear or rewrite the store, so both the used size and the bytes must be as
    // before.
    EXPECT_EQ(memory.desc.usedSize, 300);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), memory.buffer.begin()));
}

// Fingers are ordered by falling verify count, then by falling id, and finger 0 then changes
// places with whichever came first. In the first row the sort gives 3, 2, 1, 0 and the swap 0, 2,
// 1, 3; moving 0 forward by shifting the rest would give 0, 3, 2, 1. In the third row finger 2 has
// no count and ranks as 0, behind 1 with two and 3 with one.
TEST(FingerOrder, CountsThenDescendingWithFingerZeroFirst) {
    struct Case {
        std::vector<int32_t> fingers;
        std::map<int32_t, int32_t> counts;
        std::vector<int32_t> expected;
    } cases[] = {
        {{0, 1, 2, 3}, {}, {0, 2, 1, 3}},
        {{1, 2, 3}, {}, {3, 2, 1}},
        {{1, 2, 3}, {{1, 2}, {3, 1}}, {1, 3, 2}},
        {{0, 4, 9}, {{9, 5}}, {0, 4, 9}},  // 9, 4, 0 with 0 swapped to the front
        {{5}, {}, {5}},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = makeContext("vq20c");
        kvr::fromHandle(ctx.get())->verifyCounts = c.counts;
        // Ordering works in place, so it gets a copy of the row's list.
        std::vector<int32_t> fingers = c.fingers;
        kvr::orderFingersForVerification(*kvr::fromHandle(ctx.get()), fingers);
        EXPECT_EQ(fingers, c.expected);
    }
}

}  // namespace
