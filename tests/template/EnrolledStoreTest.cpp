// What a whole enrolment stores, touch by touch, under the accurate profile:
// the coverage and the decoded fingers after each touch equal the values
// committed here (written by the build before the enrolment speed work),
// whether one context makes every touch or each touch has a fresh one. A
// context reopening the memory store it saved itself skips the data digest
// of unchanged bytes, so a store edited between its touches must still be
// reported damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/ResultDigest.h"
#include "common/TestData.h"
#include "kvr.h"

namespace {

struct MemoryStore {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(KVR_MEMORY_CHUNK_SIZE + 4000000);
    TemplateStoreDesc desc{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
};

SensorContext* accurateContext(const char* model) {
    SensorContext* context = KVR_ContextInit(model);
    KVR_SetMatchingProfile(context, 1);
    return context;
}

// Frame 0 of impressions 1 to 4 of finger 101 of fvc2000-db1.
std::vector<std::vector<uint8_t>> touches(const std::string& folder) {
    std::vector<std::vector<uint8_t>> out;
    for (const kvrtest::FrameEntry& e : kvrtest::framesOfModel(folder))
        if (e.db == "fvc2000-db1" && e.finger == 101 && e.impression <= 4 && e.k == 0)
            out.push_back(kvrtest::readPgm(e.file).pixels);
    return out;
}

std::string outcome(int32_t coverage, const TemplateStoreDesc& store) {
    return std::to_string(coverage) + ":" + kvrtest::storeContent(store);
}

struct Case {
    const char* folder;
    const char* model;
    std::vector<std::string> expected;  // per touch: coverage and stored content
};

const Case kCases[] = {
    {"88x88", "vq20c", {"71:1536e93cad9691f4", "98:cdbfb0eb77465d98", "171:d87b5265f4312eaf", "246:28e3418ffc96013b"}},
    {"160x160", "vq40c", {"86:d583addc15bc7767", "105:454eed264edfd333", "130:e8c7fca5d1578330", "186:d0d49870c0f4acb3"}},
    {"96x176", "vq60c", {"81:419dea65b7857ff8", "100:a91f2e0af766c4ec", "130:618c40e5a9aa7d49", "214:8991856c9e57bd67"}},
};

TEST(EnrolledStore, WholeEnrolmentStoresWhatItStoredBefore) {
    KVR_REQUIRE_DATA();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.folder);
        const std::vector<std::vector<uint8_t>> frames = touches(c.folder);
        ASSERT_EQ(frames.size(), 4u);
        for (bool freshPerTouch : {false, true}) {
            SCOPED_TRACE(freshPerTouch ? "a fresh context per touch" : "one context");
            MemoryStore store;
            SensorContext* context = accurateContext(c.model);
            std::vector<std::string> got;
            for (const std::vector<uint8_t>& t : frames) {
                if (freshPerTouch) {
                    KVR_ContextDeinit(context);
                    context = accurateContext(c.model);
                }
                const int32_t r = KVR_Enrol(context, t.data(), static_cast<int32_t>(t.size()), 101, nullptr, &store.desc);
                got.push_back(outcome(r, store.desc));
            }
            KVR_ContextDeinit(context);
            EXPECT_EQ(got, c.expected);
        }
    }
}

TEST(EnrolledStore, StoreEditedBetweenTouchesIsReportedDamaged) {
    KVR_REQUIRE_DATA();
    const std::vector<std::vector<uint8_t>> frames = touches("88x88");
    ASSERT_EQ(frames.size(), 4u);
    const auto enrol = [](SensorContext* context, const std::vector<uint8_t>& t, MemoryStore& store) {
        return KVR_Enrol(context, t.data(), static_cast<int32_t>(t.size()), 101, nullptr, &store.desc);
    };
    SensorContext* context = accurateContext("vq20c");
    MemoryStore store;
    ASSERT_GT(enrol(context, frames[0], store), 0);
    ASSERT_GT(enrol(context, frames[1], store), 0);

    // One byte in the middle of the stored data, same size: only the data
    // digest tells.
    const std::vector<uint8_t> saved(store.buffer.begin(), store.buffer.begin() + store.desc.usedSize);
    const size_t middle = saved.size() / 2;
    store.buffer[middle] ^= 0x5a;
    EXPECT_EQ(enrol(context, frames[2], store), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(store.desc.usedSize, static_cast<int32_t>(saved.size()));
    store.buffer[middle] ^= 0x5a;
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), store.buffer.begin())) << "the damaged store was changed";

    // Mended, the store is the one saved and the touch goes on as in a fresh
    // context.
    const int32_t coverage = enrol(context, frames[2], store);
    MemoryStore fresh;
    std::copy(saved.begin(), saved.end(), fresh.buffer.begin());
    fresh.desc.usedSize = static_cast<int32_t>(saved.size());
    SensorContext* other = accurateContext("vq20c");
    EXPECT_EQ(outcome(coverage, store.desc), outcome(enrol(other, frames[2], fresh), fresh.desc));
    KVR_ContextDeinit(other);
    KVR_ContextDeinit(context);
}

}  // namespace
