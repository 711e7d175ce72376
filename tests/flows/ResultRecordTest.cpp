// KVR_VerifyWithResult, KVR_VerifyFinger and KVR_EnrolWithResult: the record
// follows KVR_Verify's decision and update, the size field guards callers
// built with shorter or longer records, bad arguments leave everything as it
// was, poor touches are refused before anything changes, a claimed finger is
// the only one compared, and enrolment reports its progress.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FlowSupport.h"
#include "api/ApiSupport.h"
#include "template/Template.h"

namespace {

using flowtest::ContextPtr;
using flowtest::enrolFrame;
using flowtest::makeContext;
using flowtest::MemoryStore;
using kvrtest::FrameEntry;

// Fills the record with 0xab bytes, so a field the call leaves alone keeps a recognisable pattern
// that a later comparison can spot. The size is set after the memset, which would otherwise
// overwrite it, and the call reads it to learn how much it may write.
KvrVerifyResult freshResult() {
    KvrVerifyResult r;
    std::memset(&r, 0xab, sizeof r);
    r.size = sizeof r;
    return r;
}

// Same pattern and order as freshResult. Both helpers give the same bytes each time, so a test can
// call one again just to get the value of an untouched field.
KvrEnrolResult freshEnrolResult() {
    KvrEnrolResult r;
    std::memset(&r, 0xab, sizeof r);
    r.size = sizeof r;
    return r;
}

std::vector<uint8_t> pixelsOf(const FrameEntry& f) { return kvrtest::readPgm(f.file).pixels; }

// The API takes lengths as int32_t while vectors count in size_t; an 88 by 88 frame gives 7744.
int32_t frameBytes(const std::vector<uint8_t>& p) { return static_cast<int32_t>(p.size()); }

// Every finger's decoded samples: stores written by two contexts differ in
// the fresh seed of each save, never in what they hold.
std::vector<std::pair<int32_t, kvr::SampleList>> contentOf(MemoryStore& store) {
    std::vector<std::pair<int32_t, kvr::SampleList>> out;
    kvr::Template tpl(0, &store.desc);
    // A store that does not open gives an empty list, the same answer as a store without fingers.
    if (tpl.open() != 0) return out;
    std::vector<int32_t> ids;
    tpl.fingerIds(ids);
    for (int32_t id : ids) {
        kvr::SampleList samples;
        // A non-fatal check, because gtest's ASSERT macros contain a plain return and cannot be
        // used in a function that returns a value.
        EXPECT_EQ(tpl.getSamples(id, samples), 0);
        out.emplace_back(id, std::move(samples));
    }
    return out;
}

// Compares position by position, so the fingers and the samples of each finger must also come in
// the same order. Records are compared byte for byte, with no tolerance for small numeric
// differences.
bool sameContent(MemoryStore& a, MemoryStore& b) {
    const auto x = contentOf(a), y = contentOf(b);
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
        // The sample counts must agree before the inner loop runs, since it indexes both lists
        // with one counter. In the same way the record counts are checked before memcmp, which
        // would otherwise read past the end of the shorter sample.
        if (x[i].first != y[i].first || x[i].second.size() != y[i].second.size()) return false;
        for (size_t s = 0; s < x[i].second.size(); ++s)
            if (x[i].second[s].size() != y[i].second[s].size() ||
                std::memcmp(x[i].second[s].data(), y[i].second[s].data(),
                            x[i].second[s].size() * sizeof(kvr::KeypointRecord)) != 0)
                return false;
    }
    return true;
}

// The C++ standard fixes the output of mt19937 for a given seed, so each platform gets the same
// frame. The remainder is used because the results of the standard distributions may differ
// between libraries.
std::vector<uint8_t> noiseFrame(int32_t bytes) {
    std::mt19937 random(3);
    std::vector<uint8_t> p(static_cast<size_t>(bytes));
    for (uint8_t& v : p) v = static_cast<uint8_t>(random() % 256);
    return p;
}

// Fingers 101-103 of fvc2000-db1, impressions 1-2, under `profile`.
void enrolThreeFingers(SensorContext* ctx, const std::string& folder, MemoryStore& store) {
    // The matching profile and other settings are the ones ctx has at this moment, so callers set
    // them first. The function returns void because ASSERT_GT needs it.
    for (int finger = 101; finger <= 103; ++finger)
        for (const FrameEntry& f : flowtest::framesOf(folder, "fvc2000-db1", finger, 1, 2))
            ASSERT_GT(enrolFrame(ctx, f, finger, store.desc), 0) << f.file;
}

// Two contexts of the same settings on two copies of one store, one verifying
// with KVR_Verify and one with the record, in step over the frames: the same
// return, the same update (adaptive updates on), the same verification counts
// (which order the fingers), and a record consistent with its decision.
// Every frame of the shared data with KVR_ALL_FRAMES=1; by default, to keep
// the CI run short, every frame of fvc2000-db1 (the enrolled fingers and
// seven impostors).
class VerifyResultOnModel : public ::testing::TestWithParam<const char*> {};

TEST_P(VerifyResultOnModel, DecisionAndUpdateEqualKvrVerifyOnTheSharedFrames) {
    KVR_REQUIRE_DATA();
    // The null test has to come first: building a std::string from a null pointer is undefined.
    const bool all = std::getenv("KVR_ALL_FRAMES") && std::string(std::getenv("KVR_ALL_FRAMES")) == "1";
    const char* folder = GetParam();
    {
        for (int32_t profile : {0, 1}) {
            SCOPED_TRACE(std::string(folder) + " profile " + std::to_string(profile));
            ContextPtr plain = makeContext(kvrtest::modelNameFor(folder));
            ContextPtr recorded = makeContext(kvrtest::modelNameFor(folder));
            for (SensorContext* c : {plain.get(), recorded.get()}) {
                ASSERT_EQ(KVR_SetMatchingProfile(c, profile), 0);
                ASSERT_EQ(KVR_SetSecurityLevel(c, 1), 0);
            }
            MemoryStore a, b;
            // Enrolment runs once, through the plain context only. Enrolling separately into each
            // store would add a second source of differences to the comparison.
            enrolThreeFingers(plain.get(), folder, a);
            b.buffer = a.buffer;
            // Assigning the vector may move its storage, so the descriptor is pointed at b's own
            // buffer again. Without the used size, the descriptor would not cover the copied
            // bytes.
            b.desc.buffer = b.buffer.data();
            b.desc.usedSize = a.desc.usedSize;
            int32_t accepted = 0, compared = 0;
            for (const FrameEntry& f : kvrtest::framesOfModel(folder)) {
                if (!all && f.db != "fvc2000-db1") continue;
                const std::vector<uint8_t> p = pixelsOf(f);
                // Each context works on its own store, since an accepted touch may update the
                // template; on a shared store the second call would see the first one's update.
                const int32_t expected = KVR_Verify(plain.get(), p.data(), frameBytes(p), &a.desc);
                KvrVerifyResult r = freshResult();
                const int32_t got = KVR_VerifyWithResult(recorded.get(), p.data(), frameBytes(p), &b.desc, &r);
                ++compared;
                // A touch that fails the check ends here, because the two calls may rightly return
                // different codes for it and the comparisons below assume equal ones.
                if (!r.touchPassed) {
                    // Checked under either profile by the record's call only.
                    EXPECT_EQ(got, KVR_ERR_POOR_TOUCH) << f.file;
                    EXPECT_EQ(r.outcome, KVR_OUTCOME_POOR_TOUCH) << f.file;
                    // Under profile 0 KVR_Verify matches it, and finds nothing.
                    EXPECT_EQ(expected, profile == 1 ? KVR_ERR_POOR_TOUCH : KVR_ERR_NO_MATCH) << f.file;
                    continue;
                }
                // Fatal, because after one differing decision the stores and counts may diverge
                // and each later frame would fail for the same cause.
                ASSERT_EQ(got, expected) << f.file;
                if (got >= 0) {
                    ++accepted;
                    EXPECT_EQ(r.outcome, KVR_OUTCOME_ACCEPTED) << f.file;
                    EXPECT_EQ(r.finger, got) << f.file;
                    // A score equal to the threshold accepts, which is why this check is "at
                    // least" and the one for a refusal is strictly below.
                    EXPECT_GE(r.score, r.threshold) << f.file;
                } else {
                    EXPECT_TRUE(r.outcome == KVR_OUTCOME_NO_MATCH || r.outcome == KVR_OUTCOME_NO_KEYPOINTS)
                        << f.file;
                    // With no keypoints there is no comparison behind the score, so only a real
                    // refusal has its score checked against the threshold.
                    if (r.outcome == KVR_OUTCOME_NO_MATCH) {
                        EXPECT_LT(r.score, r.threshold) << f.file;
                    }
                }
                if (r.outcome != KVR_OUTCOME_NO_KEYPOINTS) {
                    EXPECT_EQ(r.fingersCompared, 3) << f.file;
                    // Three enrolled fingers with at least one sample each make three the smallest
                    // possible count; a finger with several samples raises it.
                    EXPECT_GE(r.samplesCompared, 3) << f.file;
                    EXPECT_LT(r.otherScore, r.threshold) << f.file;  // no second finger accepts here
                }
                // Checked after each frame that passes the touch check, so a difference shows at
                // the frame that caused it and not at the end of the run.
                EXPECT_EQ(kvr::fromHandle(plain.get())->verifyCounts, kvr::fromHandle(recorded.get())->verifyCounts);
            }
            EXPECT_TRUE(sameContent(a, b));
            // Guards against an empty success: if few frames were found or hardly one was
            // accepted, the checks in the loop would pass without having tested much.
            EXPECT_GT(accepted, 10);
            EXPECT_GE(compared, 100);
        }
    }
}

// The generator turns a parameter into a readable test name, such as frames88x88, in place of
// gtest's default running index.
INSTANTIATE_TEST_SUITE_P(Models, VerifyResultOnModel, ::testing::Values("88x88", "160x160", "96x176"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string("frames") + info.param; });

// The record's size decides which fields are written; `size` itself never is.
TEST(VerifyResult, SizeFieldGuardsShorterAndLongerRecords) {
    KVR_REQUIRE_DATA();
    ContextPtr ctx = makeContext("vq20c");
    // With adaptive updates off, an accepted touch leaves the samples alone, so the repeated calls
    // below can be expected to fill in the same values as the first.
    KVR_SetAdaptiveMode(ctx.get(), 0, 0);
    MemoryStore store;
    enrolThreeFingers(ctx.get(), "88x88", store);
    // This frame belongs to impression 1, which enrolThreeFingers has already stored for finger
    // 102, so a match is certain enough to build the test on.
    const std::vector<uint8_t> p = pixelsOf(flowtest::framesOf("88x88", "fvc2000-db1", 102, 1, 1)[1]);
    // The reference record: the shorter and longer records below must hold the same bytes as far
    // as they reach.
    KvrVerifyResult whole = freshResult();
    ASSERT_EQ(KVR_VerifyWithResult(ctx.get(), p.data(), frameBytes(p), &store.desc, &whole), 102);
    // A host record of `size` bytes inside a larger buffer: the library writes
    // the whole fields within size and nothing after them.
    for (uint32_t size : {8u, 12u, 14u, 24u, static_cast<uint32_t>(sizeof(KvrVerifyResult)),
                          static_cast<uint32_t>(sizeof(KvrVerifyResult)) + 16}) {
        SCOPED_TRACE("size " + std::to_string(size));
        // The buffer is 32 bytes longer than the record, so even the largest size tried, 16 bytes
        // over, stays within memory the test owns and leaves guard bytes to inspect.
        std::vector<unsigned char> host(sizeof(KvrVerifyResult) + 32, 0xab);
        std::memcpy(host.data(), &size, sizeof size);
        ASSERT_EQ(KVR_VerifyWithResult(ctx.get(), p.data(), frameBytes(p), &store.desc,
                                       reinterpret_cast<KvrVerifyResult*>(host.data())),
                  102);
        uint32_t sizeAfter = 0;
        std::memcpy(&sizeAfter, host.data(), sizeof sizeAfter);
        EXPECT_EQ(sizeAfter, size);
        // Fields are four bytes wide and only whole ones count. Size 14 gives 14 / 4 * 4 = 12, so
        // bytes 12 and 13 must keep 0xab; a size 16 over the record is first cut down to the
        // record's own length.
        const size_t written = std::min<size_t>(size, sizeof(KvrVerifyResult)) / 4 * 4;
        // The first four bytes are skipped because the size differs from the reference on purpose.
        // For size 8 this compares four bytes, a single field.
        EXPECT_EQ(std::memcmp(host.data() + 4, reinterpret_cast<const unsigned char*>(&whole) + 4, written - 4), 0);
        for (size_t i = written; i < host.size(); ++i) ASSERT_EQ(host[i], 0xab) << "byte " << i;
    }
}

// Argument errors: the stated code, and the record, the store, the counts as
// they were.
TEST(VerifyResult, BadArgumentsChangeNothing) {
    KVR_REQUIRE_DATA();
    ContextPtr ctx = makeContext("vq20c");
    MemoryStore store;
    enrolThreeFingers(ctx.get(), "88x88", store);
    const std::vector<uint8_t> p = pixelsOf(flowtest::framesOf("88x88", "fvc2000-db1", 102, 1, 1)[1]);
    const std::vector<uint8_t> stored = flowtest::usedBytes(store);
    const int32_t n = frameBytes(p);
    struct Case {
        const char* name;
        uint32_t size;
        int32_t bytes;
        int32_t finger;  // claimed finger, or -2: the store-wide call
        int32_t expected;
    };
    const Case cases[] = {
        {"size 0", 0, n, -2, KVR_ERR_INVALID_PARAMETER},
        {"size 4 (the size field only)", 4, n, -2, KVR_ERR_INVALID_PARAMETER},
        {"size 7", 7, n, 102, KVR_ERR_INVALID_PARAMETER},
        {"frame too short", sizeof(KvrVerifyResult), n - 1, -2, KVR_ERR_INVALID_PARAMETER},
        {"frame too long", sizeof(KvrVerifyResult), n + 1, 102, KVR_ERR_INVALID_PARAMETER},
        {"no frame", sizeof(KvrVerifyResult), 0, -2, KVR_ERR_INVALID_PARAMETER},
        {"absent finger", sizeof(KvrVerifyResult), n, 7, KVR_ERR_FINGER_NOT_FOUND},
        {"negative finger", sizeof(KvrVerifyResult), n, -1, KVR_ERR_INVALID_PARAMETER},
    };
    // One spare byte lets the "frame too long" case pass n + 1 while the pointer still covers that
    // many bytes. The other cases use the same buffer and simply state a smaller length.
    std::vector<uint8_t> longer(p);
    longer.push_back(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KvrVerifyResult r = freshResult();
        r.size = c.size;
        // Copied after the case's size is set, so the comparison below covers the size field as
        // well.
        KvrVerifyResult before = r;
        // The marker for the store-wide call is -2 because -1 is itself one of the claimed fingers
        // under test.
        const int32_t got = c.finger == -2
                                ? KVR_VerifyWithResult(ctx.get(), longer.data(), c.bytes, &store.desc, &r)
                                : KVR_VerifyFinger(ctx.get(), longer.data(), c.bytes, c.finger, &store.desc, &r);
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
        // Comparing raw bytes is stricter than sameContent: as each save takes a fresh seed, even
        // saving unchanged samples again would show up here.
        EXPECT_EQ(flowtest::usedBytes(store), stored);
        // Only enrolment has run on this context, so the counts start out empty and a refused call
        // must not add an entry.
        EXPECT_TRUE(kvr::fromHandle(ctx.get())->verifyCounts.empty());
    }
    KvrVerifyResult r = freshResult();
    EXPECT_EQ(KVR_VerifyWithResult(ctx.get(), p.data(), n, &store.desc, nullptr), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_VerifyFinger(ctx.get(), p.data(), n, 102, &store.desc, nullptr), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_VerifyWithResult(nullptr, p.data(), n, &store.desc, &r), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_VerifyWithResult(ctx.get(), nullptr, n, &store.desc, &r), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_VerifyWithResult(ctx.get(), p.data(), n, nullptr, &r), KVR_ERR_NULL_POINTER);
    KvrEnrolResult e = freshEnrolResult();
    EXPECT_EQ(KVR_EnrolWithResult(ctx.get(), p.data(), n, 1, &store.desc, nullptr), KVR_ERR_NULL_POINTER);
    e.size = 4;
    EXPECT_EQ(KVR_EnrolWithResult(ctx.get(), p.data(), n, 1, &store.desc, &e), KVR_ERR_INVALID_PARAMETER);
    // The proper size is put back so that the next two refusals come from the frame length and the
    // finger number, not from the record.
    e.size = sizeof e;
    EXPECT_EQ(KVR_EnrolWithResult(ctx.get(), p.data(), n - 1, 1, &store.desc, &e), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KVR_EnrolWithResult(ctx.get(), p.data(), n, -1, &store.desc, &e), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(flowtest::usedBytes(store), stored);
    EXPECT_EQ(r.size, sizeof r);
    // The outcome still holds the 0xab pattern, so none of the refused calls above wrote to the
    // shared record.
    EXPECT_EQ(r.outcome, freshResult().outcome);
    EXPECT_EQ(e.outcome, freshEnrolResult().outcome);
}

// A noise frame and a blank one: profile 1's flows and the new calls under
// either profile refuse them before matching or storing; profile 0's
// KVR_Verify and KVR_Enrol keep their answers.
TEST(VerifyResult, PoorTouchesAreRefusedWithNothingChanged) {
    KVR_REQUIRE_DATA();
    for (int32_t profile : {0, 1}) {
        SCOPED_TRACE("profile " + std::to_string(profile));
        ContextPtr ctx = makeContext("vq20c");
        ASSERT_EQ(KVR_SetMatchingProfile(ctx.get(), profile), 0);
        MemoryStore store;
        enrolThreeFingers(ctx.get(), "88x88", store);
        const std::vector<uint8_t> stored = flowtest::usedBytes(store);
        // Both frames have the exact 88 by 88 length, so the refusal must come from their content
        // and not from the length check.
        for (const std::vector<uint8_t>& p : {noiseFrame(88 * 88), std::vector<uint8_t>(88 * 88, 255)}) {
            KvrVerifyResult r = freshResult();
            EXPECT_EQ(KVR_VerifyWithResult(ctx.get(), p.data(), frameBytes(p), &store.desc, &r), KVR_ERR_POOR_TOUCH);
            EXPECT_EQ(r.outcome, KVR_OUTCOME_POOR_TOUCH);
            EXPECT_EQ(r.touchPassed, 0);
            EXPECT_EQ(r.fingersCompared, 0);
            // No finger was compared, so the record names none, and -1 cannot be mistaken for an
            // enrolled number.
            EXPECT_EQ(r.finger, -1);
            KvrVerifyResult claimed = freshResult();
            EXPECT_EQ(KVR_VerifyFinger(ctx.get(), p.data(), frameBytes(p), 101, &store.desc, &claimed),
                      KVR_ERR_POOR_TOUCH);
            KvrEnrolResult e = freshEnrolResult();
            EXPECT_EQ(KVR_EnrolWithResult(ctx.get(), p.data(), frameBytes(p), 101, &store.desc, &e),
                      KVR_ERR_POOR_TOUCH);
            EXPECT_EQ(e.outcome, KVR_OUTCOME_POOR_TOUCH);
            EXPECT_EQ(e.ready, 0);
            if (profile == 1) {
                EXPECT_EQ(KVR_Verify(ctx.get(), p.data(), frameBytes(p), &store.desc), KVR_ERR_POOR_TOUCH);
                EXPECT_EQ(KVR_Enrol(ctx.get(), p.data(), frameBytes(p), 101, nullptr, &store.desc),
                          KVR_ERR_POOR_TOUCH);
            } else {
                EXPECT_EQ(KVR_Verify(ctx.get(), p.data(), frameBytes(p), &store.desc), KVR_ERR_NO_MATCH);
            }
            EXPECT_EQ(flowtest::usedBytes(store), stored);
            EXPECT_TRUE(kvr::fromHandle(ctx.get())->verifyCounts.empty());
        }
        // The touch measures of a real frame are reported with its decision.
        const std::vector<uint8_t> real = pixelsOf(flowtest::framesOf("88x88", "fvc2000-db1", 101, 1, 1)[0]);
        // This follows the loop because an accepted touch is counted and may update the store,
        // which would break the checks for unchanged bytes and empty counts.
        KvrVerifyResult r = freshResult();
        EXPECT_EQ(KVR_VerifyWithResult(ctx.get(), real.data(), frameBytes(real), &store.desc, &r), 101);
        EXPECT_EQ(r.touchPassed, 1);
        EXPECT_GE(r.foregroundPercent, 50);
        EXPECT_GE(r.ridgePercent, 10);
        EXPECT_GE(r.ridgeContrast, 5);
    }
}

// A touch of finger 102 claimed as 101 or 103 gives no match, though the
// store-wide call finds 102; claimed as 102 it matches, with one finger
// compared.
TEST(VerifyFinger, ComparesTheClaimedFingerOnly) {
    KVR_REQUIRE_DATA();
    for (int32_t profile : {0, 1}) {
        SCOPED_TRACE("profile " + std::to_string(profile));
        ContextPtr ctx = makeContext("vq20c");
        ASSERT_EQ(KVR_SetMatchingProfile(ctx.get(), profile), 0);
        // The claimed and store-wide attempts must meet the same samples for their scores to be
        // equal, so no accepted touch may update the store in between.
        KVR_SetAdaptiveMode(ctx.get(), 0, 0);
        MemoryStore store;
        enrolThreeFingers(ctx.get(), "88x88", store);
        const std::vector<uint8_t> p = pixelsOf(flowtest::framesOf("88x88", "fvc2000-db1", 102, 1, 1)[1]);
        KvrVerifyResult r = freshResult();
        ASSERT_EQ(KVR_VerifyWithResult(ctx.get(), p.data(), frameBytes(p), &store.desc, &r), 102);
        for (int32_t other : {101, 103}) {
            KvrVerifyResult c = freshResult();
            EXPECT_EQ(KVR_VerifyFinger(ctx.get(), p.data(), frameBytes(p), other, &store.desc, &c), KVR_ERR_NO_MATCH);
            EXPECT_EQ(c.outcome, KVR_OUTCOME_NO_MATCH);
            // After a refusal the record still names the claimed finger, unlike a poor touch in
            // the store-wide call, which reports -1.
            EXPECT_EQ(c.finger, other);
            EXPECT_EQ(c.fingersCompared, 1);
            // With a single finger compared there is no runner-up; -1 marks that, and as a fixed
            // marker it can be compared exactly.
            EXPECT_EQ(c.otherScore, -1.0f);
            EXPECT_LT(c.score, c.threshold);
        }
        KvrVerifyResult c = freshResult();
        EXPECT_EQ(KVR_VerifyFinger(ctx.get(), p.data(), frameBytes(p), 102, &store.desc, &c), 102);
        EXPECT_EQ(c.outcome, KVR_OUTCOME_ACCEPTED);
        EXPECT_EQ(c.fingersCompared, 1);
        // Exact equality is intended: the same touch against the same samples of finger 102 must
        // score the same whether or not other fingers are searched.
        EXPECT_EQ(c.score, r.score);
        // Profile 1 sets the threshold per attempt from the comparisons made:
        // one finger's samples need less than the whole store's.
        if (profile == 0) {
            EXPECT_EQ(c.threshold, r.threshold);
        } else {
            EXPECT_LT(c.threshold, r.threshold);
        }
        // The store-wide acceptance counts once and the claim as 102 once more, giving 2. The
        // refused claims as 101 and 103 add nothing.
        EXPECT_EQ(kvr::fromHandle(ctx.get())->verifyCounts.at(102), 2);
    }
}

// Enrolment progress: the record's coverage is KVR_Enrol's, the same touch
// again is a near-duplicate, and "ready" follows the setting.
TEST(EnrolResult, ReportsProgressNearDuplicatesAndReady) {
    KVR_REQUIRE_DATA();
    for (int32_t profile : {0, 1}) {
        SCOPED_TRACE("profile " + std::to_string(profile));
        ContextPtr plain = makeContext("vq20c"), recorded = makeContext("vq20c");
        for (SensorContext* c : {plain.get(), recorded.get()}) ASSERT_EQ(KVR_SetMatchingProfile(c, profile), 0);
        // Only the recorded context gets the setting, since KVR_Enrol returns the coverage and has
        // no ready flag to compare.
        ASSERT_EQ(KVR_SetEnrolReadyCoverage(recorded.get(), 180), 0);
        MemoryStore a, b;
        int32_t last = 0;
        bool wasReady = false;
        const std::vector<FrameEntry> frames = flowtest::framesOf("88x88", "fvc2000-db1", 104, 1, 4);
        // Several touches are needed for coverage to climb past 180, so that both values of the
        // ready flag are met.
        ASSERT_GE(frames.size(), 6u);
        for (size_t i = 0; i < frames.size(); ++i) {
            const std::vector<uint8_t> p = pixelsOf(frames[i]);
            const int32_t expected = KVR_Enrol(plain.get(), p.data(), frameBytes(p), 5, nullptr, &a.desc);
            KvrEnrolResult e = freshEnrolResult();
            ASSERT_EQ(KVR_EnrolWithResult(recorded.get(), p.data(), frameBytes(p), 5, &b.desc, &e), expected);
            EXPECT_EQ(e.outcome, KVR_OUTCOME_ENROLLED);
            EXPECT_EQ(e.coverage, expected);
            // The gain is measured from the previous touch's coverage. As last starts at 0, the
            // first touch reports its whole coverage; going from 150 to 152 would report 2.
            EXPECT_EQ(e.addedPercent, expected - last);
            EXPECT_EQ(e.readyCoverage, 180);
            EXPECT_EQ(e.ready, expected >= 180 ? 1 : 0);
            // A gain below 3 marks a near-duplicate, so 2 does and 3 does not. The first touch is
            // exempt because there is nothing before it to repeat.
            EXPECT_EQ(e.nearDuplicate, i > 0 && expected - last < 3 ? 1 : 0);
            EXPECT_EQ(e.touchPassed, 1);
            if (i == 0) {
                EXPECT_EQ(e.merged, 0);
            }
            wasReady = wasReady || e.ready;
            last = expected;
        }
        // Shows that the ready flag was really raised at some point; otherwise the comparison in
        // the loop could pass on zeros alone.
        EXPECT_TRUE(wasReady);
        // Must come before the repeated touch below, which goes to the recorded store only and may
        // make the two differ.
        EXPECT_TRUE(sameContent(a, b));
        // The first touch once more covers nothing new.
        const std::vector<uint8_t> again = pixelsOf(frames[0]);
        KvrEnrolResult e = freshEnrolResult();
        ASSERT_GE(KVR_EnrolWithResult(recorded.get(), again.data(), frameBytes(again), 5, &b.desc, &e), 0);
        EXPECT_EQ(e.nearDuplicate, 1);
        EXPECT_EQ(e.merged, 1);
        EXPECT_LT(e.addedPercent, 3);
    }
}

TEST(EnrolResult, ReadySettingBounds) {
    ContextPtr ctx = makeContext("vq20c");
    EXPECT_EQ(KVR_SetEnrolReadyCoverage(nullptr, 100), KVR_ERR_NULL_POINTER);
    // Covers the values just outside both ends of the range, 0 and 10001, and the most negative
    // integer.
    for (int32_t bad : {0, -1, 10001, INT32_MIN})
        EXPECT_EQ(KVR_SetEnrolReadyCoverage(ctx.get(), bad), KVR_ERR_INVALID_PARAMETER) << bad;
    // No setting has succeeded yet, so this is the context's default. It must be positive, and a
    // refused call must leave it in place.
    const int32_t before = kvr::fromHandle(ctx.get())->enrolReadyCoverage;
    EXPECT_GT(before, 0);
    EXPECT_EQ(KVR_SetEnrolReadyCoverage(ctx.get(), 10001), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(kvr::fromHandle(ctx.get())->enrolReadyCoverage, before);
    // 1 and 10000 are the ends of the accepted range, both included.
    for (int32_t good : {1, 300, 10000}) {
        EXPECT_EQ(KVR_SetEnrolReadyCoverage(ctx.get(), good), 0);
        EXPECT_EQ(kvr::fromHandle(ctx.get())->enrolReadyCoverage, good);
    }
}

}  // namespace
