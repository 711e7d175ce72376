// A context keeps the stored samples of the template it opened laid out for
// the descriptor search. Those layouts must never outlive what they were made
// from: a context that goes from store to store, and through stores its own
// adaptive updates rewrite, answers every call as a fresh context would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FlowSupport.h"
#include "api/ApiSupport.h"
#include "api/EnrolmentFlow.h"
#include "api/FlowReports.h"

namespace {

using flowtest::ContextPtr;
using flowtest::enrolFrame;
using flowtest::makeContext;
using kvrtest::FrameEntry;

struct Answer {
    int32_t result;
    float score;
    std::vector<uint8_t> store;
};

ContextPtr accurateContext(int32_t workers) {
    ContextPtr ctx = makeContext("vq20c");
    EXPECT_EQ(KVR_SetMatchingProfile(ctx.get(), 1), 0);
    EXPECT_EQ(KVR_SetWorkerCount(ctx.get(), workers), 0);
    return ctx;
}

Answer verify(SensorContext* ctx, const std::vector<uint8_t>& probe, flowtest::MemoryStore& store) {
    kvr::VerifyReport report;
    kvr::VerifyRequest request;
    request.report = &report;
    Answer a;
    a.result = kvr::verifyTouch(*kvr::fromHandle(ctx), probe.data(), static_cast<int32_t>(probe.size()), store.desc,
                                request);
    a.score = report.score;
    a.store = flowtest::usedBytes(store);
    return a;
}

TEST(KeptLayouts, ContextAnswersAsAFreshOneAcrossStoresAndUpdates) {
    KVR_REQUIRE_DATA();
    // Two stores of the same shape, finger 1 being another person in each,
    // so a layout served from the wrong store turns a refusal into a match.
    flowtest::MemoryStore stores[2];
    ContextPtr writer = accurateContext(1);
    for (int s = 0; s < 2; ++s)
        for (const FrameEntry& f : flowtest::framesOf("88x88", "fvc2000-db1", 101 + s, 1, 4))
            enrolFrame(writer.get(), f, 1, stores[s].desc);
    std::vector<std::vector<uint8_t>> probes;
    for (int s = 0; s < 2; ++s)
        for (const FrameEntry& f : flowtest::framesOf("88x88", "fvc2000-db1", 101 + s, 5, 6))
            probes.push_back(kvrtest::readPgm(f.file).pixels);
    ASSERT_GE(probes.size(), 4u);
    for (int32_t workers : {1, 3}) {
        SCOPED_TRACE(std::to_string(workers) + " worker(s)");
        flowtest::MemoryStore kept[2];
        for (int s = 0; s < 2; ++s) {
            kept[s].buffer = stores[s].buffer;
            kept[s].desc.buffer = kept[s].buffer.data();
            kept[s].desc.usedSize = stores[s].desc.usedSize;
        }
        ContextPtr ctx = accurateContext(workers);
        int accepted = 0;
        // Every probe against both stores, twice over, the stores changing
        // under adaptive updates as they go.
        for (int round = 0; round < 2; ++round)
            for (size_t p = 0; p < probes.size(); ++p)
                for (int s = 0; s < 2; ++s) {
                    SCOPED_TRACE("round " + std::to_string(round) + " probe " + std::to_string(p) + " store " +
                                 std::to_string(s));
                    flowtest::MemoryStore copy;
                    std::copy(kept[s].buffer.begin(), kept[s].buffer.begin() + kept[s].desc.usedSize,
                              copy.buffer.begin());
                    copy.desc.usedSize = kept[s].desc.usedSize;
                    ContextPtr fresh = accurateContext(workers);
                    const Answer expected = verify(fresh.get(), probes[p], copy);
                    const Answer got = verify(ctx.get(), probes[p], kept[s]);
                    EXPECT_EQ(got.result, expected.result);
                    EXPECT_EQ(got.score, expected.score);
                    EXPECT_EQ(got.store, expected.store);
                    accepted += got.result >= 0;
                }
        // The sequence must hold both answers to mean anything.
        EXPECT_GT(accepted, 0);
        EXPECT_LT(accepted, 16);
    }
}

}  // namespace
