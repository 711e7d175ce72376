// Stores move between machines: a store written on one architecture must
// open, list and verify the same on another, and the same touches enrolled
// anywhere must store the same fingers. The store committed beside this test
// was written on x86-64 from real frames, with the verdicts that machine gave
// for its probes under both matching profiles; every build (64- and 32-bit
// ARM under emulation too) reads those very bytes and must agree line by line.
// With KVR_WRITE_STORE_FIXTURE set, the test writes the store and the
// verdicts of this machine there instead (to renew them on x86-64).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/ResultDigest.h"
#include "common/TestData.h"
#include "kvr.h"

namespace {

using kvrtest::FrameEntry;

const std::string kFixtureDir = std::string(KVR_SOURCE_DIR) + "/tests/template/fixtures";
constexpr const char* kModel = "vq20c";
constexpr const char* kFolder = "88x88";
constexpr const char* kSet = "fvc2000-db1";
const std::vector<int> kEnrolled = {101, 102, 103};
constexpr int kImpostor = 104;

struct Frame {
    std::string name;
    std::vector<uint8_t> pixels;
};

// Frames 0 of the given impressions of one finger, in manifest order.
std::vector<Frame> framesOf(int finger, int first, int last) {
    std::vector<Frame> out;
    for (const FrameEntry& e : kvrtest::framesOfModel(kFolder)) {
        if (e.db != kSet || e.finger != finger || e.k != 0 || e.impression < first || e.impression > last) continue;
        out.push_back({e.file.substr(e.file.find_last_of('/') + 1), kvrtest::readPgm(e.file).pixels});
    }
    return out;
}

struct MemoryStore {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(KVR_MEMORY_CHUNK_SIZE + 4000000);
    TemplateStoreDesc desc{KVR_STORE_MEMORY, nullptr, buffer.data(), 0, static_cast<int32_t>(buffer.size())};
    std::vector<uint8_t> bytes() const { return {buffer.begin(), buffer.begin() + desc.usedSize}; }
};

// Impressions 1 to 4 of every enrolled finger into a fresh store.
std::vector<uint8_t> enrolHere() {
    SensorContext* context = KVR_ContextInit(kModel);
    MemoryStore store;
    for (int finger : kEnrolled)
        for (const Frame& f : framesOf(finger, 1, 4))
            EXPECT_GE(KVR_Enrol(context, f.pixels.data(), static_cast<int32_t>(f.pixels.size()), finger, nullptr,
                                &store.desc),
                      0)
                << f.name;
    KVR_ContextDeinit(context);
    return store.bytes();
}

// What this machine makes of stored bytes: their decoded fingers, the finger
// list, and per profile the verdict on every probe (impressions 5 to 8 of
// the enrolled fingers and of one finger never enrolled) with updates off,
// so that the bytes stay as they came.
std::string readOut(const std::vector<uint8_t>& stored) {
    std::ostringstream out;
    MemoryStore store;
    std::copy(stored.begin(), stored.end(), store.buffer.begin());
    store.desc.usedSize = static_cast<int32_t>(stored.size());
    out << "content " << kvrtest::storeContent(store.desc) << '\n';
    SensorContext* context = KVR_ContextInit(kModel);
    KVR_SetAdaptiveMode(context, 0, 0);
    out << "fingers " << KVR_GetTemplateCount(context, &store.desc) << '\n';
    std::vector<int> probes = kEnrolled;
    probes.push_back(kImpostor);
    for (int profile : {0, 1}) {
        EXPECT_EQ(KVR_SetMatchingProfile(context, profile), 0);
        for (int finger : probes)
            for (const Frame& f : framesOf(finger, 5, 8))
                out << "profile " << profile << ' ' << f.name << " verdict "
                    << KVR_Verify(context, f.pixels.data(), static_cast<int32_t>(f.pixels.size()), &store.desc)
                    << '\n';
    }
    KVR_ContextDeinit(context);
    EXPECT_EQ(store.bytes(), stored) << "verification with updates off changed the store";
    return out.str();
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(CrossArchitectureStore, CommittedStoreReadsAndVerifiesAsWhereItWasWritten) {
    KVR_REQUIRE_DATA();
    if (const char* dir = std::getenv("KVR_WRITE_STORE_FIXTURE")) {
        const std::vector<uint8_t> bytes = enrolHere();
        std::ofstream(std::string(dir) + "/store-vq20c.tpl", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        std::ofstream(std::string(dir) + "/store-vq20c.txt", std::ios::binary) << readOut(bytes);
        GTEST_SKIP() << "wrote the store and its verdicts to " << dir;
    }
    const std::vector<uint8_t> committed = readBytes(kFixtureDir + "/store-vq20c.tpl");
    const std::string expected = readText(kFixtureDir + "/store-vq20c.txt");
    ASSERT_FALSE(committed.empty()) << "committed store missing";
    ASSERT_FALSE(expected.empty()) << "committed verdicts missing";

    std::istringstream want(expected), got(readOut(committed));
    std::string a, b;
    int line = 0;
    while (true) {
        const bool moreWant = static_cast<bool>(std::getline(want, a));
        const bool moreGot = static_cast<bool>(std::getline(got, b));
        ++line;
        if (!moreWant && !moreGot) break;
        ASSERT_EQ(moreWant, moreGot) << "line counts differ at line " << line;
        EXPECT_EQ(a, b) << "line " << line;
    }
    // Genuine and impostor probes under both profiles.
    EXPECT_GT(line, 30);
}

TEST(CrossArchitectureStore, SameTouchesStoreTheSameFingersEverywhere) {
    KVR_REQUIRE_DATA();
    const std::string expected = readText(kFixtureDir + "/store-vq20c.txt");
    ASSERT_FALSE(expected.empty()) << "committed verdicts missing";
    // The seed and the identifiers are drawn anew, so the bytes differ; the
    // decoded fingers may not, nor what verification makes of them.
    EXPECT_EQ(readOut(enrolHere()), expected);
}

}  // namespace
