// The compact store generation: what a round trip keeps and drops, the caps,
// refusal outside the accurate profile, damaged compact plaintext, and the
// room figures of memory stores.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>

#include "TemplateFixtures.h"
#include "stream/StoreKey.h"
#include "template/CompactCodebook.h"
#include "template/CompactSection.h"
#include "template/StoreRoom.h"
#include "template/Template.h"

namespace {

using kvrtest::MemoryStore;

kvr::StoreAccess compactAccess(const kvr::StoreKey* key = nullptr) {
    kvr::StoreAccess access{key, "vq20c"};
    access.compact = true;
    access.readsCompact = true;
    access.rightSized = true;
    return access;
}

kvr::FeatureSet sampleWithStatus(std::mt19937& rng, int keypoints, uint8_t status) {
    kvr::FeatureSet s = kvrtest::randomSample(rng, keypoints);
    s.front().status = status;
    return s;
}

// The descriptor a compact store gives back for `original`.
std::array<uint8_t, kvr::kDescriptorBytes> coded(const uint8_t* original) {
    uint8_t codes[kvr::kCompactParts];
    std::array<uint8_t, kvr::kDescriptorBytes> out{};
    kvr::encodeDescriptor(original, codes);
    kvr::decodeDescriptor(codes, out.data());
    return out;
}

bool sameRecords(const kvr::SampleList& a, const kvr::SampleList& b) {
    if (a.size() != b.size()) return false;
    for (size_t s = 0; s < a.size(); ++s)
        if (a[s].size() != b[s].size() ||
            std::memcmp(a[s].data(), b[s].data(), a[s].size() * sizeof(kvr::KeypointRecord)) != 0)
            return false;
    return true;
}

int32_t saveFinger(TemplateStoreDesc& store, const kvr::StoreAccess& access, int32_t id,
                   const kvr::SampleList& samples) {
    kvr::Template tpl(0, &store, access);
    const int32_t r = tpl.open();
    if (r != 0 && r != KVR_ERR_NO_TEMPLATE) return r;
    const int32_t set = tpl.setSamples(id, samples);
    return set != 0 ? set : tpl.save();
}

TEST(CompactStore, RoundTripKeepsWhatVerificationComparesAndCodesDescriptors) {
    std::mt19937 rng(7);
    kvr::SampleList samples;
    samples.push_back(sampleWithStatus(rng, 40, kvr::kSampleMerged));    // a union: left out
    samples.push_back(sampleWithStatus(rng, 30, kvr::kSampleExcluded));  // a source: kept
    samples.push_back(sampleWithStatus(rng, 20, kvr::kSampleDetected));
    // Positions beyond a byte's span and below zero, counts of every varint
    // length and sign.
    kvr::FeatureSet& wide = samples.back();
    wide[0].x = -300;
    wide[1].y = 32767;
    const int32_t counts[] = {1, 63, 64, 8191, 8192, -5, INT32_MAX, INT32_MIN};
    for (size_t i = 0; i < std::size(counts); ++i) wide[i + 2].count = counts[i];
    // A touch as captured: every count 1, so none is stored.
    for (kvr::KeypointRecord& r : samples[1]) r.count = 1;
    EXPECT_EQ(kvr::compactSampleLength(samples[1]), kvr::kCompactSampleHead + 30 * (2 + kvr::kCompactParts));
    samples[1][29].count = 2;
    EXPECT_EQ(kvr::compactSampleLength(samples[1]), kvr::kCompactSampleHead + 30 * (3 + kvr::kCompactParts));
    samples[1][29].count = 1;

    kvr::StoreKey key;
    const uint8_t secret[32] = {1, 2, 3};
    key.set(secret, false);
    for (const kvr::StoreKey* k : {static_cast<const kvr::StoreKey*>(nullptr), static_cast<const kvr::StoreKey*>(&key)}) {
        SCOPED_TRACE(k ? "with a store key" : "without a store key");
        MemoryStore store(1 << 20);
        ASSERT_EQ(saveFinger(store.desc, compactAccess(k), 5, samples), 0);
        EXPECT_EQ(kvrtest::headerWord(store.stored(), 4), 3u);
        EXPECT_EQ(kvrtest::headerWord(store.stored(), 8), k ? 3u : 2u);  // a sample without counts

        kvr::Template back(0, &store.desc, compactAccess(k));
        ASSERT_EQ(back.open(), 0);
        const kvr::SampleList* read = back.samplesOf(5);
        ASSERT_NE(read, nullptr);
        ASSERT_EQ(read->size(), 2u);
        for (size_t s = 0; s < 2; ++s) {
            const kvr::FeatureSet& in = samples[s + 1];
            const kvr::FeatureSet& out = (*read)[s];
            ASSERT_EQ(out.size(), in.size());
            EXPECT_EQ(out.front().status, kvr::kSampleDetected);  // every kept sample is an ordinary one
            for (size_t i = 0; i < in.size(); ++i) {
                EXPECT_EQ(out[i].x, in[i].x);
                EXPECT_EQ(out[i].y, in[i].y);
                EXPECT_EQ(out[i].count, in[i].count);
                const auto expected = coded(in[i].descriptor);
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out[i].descriptor)) << "keypoint " << i;
            }
        }
        // A rewrite of decoded samples stores the very same samples.
        const std::vector<uint8_t> first = store.stored();
        back.markChanged();
        ASSERT_EQ(back.save(), 0);
        kvr::Template again(0, &store.desc, compactAccess(k));
        ASSERT_EQ(again.open(), 0);
        EXPECT_TRUE(sameRecords(*again.samplesOf(5), *read));
        if (!k) {
            EXPECT_EQ(store.stored(), first);  // same seed, same bytes
        }
    }
}

TEST(CompactStore, CapsSamplesPerFingerAndKeypointsPerSample) {
    std::mt19937 rng(11);
    // 20 samples of 5, 6, ..., 11, 5, 6, ... keypoints: the four left out are
    // the three of 5 and the earliest of 6.
    kvr::SampleList samples;
    for (int i = 0; i < kvr::kCompactMaxSamples + 4; ++i)
        samples.push_back(sampleWithStatus(rng, 5 + i % 7, kvr::kSampleDetected));
    std::vector<const kvr::FeatureSet*> expected;
    for (size_t i = 0; i < samples.size(); ++i)
        if (i != 0 && i != 1 && i != 7 && i != 14) expected.push_back(&samples[i]);
    EXPECT_EQ(kvr::compactSamplesOf(samples), expected);

    // A sample above the keypoint cap keeps the most observed keypoints, the
    // others in their order.
    const int total = kvr::kCompactMaxKeypoints + 100;
    kvr::FeatureSet big = sampleWithStatus(rng, total, kvr::kSampleDetected);
    for (int i = 0; i < total; ++i) big[i].count = i % 3 == 0 ? 5 : 1;
    MemoryStore store(1 << 22);
    ASSERT_EQ(saveFinger(store.desc, compactAccess(), 1, {big}), 0);
    kvr::Template back(0, &store.desc, compactAccess());
    ASSERT_EQ(back.open(), 0);
    const kvr::FeatureSet& kept = back.samplesOf(1)->front();
    ASSERT_EQ(kept.size(), static_cast<size_t>(kvr::kCompactMaxKeypoints));
    kvr::FeatureSet wanted;
    int ones = 0;
    for (int i = 0; i < total; ++i)
        if (big[i].count == 5 || ones++ < kvr::kCompactMaxKeypoints - (total + 2) / 3) wanted.push_back(big[i]);
    ASSERT_EQ(wanted.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].x, wanted[i].x) << i;
        EXPECT_EQ(kept[i].count, wanted[i].count) << i;
    }
}

// A compact store under access that does not read compact stores (the
// original profile): refused with -60016 by open and the queries, never
// rewritten; and an access asking for the compact form without reading it
// opens nothing.
TEST(CompactStore, RefusedWithoutTheAccurateProfileAndLeftAsItIs) {
    std::mt19937 rng(3);
    kvrtest::TempDir dir;
    const std::string path = dir.file("store.kvr");
    TemplateStoreDesc file = kvrtest::fileStore(path);
    ASSERT_EQ(saveFinger(file, compactAccess(), 2, kvrtest::randomSamples(rng, 2, 30)), 0);
    const std::vector<uint8_t> stored = kvrtest::readFile(path);

    kvr::StoreAccess original{nullptr, "vq20c"};
    kvr::Template tpl(3, &file, original);
    EXPECT_EQ(tpl.open(), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(tpl.countStoredFingers(), KVR_ERR_INVALID_PARAMETER);
    EXPECT_FALSE(tpl.isStoredFinger(2));
    // A store that failed to open is never overwritten.
    ASSERT_EQ(tpl.setSamples(2, kvrtest::randomSamples(rng, 1, 10)), 0);
    EXPECT_EQ(tpl.save(), KVR_ERR_WRITE);
    EXPECT_EQ(kvrtest::readFile(path), stored);

    // A damaged compact store is reported damaged, as any other.
    std::vector<uint8_t> damaged = stored;
    damaged.back() ^= 1;
    MemoryStore damagedCopy(damaged, 1 << 16);
    kvr::Template reading(0, &damagedCopy.desc, original);
    EXPECT_EQ(reading.open(), KVR_ERR_BAD_TEMPLATE);

    kvr::StoreAccess compactOnly = original;
    compactOnly.compact = true;
    kvr::Template refused(3, &file, compactOnly);
    EXPECT_EQ(refused.open(), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(kvrtest::readFile(path), stored);
}

// Compact plaintext that passes the digest but is not a sound compact
// layout: refused as damaged, never read past its end.
TEST(CompactStore, MalformedCompactSamplesAreRefused) {
    struct Case {
        const char* what;
        std::vector<uint8_t> sample;  // the bytes after the directory
        int32_t expected;
    };
    const auto head = [](int32_t count, uint8_t status, uint8_t width) {
        std::vector<uint8_t> b = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24),
                                  status, width, 0, 0, 0, 0};
        return b;
    };
    const auto with = [](std::vector<uint8_t> b, std::initializer_list<uint8_t> more, size_t codes) {
        b.insert(b.end(), more);
        b.insert(b.end(), codes, 0);
        return b;
    };
    const Case cases[] = {
        {"no keypoints", head(0, 0, 1), KVR_ERR_EMPTY_SAMPLE},
        {"negative count", head(-1, 0, 1), KVR_ERR_BAD_TEMPLATE},
        {"unknown status", with(head(1, 3, 1), {0, 0, 1}, kvr::kCompactParts), KVR_ERR_BAD_TEMPLATE},
        {"unknown width", with(head(1, 0, 3), {0, 0, 0, 0, 1}, kvr::kCompactParts), KVR_ERR_BAD_TEMPLATE},
        {"count beyond the bytes", with(head(1000000, 0, 1), {0, 0, 1}, kvr::kCompactParts), KVR_ERR_BAD_TEMPLATE},
        {"varint of six bytes", with(head(1, 0, 1), {0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}, kvr::kCompactParts),
         KVR_ERR_BAD_TEMPLATE},
        {"varint beyond 32 bits", with(head(1, 0, 1), {0, 0, 0xff, 0xff, 0xff, 0xff, 0x1f}, kvr::kCompactParts),
         KVR_ERR_BAD_TEMPLATE},
        {"codes cut short", with(head(1, 0, 1), {0, 0, 1}, kvr::kCompactParts - 1), KVR_ERR_BAD_TEMPLATE},
        {"sound", with(head(1, 0, 1), {0, 0, 1}, kvr::kCompactParts), 0},
        {"counts not stored", with(head(1, 0, 0x81), {0, 0}, kvr::kCompactParts), 0},
        {"counts not stored, codes cut short", with(head(1, 0, 0x81), {0, 0}, kvr::kCompactParts - 1),
         KVR_ERR_BAD_TEMPLATE},
        {"unknown width with the flag", with(head(1, 0, 0x83), {0, 0, 0, 0, 0, 0}, kvr::kCompactParts),
         KVR_ERR_BAD_TEMPLATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvrtest::PlainBuilder plain;
        plain.i32(1).entry(9, 1, "finger-nine");
        std::vector<uint8_t> bytes = plain.bytes();
        bytes.insert(bytes.end(), c.sample.begin(), c.sample.end());
        // Both plain compact generations read the same layout, the flag
        // included (3.0.0 stores were written with it before 3.2.0).
        for (uint32_t minor : {0u, 2u}) {
            SCOPED_TRACE(minor);
            kvrtest::StoreShape shape;
            shape.major = 3;
            shape.minor = minor;
            shape.patch = 0;
            MemoryStore store(kvrtest::craftStore(bytes, shape), 1 << 16);
            kvr::Template tpl(0, &store.desc, compactAccess());
            EXPECT_EQ(tpl.open(), c.expected);
            EXPECT_EQ(tpl.fingerCount(), c.expected == 0 ? 1 : 0);
        }
    }
}

// The generation a save writes follows the samples: one that leaves out its
// counts needs 3.2.0 (3.3.0 under a key), a store whose samples all keep them
// stays 3.0.0 (3.1.0), which every compact reader knows.
TEST(CompactStore, GenerationFollowsTheCountsAndBothRead) {
    std::mt19937 rng(5);
    kvr::FeatureSet captured = kvrtest::randomSample(rng, 12);
    for (kvr::KeypointRecord& r : captured) r.count = 1;
    kvr::FeatureSet observed = captured;
    observed[3].count = 4;
    kvr::StoreKey key;
    const uint8_t secret[32] = {9};
    key.set(secret, false);
    struct Case {
        const char* what;
        kvr::SampleList samples;
        uint32_t minor, keyedMinor;
    };
    const Case cases[] = {
        {"counts kept", {observed}, 0, 1},
        {"counts left out", {captured}, 2, 3},
        {"either", {observed, captured}, 2, 3},
    };
    for (const Case& c : cases) {
        for (const kvr::StoreKey* k : {static_cast<const kvr::StoreKey*>(nullptr), static_cast<const kvr::StoreKey*>(&key)}) {
            SCOPED_TRACE(std::string(c.what) + (k ? ", keyed" : ""));
            MemoryStore store(1 << 16);
            ASSERT_EQ(saveFinger(store.desc, compactAccess(k), 4, c.samples), 0);
            EXPECT_EQ(kvrtest::headerWord(store.stored(), 4), 3u);
            EXPECT_EQ(kvrtest::headerWord(store.stored(), 8), k ? c.keyedMinor : c.minor);
            kvr::Template back(0, &store.desc, compactAccess(k));
            ASSERT_EQ(back.open(), 0);
            ASSERT_NE(back.samplesOf(4), nullptr);
            ASSERT_EQ(back.samplesOf(4)->size(), c.samples.size());
            for (size_t i = 0; i < c.samples.size(); ++i)
                EXPECT_EQ((*back.samplesOf(4))[i][3].count, c.samples[i][3].count);
        }
    }
}

// A sound store of a generation this build does not know is refused as
// newer (-60016) under either profile: not read, not restored over from its
// backup, not rewritten. A header that fails its CRC still reads as damaged.
TEST(CompactStore, NewerGenerationsAreRefusedAndLeftAsTheyAre) {
    std::mt19937 rng(8);
    kvrtest::PlainBuilder plain;
    plain.i32(1).entry(9, 1, "finger-nine");
    std::vector<uint8_t> bytes = plain.bytes();
    const std::vector<uint8_t> sample = {1, 0, 0, 0, 0, 0x81, 0, 0, 0, 0, 0, 0};
    bytes.insert(bytes.end(), sample.begin(), sample.end());
    bytes.insert(bytes.end(), kvr::kCompactParts, 0);
    kvr::StoreAccess original{nullptr, "vq20c"};
    const struct {
        uint32_t major, minor, patch;
    } versions[] = {{3, 4, 0}, {3, 2, 1}, {4, 0, 0}, {1000, 0, 0}};
    for (const auto& v : versions) {
        SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch));
        kvrtest::StoreShape shape;
        shape.major = v.major;
        shape.minor = v.minor;
        shape.patch = v.patch;
        const std::vector<uint8_t> newer = kvrtest::craftStore(bytes, shape);
        for (const kvr::StoreAccess& access : {compactAccess(), original}) {
            MemoryStore store(newer, 1 << 16);
            kvr::Template tpl(0, &store.desc, access);
            EXPECT_EQ(tpl.open(), KVR_ERR_INVALID_PARAMETER);
            EXPECT_EQ(tpl.countStoredFingers(), KVR_ERR_INVALID_PARAMETER);
        }
        std::vector<uint8_t> damaged = newer;
        damaged[44] ^= 1;  // the header CRC
        MemoryStore damagedStore(damaged, 1 << 16);
        kvr::Template reading(0, &damagedStore.desc, compactAccess());
        EXPECT_EQ(reading.open(), KVR_ERR_BAD_TEMPLATE);

        // A file store with a sound backup: the newer main file stands.
        kvrtest::TempDir dir;
        const std::string path = dir.file("store.kvr");
        TemplateStoreDesc file = kvrtest::fileStore(path);
        ASSERT_EQ(saveFinger(file, compactAccess(), 2, kvrtest::randomSamples(rng, 1, 20)), 0);
        kvrtest::writeFile(path + ".bak", kvrtest::readFile(path));
        kvrtest::writeFile(path, newer);
        kvr::Template tpl(kvr::kBackupFallback, &file, compactAccess());
        EXPECT_EQ(tpl.open(), KVR_ERR_INVALID_PARAMETER);
        ASSERT_EQ(tpl.setSamples(2, kvrtest::randomSamples(rng, 1, 10)), 0);
        EXPECT_EQ(tpl.save(), KVR_ERR_WRITE);
        EXPECT_EQ(kvrtest::readFile(path), newer);
    }
}

// The room figures: the original rule whatever is stored, and under the
// right-sized rule a bound that covers what an enrolment and an update can
// add to a compact store.
TEST(CompactStore, RoomFigures) {
    std::mt19937 rng(9);
    MemoryStore store(1 << 22);
    kvr::Template empty(0, &store.desc, compactAccess());
    ASSERT_EQ(empty.open(), KVR_ERR_NO_TEMPLATE);
    kvr::RoomRule original;
    EXPECT_EQ(kvr::storeRoomNeeded(empty, 1000, KVR_ROOM_ENROL, original), 1000 + KVR_MEMORY_CHUNK_SIZE);
    EXPECT_EQ(kvr::storeRoomNeeded(empty, 1000, KVR_ROOM_VERIFY, original), 1000 + kvr::kSampleUpdateRoom);
    original.adaptiveVerify = false;
    EXPECT_EQ(kvr::storeRoomNeeded(empty, 1000, KVR_ROOM_VERIFY, original), 1000);
    EXPECT_EQ(kvr::storeRoomNeeded(empty, INT32_MAX - 10, KVR_ROOM_ENROL, original), INT32_MAX);

    kvr::RoomRule right;
    right.rightSized = true;
    // A first finger of the largest sample a compact store keeps.
    const int32_t firstBound = kvr::storeRoomNeeded(empty, 0, KVR_ROOM_ENROL, right);
    kvr::FeatureSet big = sampleWithStatus(rng, kvr::kCompactMaxKeypoints, kvr::kSampleDetected);
    for (kvr::KeypointRecord& r : big) {
        r.x = static_cast<int16_t>(r.x * 100);  // wide positions
        r.count = 100000;                       // long counts
    }
    const std::string longest(kvr::kMaxUuidLength, 'u');
    {
        kvr::Template tpl(0, &store.desc, compactAccess());
        ASSERT_EQ(tpl.open(), KVR_ERR_NO_TEMPLATE);
        ASSERT_EQ(tpl.setSamples(1, {big}), 0);
        ASSERT_EQ(tpl.save(), 0);
    }
    EXPECT_LE(store.desc.usedSize, firstBound);
    EXPECT_GT(store.desc.usedSize, firstBound / 2);  // a bound, not a blanket figure

    kvr::Template opened(0, &store.desc, compactAccess());
    ASSERT_EQ(opened.open(), 0);
    const int32_t used = store.desc.usedSize;
    EXPECT_EQ(kvr::storeRoomNeeded(opened, used, KVR_ROOM_VERIFY, original), used);
    EXPECT_GE(kvr::storeRoomNeeded(opened, used, KVR_ROOM_VERIFY, right), used);
    EXPECT_LT(kvr::storeRoomNeeded(opened, used, KVR_ROOM_ENROL, right), used + 100000);
}

}  // namespace
