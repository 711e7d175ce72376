// KVR_SetMatchingProfile and the flows under matching profile 1: the setter's
// checks, stores shared between the profiles, damaged stores, and the rates of
// profile 1 on the real prints held by floors a little below what it reaches.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "FlowSupport.h"
#include "api/ApiSupport.h"
#include "api/EnrolmentFlow.h"
#include "api/FlowReports.h"
#include "matching/consensus/ConsensusThresholds.h"
#include "template/Template.h"

namespace {

using flowtest::enrolFrame;
using flowtest::verifyFrame;
using flowtest::usedBytes;
using flowtest::ContextPtr;
using flowtest::makeContext;
using kvrtest::FrameEntry;

int32_t profileOf(SensorContext* ctx) { return kvr::fromHandle(ctx)->matchingProfile; }

TEST(MatchingProfile, SetterAcceptsZeroAndOneAndRefusesTheRestUnchanged) {
    EXPECT_EQ(KVR_SetMatchingProfile(nullptr, 1), KVR_ERR_NULL_POINTER);
    ContextPtr ctx = makeContext("vq20c");
    EXPECT_EQ(profileOf(ctx.get()), 0);  // the default
    EXPECT_EQ(KVR_SetMatchingProfile(ctx.get(), 1), 0);
    EXPECT_EQ(profileOf(ctx.get()), 1);
    for (int32_t bad : {-1, 2, 3, 100, INT_MIN, INT_MAX}) {
        EXPECT_EQ(KVR_SetMatchingProfile(ctx.get(), bad), KVR_ERR_INVALID_PARAMETER) << bad;
        EXPECT_EQ(profileOf(ctx.get()), 1) << bad;
    }
    EXPECT_EQ(KVR_SetMatchingProfile(ctx.get(), 0), 0);
    EXPECT_EQ(profileOf(ctx.get()), 0);
}

// The samples a store holds for a finger, as stored.
kvr::SampleList samplesOf(flowtest::MemoryStore& store, int32_t finger) {
    kvr::Template tpl(0, &store.desc);
    EXPECT_EQ(tpl.open(), 0);
    kvr::SampleList samples;
    EXPECT_EQ(tpl.getSamples(finger, samples), 0);
    return samples;
}

bool sameRecords(const kvr::SampleList& a, const kvr::SampleList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() ||
            std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(kvr::KeypointRecord)) != 0)
            return false;
    return true;
}

// Profile 1 and back leaves no trace: every verdict and every stored record
// equals those of a context that never saw the setter (the stored bytes
// differ only by the fresh seed of each save).
TEST(MatchingProfile, BackToProfileZeroWritesTheSameStoreAsNeverSetting) {
    KVR_REQUIRE_DATA();
    ContextPtr plain = makeContext("vq20c"), toggled = makeContext("vq20c");
    ASSERT_EQ(KVR_SetMatchingProfile(toggled.get(), 1), 0);
    ASSERT_EQ(KVR_SetSecurityLevel(toggled.get(), 1), 0);
    ASSERT_EQ(KVR_SetSecurityLevel(toggled.get(), 0), 0);
    ASSERT_EQ(KVR_SetMatchingProfile(toggled.get(), 0), 0);
    flowtest::MemoryStore a, b;
    for (const FrameEntry& f : flowtest::framesOf("88x88", "fvc2000-db1", 102, 1, 4))
        EXPECT_EQ(enrolFrame(plain.get(), f, 3, a.desc), enrolFrame(toggled.get(), f, 3, b.desc)) << f.file;
    for (const FrameEntry& f : flowtest::framesOf("88x88", "fvc2000-db1", 102, 5, 8))
        EXPECT_EQ(verifyFrame(plain.get(), f, a.desc), verifyFrame(toggled.get(), f, b.desc)) << f.file;
    ASSERT_GT(a.desc.usedSize, 0);
    EXPECT_EQ(a.desc.usedSize, b.desc.usedSize);
    EXPECT_TRUE(sameRecords(samplesOf(a, 3), samplesOf(b, 3)));
}

// A store written under either profile opens, verifies and enrols under the
// other: each verifies the other's enrolled touches and takes more touches.
TEST(MatchingProfile, StoresServeBothProfiles) {
    KVR_REQUIRE_DATA();
    for (const int32_t writer : {0, 1}) {
        SCOPED_TRACE("written under profile " + std::to_string(writer));
        ContextPtr w = makeContext("vq40c"), r = makeContext("vq40c");
        ASSERT_EQ(KVR_SetMatchingProfile(w.get(), writer), 0);
        ASSERT_EQ(KVR_SetMatchingProfile(r.get(), 1 - writer), 0);
        KVR_SetAdaptiveMode(r.get(), 0, 0);
        flowtest::MemoryStore store;
        const std::vector<FrameEntry> enrolled = flowtest::framesOf("160x160", "fvc2000-db1", 103, 1, 2);
        ASSERT_FALSE(enrolled.empty());
        for (const FrameEntry& f : enrolled) ASSERT_GT(enrolFrame(w.get(), f, 7, store.desc), 0) << f.file;
        for (const FrameEntry& f : enrolled) EXPECT_EQ(verifyFrame(r.get(), f, store.desc), 7) << f.file;
        const std::vector<FrameEntry> more = flowtest::framesOf("160x160", "fvc2000-db1", 104, 1, 1);
        ASSERT_FALSE(more.empty());
        EXPECT_GT(enrolFrame(r.get(), more[0], 8, store.desc), 0);
        EXPECT_EQ(verifyFrame(w.get(), more[0], store.desc), 8);
        EXPECT_EQ(verifyFrame(r.get(), enrolled[0], store.desc), 7);
    }
}

// A store damaged after writing is refused under profile 1 as under profile 0,
// by both flows, and stays as it was.
TEST(MatchingProfile, DamagedStoreIsRefusedAndKept) {
    KVR_REQUIRE_DATA();
    ContextPtr ctx = makeContext("vq20c");
    ASSERT_EQ(KVR_SetMatchingProfile(ctx.get(), 1), 0);
    KVR_SetBackupTemplatePolicy(ctx.get(), 0);
    flowtest::MemoryStore store;
    const std::vector<FrameEntry> frames = flowtest::framesOf("88x88", "fvc2000-db1", 101, 1, 2);
    ASSERT_GE(frames.size(), 2u);
    ASSERT_GT(enrolFrame(ctx.get(), frames[0], 4, store.desc), 0);
    for (const size_t at : {size_t{10}, static_cast<size_t>(store.desc.usedSize) - 5}) {
        SCOPED_TRACE("byte " + std::to_string(at));
        flowtest::MemoryStore damaged;
        std::copy(store.buffer.begin(), store.buffer.begin() + store.desc.usedSize, damaged.buffer.begin());
        damaged.desc.usedSize = store.desc.usedSize;
        damaged.buffer[at] ^= 0x5a;
        const std::vector<uint8_t> before = usedBytes(damaged);
        EXPECT_EQ(verifyFrame(ctx.get(), frames[0], damaged.desc), KVR_ERR_BAD_TEMPLATE);
        EXPECT_EQ(enrolFrame(ctx.get(), frames[1], 4, damaged.desc), KVR_ERR_BAD_TEMPLATE);
        EXPECT_EQ(usedBytes(damaged), before);
    }
}

// Under profile 1 the answer is the best finger, the lower id on equal
// scores, wherever the fingers stand in the verification order (profile 0's
// first match in that order is held by the result digest). Fingers 9, 6 and 4 hold the same
// touches, so all three match the probe with the same score; finger 0,
// always tried first, holds other touches of the same finger. The attempt's
// threshold accounts for every compared sample of the four fingers.
TEST(MatchingProfile, BestFingerWinsWhateverTheOrder) {
    KVR_REQUIRE_DATA();
    const std::vector<FrameEntry> same = flowtest::framesOf("88x88", "fvc2000-db1", 101, 1, 1);
    const std::vector<FrameEntry> other = flowtest::framesOf("88x88", "fvc2000-db1", 101, 2, 3);
    ASSERT_FALSE(same.empty());
    ASSERT_FALSE(other.empty());
    ContextPtr writer = makeContext("vq20c");
    ASSERT_EQ(KVR_SetMatchingProfile(writer.get(), 1), 0);
    flowtest::MemoryStore store;
    for (int32_t id : {9, 6, 4})
        for (const FrameEntry& f : same) ASSERT_GE(enrolFrame(writer.get(), f, id, store.desc), 0);
    for (const FrameEntry& f : other) enrolFrame(writer.get(), f, 0, store.desc);
    const int32_t expected = 4;
    for (int32_t workers : {1, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " worker(s)");
        ContextPtr ctx = makeContext("vq20c");
        ASSERT_EQ(KVR_SetMatchingProfile(ctx.get(), 1), 0);
        ASSERT_EQ(KVR_SetAdaptiveMode(ctx.get(), 0, 0), 0);
        ASSERT_EQ(KVR_SetSecurityLevel(ctx.get(), 1), 0);
        ASSERT_EQ(KVR_SetWorkerCount(ctx.get(), workers), 0);
        std::vector<uint8_t> probe = kvrtest::readPgm(same.front().file).pixels;
        kvr::VerifyReport report;
        kvr::VerifyRequest request;
        request.report = &report;
        const int32_t answer = kvr::verifyTouch(*kvr::fromHandle(ctx.get()), probe.data(),
                                                static_cast<int32_t>(probe.size()), store.desc, request);
        EXPECT_EQ(answer, expected);
        EXPECT_EQ(report.finger, expected);
        EXPECT_GE(report.score, report.threshold);
        EXPECT_EQ(report.otherScore, report.score);  // 9 and 6 score alike
        // The attempt's threshold for the samples compared, above the one of a single comparison.
        EXPECT_EQ(report.threshold, kvr::attemptThreshold(kvr::consensusLevels(88, 88), 1, report.samplesCompared));
        EXPECT_GT(report.threshold, kvr::consensusLevels(88, 88).accept[1]);
        // Verified fingers move up the order; the answer stays.
        EXPECT_EQ(verifyFrame(ctx.get(), same.front(), store.desc), expected);
        EXPECT_EQ(verifyFrame(ctx.get(), same.front(), store.desc), expected);
    }
}

std::map<std::string, double> coverageOf(const std::string& model) {
    std::map<std::string, double> out;
    std::ifstream in(kvrtest::dataDir() + "/coverage/enrol-1-4-" + model + ".txt");
    std::string name;
    double fraction = 0;
    while (in >> name >> fraction) out[name] = fraction;
    return out;
}

struct Rates {
    int genuine = 0, accepted = 0, matchable = 0, matchableAccepted = 0, wrongFinger = 0;
    int impostors = 0, impostorsAccepted = 0;
};

// Fingers 101-105 enrolled from every frame of impressions 1-4, every frame of
// impressions 5-8 of fingers 101-110 verified, at security level 1.
Rates enrolVerify(const std::string& folder, const std::string& set) {
    ContextPtr ctx = makeContext(kvrtest::modelNameFor(folder));
    EXPECT_EQ(KVR_SetMatchingProfile(ctx.get(), 1), 0);
    EXPECT_EQ(KVR_SetSecurityLevel(ctx.get(), 1), 0);
    flowtest::MemoryStore store;
    for (int finger = 101; finger <= 105; ++finger)
        for (const FrameEntry& f : flowtest::framesOf(folder, set, finger, 1, 4)) enrolFrame(ctx.get(), f, finger, store.desc);
    const std::map<std::string, double> coverage = coverageOf(folder);
    Rates r;
    for (int finger = 101; finger <= 110; ++finger)
        for (const FrameEntry& f : flowtest::framesOf(folder, set, finger, 5, 8)) {
            const int32_t answer = verifyFrame(ctx.get(), f, store.desc);
            if (finger > 105) {
                ++r.impostors;
                r.impostorsAccepted += answer >= 0;
                continue;
            }
            ++r.genuine;
            r.accepted += answer == finger;
            r.wrongFinger += answer >= 0 && answer != finger;
            const auto listed = coverage.find(f.file.substr(f.file.rfind('/') + 1));
            if (listed != coverage.end() && listed->second >= 0.3) {
                ++r.matchable;
                r.matchableAccepted += answer == finger;
            }
        }
    return r;
}

// Floors a little below what the build reaches; no impostor touch and no
// wrong finger is ever accepted.
TEST(MatchingProfile, AccurateProfileRatesOnTheRealPrints) {
    KVR_REQUIRE_DATA();
    struct Case {
        const char* folder;
        const char* set;
        int minAccepted;            // of the genuine touches
        int minMatchableAccepted;   // of the matchable ones
    };
    // Every set at 88x88 (cheap, and the hardest model); the hardest tuning
    // set at the two larger models.
    const Case cases[] = {
        {"88x88", "fvc2000-db1", 26, 20},   {"88x88", "fvc2000-db2", 6, 5},   {"88x88", "fvc2002-db2", 18, 18},
        {"160x160", "fvc2000-db2", 27, 21}, {"96x176", "fvc2000-db2", 20, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.set);
        const Rates r = enrolVerify(c.folder, c.set);
        EXPECT_GE(r.accepted, c.minAccepted);
        EXPECT_GE(r.matchableAccepted, c.minMatchableAccepted);
        EXPECT_EQ(r.wrongFinger, 0);
        EXPECT_EQ(r.impostorsAccepted, 0);
    }
}

}  // namespace
