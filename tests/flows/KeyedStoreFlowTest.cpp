// Enrolment and verification through the C interface on stores under a host
// key, on frames cut from the real prints.
#include <gtest/gtest.h>

#include <array>

#include "FlowSupport.h"

namespace {

using flowtest::enrolFrame;
using flowtest::verifyFrame;
using flowtest::usedBytes;
using flowtest::ContextPtr;
using flowtest::makeContext;
using kvrtest::FrameEntry;

// Key bytes count up from first * 13, so 1 gives 13 to 44 and 2 gives 26 to 57: different keys,
// yet repeatable ones.
std::array<uint8_t, 32> hostKey(uint8_t first) {
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first * 13 + i);
    return key;
}

ContextPtr keyedContext(const char* model, uint8_t keyFirst) {
    ContextPtr ctx = makeContext(model);
    const std::array<uint8_t, 32> key = hostKey(keyFirst);
    // EXPECT, since ASSERT can't be used in a function that returns a value.
    EXPECT_EQ(KVR_SetStoreKey(ctx.get(), key.data(), 32, 0), 0);
    return ctx;
}

// Two contexts with equal keys run the same frames, one on a file and one on memory, and must
// agree call by call.
TEST(KeyedStoreFlow, EnrolAndVerifyUnderAKeyFileAndMemoryAlike) {
    KVR_REQUIRE_DATA();
    ContextPtr fileCtx = keyedContext("vq40c", 1), memCtx = keyedContext("vq40c", 1);
    flowtest::ScratchDir dir;
    // The keyed subfolder doesn't exist yet, so the first enrolment also has to create it.
    flowtest::FileStore file(dir.file("keyed/store.tpl"));
    flowtest::MemoryStore memory;
    for (const FrameEntry& f : flowtest::framesOf("160x160", "fvc2002-db2", 103, 1, 4)) {
        const int32_t a = enrolFrame(fileCtx.get(), f, 9, file.desc);
        EXPECT_GT(a, 0) << f.file;
        EXPECT_EQ(a, enrolFrame(memCtx.get(), f, 9, memory.desc)) << f.file;
    }
    // Only sizes are compared, as each save uses a fresh seed and the bytes differ.
    EXPECT_EQ(static_cast<size_t>(memory.desc.usedSize), flowtest::readFile(file.path).size());
    int matched = 0;
    for (const FrameEntry& f : flowtest::framesOf("160x160", "fvc2002-db2", 103, 5, 8)) {
        const int32_t a = verifyFrame(fileCtx.get(), f, file.desc);
        EXPECT_EQ(a, verifyFrame(memCtx.get(), f, memory.desc)) << f.file;
        // Finger 103 was enrolled as 9, so 9 is the match. Single refusals are tolerated if both
        // stores give them.
        matched += a == 9;
    }
    EXPECT_GT(matched, 0);
}

TEST(KeyedStoreFlow, WrongKeyNoKeyAndAnotherModelChangeNothing) {
    KVR_REQUIRE_DATA();
    ContextPtr owner = keyedContext("vq20c", 1);
    flowtest::MemoryStore memory;
    const std::vector<FrameEntry> frames = flowtest::framesOf("88x88", "fvc2000-db2", 105, 1, 4);
    // Three frames build the store; frames[3] is kept back as the touch for the refused calls.
    for (size_t i = 0; i < 3; ++i) ASSERT_GT(enrolFrame(owner.get(), frames[i], 9, memory.desc), 0);
    const std::vector<uint8_t> stored = usedBytes(memory);

    ContextPtr wrongKey = keyedContext("vq20c", 2);
    ContextPtr noKey = makeContext("vq20c");
    for (SensorContext* ctx : {wrongKey.get(), noKey.get()}) {
        EXPECT_EQ(verifyFrame(ctx, frames[3], memory.desc), KVR_ERR_BAD_TEMPLATE);
        // Enrolling must fail too: starting a new template over one it can't open would destroy
        // the owner's data.
        EXPECT_EQ(enrolFrame(ctx, frames[3], 9, memory.desc), KVR_ERR_BAD_TEMPLATE);
        EXPECT_EQ(usedBytes(memory), stored);
    }
    // A 160x160 touch is refused by a store enrolled from 88x88 frames
    // instead of being merged into it.
    ContextPtr large = keyedContext("vq40c", 1);
    const FrameEntry touch = flowtest::framesOf("160x160", "fvc2002-db2", 101, 1, 1).at(0);
    EXPECT_EQ(verifyFrame(large.get(), touch, memory.desc), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(enrolFrame(large.get(), touch, 9, memory.desc), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(usedBytes(memory), stored);
    // The three enrolments all went to id 9, so they count as one.
    EXPECT_EQ(KVR_GetTemplateCount(owner.get(), &memory.desc), 1) << "the owner still reads it";
}

}  // namespace
