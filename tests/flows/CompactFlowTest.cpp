// Compact stores through the C interface on frames of the real prints: file
// and memory stores alike, with and without a store key; the rewrite of a
// full store; refusal under profile 0; the room a memory store needs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "FlowSupport.h"

namespace {

using flowtest::ContextPtr;
using flowtest::enrolFrame;
using flowtest::usedBytes;
using flowtest::verifyFrame;
using kvrtest::FrameEntry;

// Reads four bytes, the lowest first. Input that is too short gives 0, so an empty or cut store
// shows up as a wrong version and not as a read past the end.
uint32_t word(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes.size() < at + 4 ? 0 : uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                                           uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
}
// The three version words of stored bytes as major * 1000000 + minor * 1000 + patch.
uint32_t version(const std::vector<uint8_t>& bytes) {
    // The words 3, 2, 0 give 3002000 and 3, 3, 0 give 3003000. The first four bytes of the store
    // take no part.
    return word(bytes, 4) * 1000000 + word(bytes, 8) * 1000 + word(bytes, 12);
}

ContextPtr context(const char* model, int32_t form, bool keyed, int32_t profile = 1) {
    ContextPtr ctx = flowtest::makeContext(model);
    EXPECT_EQ(KVR_SetMatchingProfile(ctx.get(), profile), 0);
    EXPECT_EQ(KVR_SetTemplateForm(ctx.get(), form), 0);
    if (keyed) {
        // Every keyed context gets the same key. The full-form context in the first test depends
        // on that, as it opens a store another context wrote.
        std::array<uint8_t, 32> key{};
        key.fill(0x5a);
        EXPECT_EQ(KVR_SetStoreKey(ctx.get(), key.data(), 32, 0), 0);
    }
    return ctx;
}

TEST(CompactFlow, FileAndMemoryStoresAgreeWithAndWithoutAKey) {
    KVR_REQUIRE_DATA();
    const std::vector<FrameEntry> enrol = flowtest::framesOf("88x88", "fvc2002-db2", 103, 1, 4);
    const std::vector<FrameEntry> probes = flowtest::framesOf("88x88", "fvc2002-db2", 103, 5, 8);
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "with a store key" : "without a store key");
        // Each store has its own context, so equal answers cannot come from state shared between
        // the two.
        ContextPtr fileCtx = context("vq20c", KVR_TEMPLATE_COMPACT, keyed);
        ContextPtr memCtx = context("vq20c", KVR_TEMPLATE_COMPACT, keyed);
        flowtest::ScratchDir dir;
        flowtest::FileStore file(dir.file("compact.tpl"));
        flowtest::MemoryStore memory(1 << 20);  // far below the original rule's 30,600,000
        for (const FrameEntry& f : enrol) {
            // The return value must be positive and the same for both stores after every single
            // frame, so a divergence is reported at the frame where it starts.
            const int32_t a = enrolFrame(fileCtx.get(), f, 4, file.desc);
            EXPECT_GT(a, 0) << f.file;
            EXPECT_EQ(a, enrolFrame(memCtx.get(), f, 4, memory.desc)) << f.file;
        }
        const std::vector<uint8_t> stored = flowtest::readFile(file.path);
        EXPECT_EQ(version(stored), keyed ? 3003000u : 3002000u);
        EXPECT_EQ(stored.size(), static_cast<size_t>(memory.desc.usedSize));
        EXPECT_LT(stored.size(), 40000u);
        int matched = 0;
        for (const FrameEntry& f : probes) {
            const int32_t a = verifyFrame(fileCtx.get(), f, file.desc);
            EXPECT_EQ(a, verifyFrame(memCtx.get(), f, memory.desc)) << f.file;
            matched += a == 4;
        }
        // Two stores that refuse every probe would also agree, so at least one probe has to be
        // recognised as finger 4.
        EXPECT_GT(matched, 0);
        // Updates and a context of the full form keep the store compact.
        ContextPtr full = context("vq20c", KVR_TEMPLATE_FULL, keyed);
        // The answers do not matter here. The calls are made for the updates they may write, after
        // which the version must still be the compact one.
        for (const FrameEntry& f : probes) verifyFrame(full.get(), f, file.desc);
        EXPECT_EQ(version(flowtest::readFile(file.path)), keyed ? 3003000u : 3002000u);
        EXPECT_EQ(KVR_GetTemplateCount(full.get(), &file.desc), 1);
    }
}

// A full store of three fingers, its backup beside it.
struct FullStore {
    // Declared before the file because members are initialised in this order and the file's path
    // comes from the folder.
    flowtest::ScratchDir dir;
    flowtest::FileStore file{dir.file("store.tpl")};
    std::vector<FrameEntry> probes;
    // Touches 1 to 4 of each finger are enrolled and 5 to 8 kept as probes, so no probe is a touch
    // the store was built from. The context ends with the constructor; the tests open the store
    // with their own.
    FullStore() {
        ContextPtr ctx = context("vq20c", KVR_TEMPLATE_FULL, false);
        for (int finger = 101; finger <= 103; ++finger) {
            for (const FrameEntry& f : flowtest::framesOf("88x88", "fvc2000-db1", finger, 1, 4))
                enrolFrame(ctx.get(), f, finger, file.desc);
            for (const FrameEntry& f : flowtest::framesOf("88x88", "fvc2000-db1", finger, 5, 8)) probes.push_back(f);
        }
    }
    // The answers to every probe, without updates.
    std::vector<int32_t> answers(SensorContext* ctx) {
        // With updates off every probe meets the same store, so two rounds of answers can differ
        // only through what happened to the store in between.
        KVR_SetAdaptiveMode(ctx, 1, 0);
        std::vector<int32_t> out;
        for (const FrameEntry& f : probes) out.push_back(verifyFrame(ctx, f, file.desc));
        return out;
    }
};

TEST(CompactFlow, ConversionKeepsEveryFingerAndVerifiesTheSameTouches) {
    KVR_REQUIRE_DATA();
    FullStore full;
    ContextPtr ctx = context("vq20c", KVR_TEMPLATE_FULL, false);
    // Both the answers and the size must be taken before the conversion, which replaces the store
    // in place.
    const std::vector<int32_t> before = full.answers(ctx.get());
    const size_t fullSize = flowtest::readFile(full.file.path).size();

    ASSERT_EQ(KVR_CompactStore(ctx.get(), &full.file.desc), 0);
    const std::vector<uint8_t> main = flowtest::readFile(full.file.path);
    EXPECT_EQ(version(main), 3002000u);
    EXPECT_EQ(version(flowtest::readFile(full.file.path + ".bak")), 3002000u);  // rewritten with it
    // The compact store must take less than a fifth of the full one.
    EXPECT_LT(main.size() * 5, fullSize);
    // There is room for eight ids though three are expected, so a surplus finger would show in the
    // returned count.
    std::array<int32_t, 8> ids{};
    ASSERT_EQ(KVR_GetEnrolledFingerList(ctx.get(), &full.file.desc, ids.data(), 8), 3);
    EXPECT_EQ((std::array<int32_t, 3>{ids[0], ids[1], ids[2]}), (std::array<int32_t, 3>{101, 102, 103}));
    // A second conversion leaves the compact store as it is.
    ASSERT_EQ(KVR_CompactStore(ctx.get(), &full.file.desc), 0);
    EXPECT_EQ(flowtest::readFile(full.file.path), main);

    // The stated tolerance: at most one touch in ten answers otherwise, and
    // none accepts another finger.
    const std::vector<int32_t> after = full.answers(ctx.get());
    size_t differ = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        differ += before[i] != after[i];
        // Negative answers are refusals or errors and count only as differences. An answer from 0
        // up is a finger id and must be the probe's own.
        if (after[i] >= 0) {
            EXPECT_EQ(after[i], full.probes[i].finger) << full.probes[i].file;
        }
    }
    // With 48 touches four may differ (40 <= 48), but a fifth fails the test (50 > 48).
    EXPECT_LE(differ * 10, before.size()) << differ << " of " << before.size() << " touches answer otherwise";
}

TEST(CompactFlow, ProfileZeroIsRefusedAndNothingChanges) {
    KVR_REQUIRE_DATA();
    FullStore full;
    ContextPtr accurate = context("vq20c", KVR_TEMPLATE_FULL, false);
    // The store must be compact before the profile 0 calls, since that form is what they are
    // refused for. The copies of both files are taken after this step.
    ASSERT_EQ(KVR_CompactStore(accurate.get(), &full.file.desc), 0);
    const std::vector<uint8_t> main = flowtest::readFile(full.file.path);
    const std::vector<uint8_t> backup = flowtest::readFile(full.file.path + ".bak");

    // Only the profile differs from the context above, so the refusals below follow from it.
    ContextPtr original = context("vq20c", KVR_TEMPLATE_FULL, false, 0);
    const FrameEntry& touch = full.probes.front();
    EXPECT_EQ(verifyFrame(original.get(), touch, full.file.desc), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(enrolFrame(original.get(), touch, 101, full.file.desc), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KVR_DeleteTemplate(original.get(), 101, &full.file.desc), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KVR_GetTemplateCount(original.get(), &full.file.desc), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KVR_CompactStore(original.get(), &full.file.desc), KVR_ERR_INVALID_PARAMETER);
    // The compact form asked for under profile 0 opens no store at all.
    ContextPtr mixed = context("vq20c", KVR_TEMPLATE_COMPACT, false, 0);
    flowtest::MemoryStore empty(1 << 20);
    // The settings themselves were accepted when the context was made; the refusal comes with the
    // first call that needs a store.
    EXPECT_EQ(enrolFrame(mixed.get(), touch, 1, empty.desc), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(empty.desc.usedSize, 0);
    // Deleting and converting were among the refused calls, so both files are compared byte for
    // byte.
    EXPECT_EQ(flowtest::readFile(full.file.path), main);
    EXPECT_EQ(flowtest::readFile(full.file.path + ".bak"), backup);
}

TEST(CompactFlow, ConversionThatCannotBeWrittenChangesNothing) {
    KVR_REQUIRE_DATA();
    FullStore full;
    ContextPtr ctx = context("vq20c", KVR_TEMPLATE_FULL, false);
    const std::vector<uint8_t> main = flowtest::readFile(full.file.path);
    // The backup's place is taken by a folder: the pair cannot be replaced.
    ASSERT_EQ(::unlink((full.file.path + ".bak").c_str()), 0);
    // A file cannot be put in the place of a folder by a rename or by opening it for writing. This
    // holds for the super-user too, so the test needs no skip.
    ASSERT_EQ(::mkdir((full.file.path + ".bak").c_str(), 0700), 0);
    EXPECT_EQ(KVR_CompactStore(ctx.get(), &full.file.desc), KVR_ERR_WRITE);
    EXPECT_EQ(flowtest::readFile(full.file.path), main);
}

TEST(CompactFlow, ConversionInAReadOnlyFolderChangesNothing) {
    KVR_REQUIRE_DATA();
    if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind the super-user";
    FullStore full;
    ContextPtr ctx = context("vq20c", KVR_TEMPLATE_FULL, false);
    const std::vector<uint8_t> main = flowtest::readFile(full.file.path);
    // Mode 0555 lets the folder be read and entered, but no entry in it can be created, renamed or
    // removed.
    ASSERT_EQ(::chmod(full.dir.path().c_str(), 0555), 0);
    // EXPECT and not ASSERT: a failed ASSERT would leave the function before the permissions are
    // restored, and the folder could then not be emptied.
    EXPECT_EQ(KVR_CompactStore(ctx.get(), &full.file.desc), KVR_ERR_WRITE);
    ::chmod(full.dir.path().c_str(), 0755);
    EXPECT_EQ(flowtest::readFile(full.file.path), main);
}

// The call's need, found by running it on a copy with ample room.
struct Trial {
    // The call's own return value: a finger id or count where it succeeds, a negative error
    // otherwise.
    int32_t result;
    int32_t usedSize;
};
// Calls that write a store: enrolment (plain or with its result record) and
// verification.
enum class Writer { kEnrol, kEnrolWithResult, kVerify };

// Enrolment uses finger 7 throughout, the id by which the room test recognises a genuine match.
int32_t callOn(SensorContext* ctx, Writer call, const FrameEntry& touch, TemplateStoreDesc& store) {
    if (call == Writer::kEnrol) return enrolFrame(ctx, touch, 7, store);
    if (call == Writer::kVerify) return verifyFrame(ctx, touch, store);
    const kvrtest::GreyImage image = kvrtest::readPgm(touch.file);
    KvrEnrolResult record{};
    // The record carries its own size, which has to be filled in before the call.
    record.size = sizeof(record);
    return KVR_EnrolWithResult(ctx, image.pixels.data(), static_cast<int32_t>(image.pixels.size()), 7, &store,
                               &record);
}

Trial runOn(SensorContext* ctx, Writer call, const FrameEntry& touch, const std::vector<uint8_t>& stored,
            int32_t capacity, std::vector<uint8_t>* after = nullptr) {
    // The buffer holds at least the stored bytes even if the capacity under test is smaller, so
    // the copy below stays in bounds. The callee learns only the capacity set on the next line.
    // Each run has its own buffer, so the caller's bytes stay the same from run to run.
    flowtest::MemoryStore store(std::max(capacity, static_cast<int32_t>(stored.size())));
    store.desc.capacity = capacity;
    std::copy(stored.begin(), stored.end(), store.buffer.begin());
    store.desc.usedSize = static_cast<int32_t>(stored.size());
    // The whole buffer is kept, not just the used part, so a write beyond usedSize is noticed as
    // well.
    const std::vector<uint8_t> untouched = store.buffer;
    const int32_t r = callOn(ctx, call, touch, store.desc);
    if (r == KVR_ERR_NO_MEMORY) {
        EXPECT_EQ(store.buffer, untouched) << "a refused call changed the buffer";
        EXPECT_EQ(store.desc.usedSize, static_cast<int32_t>(stored.size())) << "a refused call changed usedSize";
    }
    if (after) *after = usedBytes(store);
    return {r, store.desc.usedSize};
}

TEST(CompactFlow, RoomQueryIsWhatEachCallNeedsToTheByte) {
    KVR_REQUIRE_DATA();
    const std::vector<FrameEntry> frames = flowtest::framesOf("88x88", "fvc2000-db2", 104, 1, 8);
    // Frames 0 to 5 are enrolled, 6 is the further enrolment, and those from 8 on are tried as
    // verifying touches.
    ASSERT_GE(frames.size(), 14u);
    struct Form {
        const char* what;
        int32_t form;
    };
    for (const Form& form : {Form{"compact", KVR_TEMPLATE_COMPACT}, Form{"full, right-sized", KVR_TEMPLATE_FULL}}) {
        SCOPED_TRACE(form.what);
        ContextPtr ctx = context("vq20c", form.form, false);
        ASSERT_EQ(KVR_SetRightSizedStores(ctx.get(), 1), 0);
        flowtest::MemoryStore store(1 << 22);
        // The first enrolment starts from an empty store.
        const int32_t first = KVR_GetStoreRoomNeeded(ctx.get(), &store.desc, KVR_ROOM_ENROL);
        // The exact figure must give the same result as ample room, and one byte less must be
        // refused.
        EXPECT_EQ(runOn(ctx.get(), Writer::kEnrol, frames[0], {}, first).result,
                  runOn(ctx.get(), Writer::kEnrol, frames[0], {}, 1 << 22).result);
        EXPECT_EQ(runOn(ctx.get(), Writer::kEnrol, frames[0], {}, first - 1).result, KVR_ERR_NO_MEMORY);
        for (size_t i = 0; i < 6; ++i) enrolFrame(ctx.get(), frames[i], 7, store.desc);
        // The common starting point: every run below works on a copy of these bytes, while the
        // room queries read the store itself, which does not change any more.
        const std::vector<uint8_t> stored = usedBytes(store);

        // One more enrolment, and the first later touch that updates the store.
        struct Call {
            Writer call;
            const FrameEntry* touch;
        };
        std::vector<Call> calls = {{Writer::kEnrol, &frames[6]}, {Writer::kEnrolWithResult, &frames[6]}};
        for (size_t i = 8; i < frames.size(); ++i) {
            std::vector<uint8_t> after;
            const Trial t = runOn(ctx.get(), Writer::kVerify, frames[i], stored, 1 << 22, &after);
            // A verification needs more room only if it writes, so the touch must both match
            // finger 7 and change the stored bytes.
            if (t.result == 7 && after != stored) {
                calls.push_back({Writer::kVerify, &frames[i]});
                break;
            }
        }
        ASSERT_EQ(calls.size(), 3u) << "no touch updated the store";
        for (const Call& c : calls) {
            const bool enrol = c.call != Writer::kVerify;
            SCOPED_TRACE(c.call == Writer::kEnrol ? "enrol" : enrol ? "enrol with result" : "verify");
            const int32_t query = KVR_GetStoreRoomNeeded(ctx.get(), &store.desc, enrol ? KVR_ROOM_ENROL : KVR_ROOM_VERIFY);
            std::vector<uint8_t> written;
            const Trial ample = runOn(ctx.get(), c.call, *c.touch, stored, 1 << 22, &written);
            ASSERT_GE(ample.result, 0);
            // The figure is an upper bound, fixed before the call, and may exceed what is finally
            // written.
            EXPECT_GE(query, ample.usedSize);
            // The compact figure is one capped sample above what is written;
            // the full form's allows for merges into every sample.
            if (form.form == KVR_TEMPLATE_COMPACT) {
                EXPECT_LT(query, ample.usedSize + 60000) << "the figure is far from what is written";
            } else {
                EXPECT_LT(query, KVR_MEMORY_CHUNK_SIZE / 4);
            }
            // One byte less is refused even where the written store would have fitted, so the call
            // goes by the figure and not by the final size.
            EXPECT_EQ(runOn(ctx.get(), c.call, *c.touch, stored, query - 1).result, KVR_ERR_NO_MEMORY);
            std::vector<uint8_t> exactBytes;
            const Trial exact = runOn(ctx.get(), c.call, *c.touch, stored, query, &exactBytes);
            EXPECT_EQ(exact.result, ample.result);
            // Room that is just enough must not change the outcome: the bytes equal those written
            // with ample room.
            EXPECT_EQ(exactBytes, written);
        }
        // An impostor touch writes nothing and needs no room beyond the store.
        const std::vector<FrameEntry> other = flowtest::framesOf("88x88", "fvc2000-db2", 105, 1, 1);
        ASSERT_FALSE(other.empty());
        // The capacity equals the stored size, so there is not one spare byte.
        EXPECT_EQ(runOn(ctx.get(), Writer::kVerify, other[0], stored, static_cast<int32_t>(stored.size())).result,
                  KVR_ERR_NO_MATCH);
    }
    // The original rule stays the default of the full form.
    ContextPtr original = context("vq20c", KVR_TEMPLATE_FULL, false);
    // This context never asked for right-sized stores. The query therefore answers with the fixed
    // chunk size, and a store of 1 << 20 bytes is refused.
    flowtest::MemoryStore store(1 << 20);
    EXPECT_EQ(KVR_GetStoreRoomNeeded(original.get(), &store.desc, KVR_ROOM_ENROL), KVR_MEMORY_CHUNK_SIZE);
    EXPECT_EQ(enrolFrame(original.get(), frames[0], 7, store.desc), KVR_ERR_NO_MEMORY);
    // The last argument, 2, is not an accepted purpose, so the query answers with an error and not
    // with a size.
    EXPECT_EQ(KVR_GetStoreRoomNeeded(original.get(), &store.desc, 2), KVR_ERR_INVALID_PARAMETER);
}

}  // namespace
