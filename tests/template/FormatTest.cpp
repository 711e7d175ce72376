// The stored format: layout of what the codec writes, the header, CRC and
// digest checks, the directory and sample rules of the reader, and bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "TemplateFixtures.h"
#include "stream/AESStreams.h"
#include "stream/ByteArrayStreams.h"
#include "stream/Crc.h"
#include "stream/MemoryStreams.h"
#include "stream/SecurityKey.h"
#include "template/ScratchOutputStream.h"
#include "template/Template_latest.h"

using namespace kvr;
using namespace kvrtest;

namespace {

// One template as the codec sees it: samples and identifiers by finger id, the set of identifiers
// in use, and the seed. Saving takes all of them and loading fills all of them, so the tests pass
// them round as one value.
struct Maps {
    FingerMap fingers;
    FingerUuidMap uuids;
    UuidSet uuidSet;
    // -1 means no seed yet: the save draws one and stores it back here, while another value, such
    // as -5, is written as it stands.
    int32_t seed = -1;

    // Keeps the three containers in step. Tests that want them to disagree fill the members
    // directly instead. Adding an id a second time would leave its earlier identifier behind in
    // uuidSet.
    void add(int32_t id, const std::string& uuid, SampleList samples) {
        fingers[id] = std::move(samples);
        uuids[id] = uuid;
        uuidSet.insert(uuid);
    }
};

// Saves into a sink with the largest possible limit, so a failure comes from the maps and not from
// lack of room. The maps are not const because a first save writes its drawn seed into them. On
// failure the bytes that reached the sink are still returned, so that a caller can check there are
// none.
std::vector<uint8_t> encode(Maps& maps, int32_t* result = nullptr) {
    Template_latest codec(kCurrentTemplateVersion);
    ScratchOutputStream sink(INT32_MAX);
    // A value no save can report, so an untouched size can be told from one that was set.
    int32_t size = -7;
    const int32_t r = codec.save(sink, maps.fingers, maps.uuids, maps.uuidSet, maps.seed, size);
    if (result) *result = r;
    if (r != 0) {
        EXPECT_EQ(size, -7) << "size reported for a failed save";
        return sink.bytes();
    }
    EXPECT_EQ(size, static_cast<int32_t>(sink.bytes().size()));
    return sink.bytes();
}

// Goes the way a real load does: the version found by the probe picks the loader, which then reads
// the same source. An empty stream probes as version 0, and the loader for that answers
// KVR_ERR_NO_TEMPLATE.
int32_t decode(const std::vector<uint8_t>& bytes, Maps& maps) {
    MemoryInputStream source(bytes.data(), static_cast<int32_t>(bytes.size()));
    const auto codec = createLoader(probeVersion(source));
    return codec->load(source, maps.fingers, maps.uuids, maps.uuidSet, maps.seed);
}

// Runs the header check alone, without decoding fingers. It covers the header and the data digest
// but not the seed block, so a store can pass here and still fail in decode. The mode and reserved
// word are dropped.
int32_t check(const std::vector<uint8_t>& bytes) {
    MemoryInputStream source(bytes.data(), static_cast<int32_t>(bytes.size()));
    Template_latest codec(0);
    uint32_t mode = 99, reserved = 99;
    return codec.checkHeader(source, mode, reserved);
}

// Builds a distinct identifier of 36 characters, which with the closing zero fills the 37 bytes
// exactly. For 7 it gives 00000007-0000-4000-8000-000000000031, since 7 * 7 = 49 is 31 in hex.
std::string uuidOf(int i) {
    char text[37];
    std::snprintf(text, sizeof text, "%08x-0000-4000-8000-%012x", i, i * 7);
    return text;
}

// Three fingers with a few samples each, ids not in insertion order.
Maps sampleMaps(std::mt19937& rng) {
    Maps maps;
    maps.add(7, uuidOf(7), randomSamples(rng, 3, 20));
    maps.add(-2, uuidOf(2), randomSamples(rng, 1, 1));
    maps.add(3, uuidOf(3), {});
    return maps;
}

// Reads the seed without the codec, so that a mistake made alike in saving and loading would still
// show. The block starts right after the 48 header bytes and takes 17: one AES block of 16 and its
// check byte. The key comes from the version written as text, and the seed is the first four plain
// bytes, lowest byte first.
int32_t decryptedSeed(const std::vector<uint8_t>& store) {
    uint8_t key[32], iv[16];
    SecurityKey().deriveKey("1001009", key, iv);
    ByteArrayInputStream block(store.data() + 48, 17);
    AESInputStream in(&block, key, iv, kEncryptAES256CBCCrc8);
    uint8_t b[4] = {};
    EXPECT_EQ(in.open(), 0);
    EXPECT_EQ(in.read(b, 4, 0), 4);
    return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

}  // namespace

TEST(TemplateFormat, EmptyTemplateIsEightyOneBytesWithSoundHeader) {
    Maps maps;
    const std::vector<uint8_t> store = encode(maps);
    // 48 bytes of header, 17 of seed block and 16 of data: the plain data is just a finger count
    // of zero, four bytes, which encryption fills up to one AES block.
    ASSERT_EQ(store.size(), 81u);
    EXPECT_EQ(std::memcmp(store.data(), "KVRF", 4), 0);
    // The three version words 1, 1 and 9 together make 1001009, the number the codec reports and
    // the text the seed key is derived from.
    EXPECT_EQ(headerWord(store, 4), 1u);
    EXPECT_EQ(headerWord(store, 8), 1u);
    EXPECT_EQ(headerWord(store, 12), 9u);
    EXPECT_EQ(headerWord(store, 16), 16u);  // dataSize
    EXPECT_EQ(headerWord(store, 20), 0u);   // reserved
    EXPECT_EQ(headerWord(store, 24), 1u);   // dataMode
    // The CRC sits in the last header word and covers the 44 bytes before it, so any change to
    // those bytes must be followed by a new CRC.
    EXPECT_EQ(headerWord(store, 44), crc32(store.data(), 44));
    EXPECT_NE(maps.seed, -1) << "the first save draws a seed";
    EXPECT_EQ(decryptedSeed(store), maps.seed);

    Maps back;
    EXPECT_EQ(decode(store, back), 0);
    EXPECT_TRUE(back.fingers.empty());
    EXPECT_EQ(back.seed, maps.seed);
}

TEST(TemplateFormat, RoundTripKeepsRecordsIdentifiersAndOrder) {
    std::mt19937 rng(11);
    Maps maps = sampleMaps(rng);
    const std::vector<uint8_t> store = encode(maps);
    // Independent encoder, same plaintext: the codec lays the data out as documented.
    PlainBuilder plain;
    // The plain data is the finger count, then the whole directory, then the samples, each led by
    // its keypoint count. Having the directory in front lets queries answer without touching a
    // sample.
    plain.i32(3);
    for (const auto& [id, samples] : maps.fingers)
        plain.entry(id, static_cast<int32_t>(samples.size()), maps.uuids[id]);
    for (const auto& [id, samples] : maps.fingers)
        for (const FeatureSet& s : samples) plain.i32(static_cast<int32_t>(s.size())).records(s);
    StoreShape shape;
    // The seed was drawn during encode, so the crafted store has to take it over or the bytes
    // could not match.
    shape.seed = maps.seed;
    EXPECT_EQ(store, craftStore(plain.bytes(), shape));

    Maps back;
    ASSERT_EQ(decode(store, back), 0);
    ASSERT_EQ(back.fingers.size(), 3u);
    for (const auto& [id, samples] : maps.fingers) {
        ASSERT_EQ(back.fingers[id].size(), samples.size());
        for (size_t s = 0; s < samples.size(); ++s) {
            // Sizes are asserted before the comparison, because memcmp reads as many bytes from
            // the loaded sample as the original has.
            ASSERT_EQ(back.fingers[id][s].size(), samples[s].size());
            EXPECT_EQ(std::memcmp(back.fingers[id][s].data(), samples[s].data(),
                                  samples[s].size() * sizeof(KeypointRecord)),
                      0);
        }
    }
    EXPECT_EQ(back.uuids, maps.uuids);
    EXPECT_EQ(back.uuidSet, maps.uuidSet);
}

TEST(TemplateFormat, SeedIsKeptAcrossSaves) {
    std::mt19937 rng(5);
    Maps maps = sampleMaps(rng);
    const std::vector<uint8_t> first = encode(maps);
    Maps loaded;
    ASSERT_EQ(decode(first, loaded), 0);
    EXPECT_EQ(loaded.seed, maps.seed);
    loaded.fingers.erase(7);
    // The set entry has to go first, as it is looked up through uuids. After erasing there,
    // uuids[7] would make a new empty string and the old identifier would stay in the set.
    loaded.uuidSet.erase(loaded.uuids[7]);
    loaded.uuids.erase(7);
    const std::vector<uint8_t> second = encode(loaded);
    EXPECT_EQ(loaded.seed, maps.seed);
    EXPECT_EQ(decryptedSeed(second), maps.seed);
    // Same seed, same version key: the seed block is byte for byte the same.
    EXPECT_TRUE(std::equal(first.begin() + 48, first.begin() + 65, second.begin() + 48));

    // A seed that is already set, negative ones included, is used as it is.
    Maps negative;
    negative.seed = -5;
    const std::vector<uint8_t> third = encode(negative);
    EXPECT_EQ(negative.seed, -5);
    EXPECT_EQ(decryptedSeed(third), -5);
}

TEST(TemplateFormat, DrawnSeedsDiffer) {
    std::set<int32_t> seeds;
    for (int i = 0; i < 16; ++i) {
        Maps maps;
        encode(maps);
        // Drawn seeds are never negative, which keeps -1 free as the mark for a seed not yet
        // drawn.
        EXPECT_GE(maps.seed, 0);
        seeds.insert(maps.seed);
    }
    // At least 13 different seeds out of 16: a rare repeat is let through, a constant or barely
    // changing seed is not.
    EXPECT_GT(seeds.size(), 12u);
}

TEST(TemplateFormat, EveryDamagedOrTruncatedByteIsFound) {
    std::mt19937 rng(3);
    Maps maps = sampleMaps(rng);
    const std::vector<uint8_t> store = encode(maps);
    ASSERT_EQ(check(store), 0);
    for (size_t i = 0; i < store.size(); ++i) {
        std::vector<uint8_t> damaged = store;
        // The mask is not zero, so the byte differs from the original whatever its value.
        damaged[i] ^= 0x5A;
        Maps back;
        // The header through the magic or its CRC, the seed block through its
        // check byte, the data section through the digest.
        EXPECT_EQ(decode(damaged, back), KVR_ERR_BAD_TEMPLATE) << "byte " << i;
        // Bytes 48 to 64 are the seed block. Neither the header CRC nor the data digest covers
        // them, so only decode, which decrypts the seed, can notice damage there.
        if (i < 48 || i >= 65) {
            EXPECT_EQ(check(damaged), KVR_ERR_BAD_TEMPLATE) << "byte " << i;
        }
    }
    // Starts at 1 because a stream of length 0 is no damaged store but none at all, with an error
    // code of its own.
    for (size_t length = 1; length < store.size(); ++length) {
        std::vector<uint8_t> cut(store.begin(), store.begin() + static_cast<long>(length));
        Maps back;
        EXPECT_EQ(decode(cut, back), KVR_ERR_BAD_TEMPLATE) << "length " << length;
    }
    // One byte too many is refused as well: the stream must end exactly where the data size in the
    // header says.
    std::vector<uint8_t> longer = store;
    longer.push_back(0);
    EXPECT_EQ(check(longer), KVR_ERR_BAD_TEMPLATE);
}

TEST(TemplateFormat, EmptyOrForeignStreamsAndTheEncryptedHeaderProbe) {
    Maps back;
    const std::vector<uint8_t> empty;
    MemoryInputStream none(empty.data(), 0);
    EXPECT_EQ(probeVersion(none), 0);
    EXPECT_EQ(decode(empty, back), KVR_ERR_NO_TEMPLATE);

    // A store whose first block decrypts under the default key to a header:
    // the probe finds its version, the reader still wants a plain header.
    std::vector<uint8_t> head = {'K', 'V', 'R', 'F', 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
    uint8_t key[32], iv[16];
    SecurityKey().defaultKey(key, iv);
    ByteArrayOutputStream out;
    {
        AESOutputStream enc(&out, key, iv, kEncryptAES256CBC);
        ASSERT_EQ(enc.open(), 0);
        enc.write(head.data(), 16);
        enc.close();
    }
    std::vector<uint8_t> encrypted = out.bytes();
    // Brings the stream above the 81 bytes of the smallest store, so that the refusal below is not
    // just one for shortness.
    encrypted.resize(200, 0);
    MemoryInputStream probe(encrypted.data(), static_cast<int32_t>(encrypted.size()));
    EXPECT_EQ(probeVersion(probe), 2003004);
    EXPECT_EQ(decode(encrypted, back), KVR_ERR_BAD_TEMPLATE);
}

TEST(TemplateFormat, DirectoryAndSampleRules) {
    std::mt19937 rng(9);
    const FeatureSet one = randomSample(rng, 2);
    const std::string full256(256, 'u');
    std::string withZero = "abc";
    // The zero is appended by itself, because a string built from a literal would end at it and
    // lose the tail.
    withZero.push_back('\0');
    withZero += "tail";
    // Each case is plain data that craftStore wraps in a store with a sound header and digest, so
    // the verdict comes from the rules for the content and not from a damage check.
    struct Case {
        const char* name;
        PlainBuilder plain;
        int32_t expected;
    };
    std::vector<Case> cases;
    cases.push_back({"duplicate identifier", PlainBuilder().i32(2).entry(1, 0, "same").entry(2, 0, "same"),
                     KVR_ERR_BAD_TEMPLATE});
    cases.push_back(
        {"duplicate id", PlainBuilder().i32(2).entry(1, 0, "a").entry(1, 0, "b"), KVR_ERR_BAD_TEMPLATE});
    // This case and the next pin the limit from both sides: 256 bytes are still read, 257 are not.
    cases.push_back({"identifier of 256 bytes", PlainBuilder().i32(1).entry(4, 0, full256), 0});
    cases.push_back({"identifier of 257 bytes", PlainBuilder().i32(1).entry(4, 0, full256 + "x"),
                     KVR_ERR_BAD_TEMPLATE});
    // Written field by field, since entry would store the true length. The claimed length is the
    // largest 32-bit value while three bytes follow, so the reader must not take it at its word.
    cases.push_back({"identifier of four billion bytes", PlainBuilder().i32(1).i32(4).i32(0).u32(0xFFFFFFFFu).text("abc"),
                     KVR_ERR_BAD_TEMPLATE});
    cases.push_back({"identifier of 0 bytes", PlainBuilder().i32(1).entry(4, 0, ""), KVR_ERR_BAD_TEMPLATE});
    cases.push_back({"identifier with a zero byte", PlainBuilder().i32(1).entry(4, 0, withZero), 0});
    cases.push_back({"negative finger count", PlainBuilder().i32(-1), KVR_ERR_BAD_TEMPLATE});
    cases.push_back({"negative sample count", PlainBuilder().i32(1).entry(4, -1, "a"), KVR_ERR_BAD_TEMPLATE});
    cases.push_back({"sample without keypoints", PlainBuilder().i32(1).entry(4, 1, "a").i32(0),
                     KVR_ERR_EMPTY_SAMPLE});
    cases.push_back({"negative keypoint count", PlainBuilder().i32(1).entry(4, 1, "a").i32(-3),
                     KVR_ERR_BAD_TEMPLATE});
    // Here and in the next two cases a count promises far more than the store holds. The reader
    // has to give up when the data runs out, without first reserving room or looping for the full
    // count.
    cases.push_back({"a billion keypoints in a small store",
                     PlainBuilder().i32(1).entry(4, 1, "a").i32(1000000000).records(one), KVR_ERR_BAD_TEMPLATE});
    cases.push_back({"a billion samples", PlainBuilder().i32(1).entry(4, 1000000000, "a").i32(2).records(one),
                     KVR_ERR_BAD_TEMPLATE});
    cases.push_back({"a billion fingers", PlainBuilder().i32(1000000000).entry(4, 0, "a"), KVR_ERR_BAD_TEMPLATE});
    cases.push_back({"records short of their count", PlainBuilder().i32(1).entry(4, 1, "a").i32(3).records(one),
                     KVR_ERR_BAD_TEMPLATE});
    cases.push_back({"directory cut short", PlainBuilder().i32(2).entry(4, 0, "a"), KVR_ERR_BAD_TEMPLATE});
    cases.push_back({"identifier cut short", PlainBuilder().i32(1).i32(4).i32(0).u32(10).text("abc"),
                     KVR_ERR_BAD_TEMPLATE});
    cases.push_back({"one good finger", PlainBuilder().i32(1).entry(4, 1, "a").i32(2).records(one), 0});

    for (const Case& c : cases) {
        Maps back;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(decode(craftStore(c.plain.bytes()), back), c.expected) << c.name;
        // The time limit catches a reader that ends with the right error but only after working
        // through a huge count.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << c.name;
        // A decode that failed against expectation may leave no identifiers, and begin() of an
        // empty map must not be dereferenced.
        if (c.expected == 0 && !back.uuids.empty()) {
            const std::string& uuid = back.uuids.begin()->second;
            if (std::string(c.name) == "identifier of 256 bytes") {
                EXPECT_EQ(uuid, full256);
            }
            if (std::string(c.name) == "identifier with a zero byte") {
                // All eight stored bytes are accepted, but the identifier ends at the zero, so the
                // tail is dropped on loading.
                EXPECT_EQ(uuid, "abc");
            }
        }
    }
}

TEST(TemplateFormat, ReadersHonourTheStoredDataMode) {
    std::mt19937 rng(2);
    const FeatureSet one = randomSample(rng, 3);
    const PlainBuilder plain = PlainBuilder().i32(1).entry(8, 1, "id").i32(3).records(one);
    // Saving writes mode 1, so only crafted stores reach the others. Modes 0 to 5 must each decode
    // to the same records; 6 is the first beyond them, and the largest value would be -1 if taken
    // as signed.
    for (uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 0xFFFFFFFFu}) {
        StoreShape shape;
        shape.dataMode = mode;
        Maps back;
        const int32_t r = decode(craftStore(plain.bytes(), shape), back);
        if (mode <= 5) {
            EXPECT_EQ(r, 0) << "mode " << mode;
            // Must stop the test if the finger is missing: fingers[8] would then create an empty
            // list, and its element 0 would not exist.
            ASSERT_EQ(back.fingers.count(8), 1u);
            EXPECT_EQ(std::memcmp(back.fingers[8][0].data(), one.data(), 3 * sizeof(KeypointRecord)), 0);
        } else {
            EXPECT_EQ(r, KVR_ERR_BAD_TEMPLATE) << "mode " << mode;
        }
    }
}

TEST(TemplateFormat, DirectoryQueries) {
    PlainBuilder plain;
    plain.i32(4).entry(-9, 0, "n").entry(1, 2, "one").entry(5, 0, "five").entry(40, 3, "forty");
    const std::vector<uint8_t> store = craftStore(plain.bytes());  // samples missing: queries never read them
    // All queries below share this source, so none may rely on where the one before left the read
    // position.
    MemoryInputStream source(store.data(), static_cast<int32_t>(store.size()));
    Template_latest codec(0);
    EXPECT_EQ(codec.countFingers(source), 4);
    // The codec was made with version 0 and takes the real one from the header during the first
    // query.
    EXPECT_EQ(codec.version, 1001009);

    int32_t ids[8] = {0};
    EXPECT_EQ(codec.listFingerIds(source, ids, 8), 4);
    EXPECT_EQ(std::vector<int32_t>(ids, ids + 4), (std::vector<int32_t>{-9, 1, 5, 40}));
    int32_t few[8] = {0};
    // The result is the number of ids written, not the number stored: 2 here, although the store
    // has 4.
    EXPECT_EQ(codec.listFingerIds(source, few, 2), 2);
    EXPECT_EQ(few[0], -9);
    EXPECT_EQ(few[1], 1);
    EXPECT_EQ(few[2], 0) << "nothing beyond the capacity";

    EXPECT_EQ(codec.containsFinger(source, 5), 1);
    EXPECT_EQ(codec.containsFinger(source, 6), 0);
    EXPECT_EQ(codec.sampleCountOf(source, 40), 3);
    // An unknown finger counts 0 samples, just like finger 5, which is stored without any. Only
    // containsFinger tells the two apart.
    EXPECT_EQ(codec.sampleCountOf(source, 41), 0);
    EXPECT_EQ(codec.findFingerByUuid(source, "five"), 5);
    // Identifiers are compared whole, so a leading part of one does not match.
    EXPECT_EQ(codec.findFingerByUuid(source, "fiv"), KVR_ERR_FINGER_NOT_FOUND);
    std::string uuid = "old";
    EXPECT_EQ(codec.getFingerUuid(source, 1, uuid), 0);
    EXPECT_EQ(uuid, "one");
    EXPECT_EQ(codec.getFingerUuid(source, 2, uuid), KVR_ERR_FINGER_NOT_FOUND);

    // Reserved word and data mode are handed back as stored.
    StoreShape shape;
    shape.reserved = 0xABCD;
    shape.dataMode = 2;
    const std::vector<uint8_t> other = craftStore(PlainBuilder().i32(0).bytes(), shape);
    MemoryInputStream otherSource(other.data(), static_cast<int32_t>(other.size()));
    uint32_t mode = 0, reserved = 0;
    EXPECT_EQ(codec.checkHeader(otherSource, mode, reserved), 0);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(reserved, 0xABCDu);
}

TEST(TemplateFormat, SaveRefusesWhatCouldNotBeReadBack) {
    std::mt19937 rng(4);
    struct Case {
        const char* name;
        Maps maps;
    };
    std::vector<Case> cases(4);
    cases[0].name = "sample without keypoints";
    // The good sample comes first on purpose: a save that checked samples only as it wrote them
    // would already have output something when it met the empty one.
    cases[0].maps.add(1, uuidOf(1), {randomSample(rng, 3), FeatureSet{}});
    cases[1].name = "finger without identifier";
    // Fills fingers alone, passing by add, so that the finger has no entry in uuids.
    cases[1].maps.fingers[2] = randomSamples(rng, 1, 2);
    cases[2].name = "empty identifier";
    cases[2].maps.add(3, "", randomSamples(rng, 1, 2));
    cases[3].name = "identifier over 256 bytes";
    cases[3].maps.add(4, std::string(257, 'x'), randomSamples(rng, 1, 2));
    for (Case& c : cases) {
        int32_t r = 0;
        const std::vector<uint8_t> written = encode(c.maps, &r);
        EXPECT_EQ(r, KVR_ERR_WRITE) << c.name;
        EXPECT_TRUE(written.empty()) << c.name << ": nothing may reach the sink";
    }
}

TEST(TemplateFormat, SinkTooSmallFailsWithWriteError) {
    std::mt19937 rng(6);
    Maps maps = sampleMaps(rng);
    // This first save also draws the seed, which the saves below then reuse.
    const size_t needed = encode(maps).size();
    // The limits cut the store in each of its parts: before anything, one byte short of the
    // 48-byte header, one short of the seed block's end at 65, within the first data block, and
    // one short of the whole.
    for (int32_t limit : {0, 47, 64, 80, static_cast<int32_t>(needed) - 1}) {
        Template_latest codec(kCurrentTemplateVersion);
        ScratchOutputStream sink(limit);
        int32_t size = -7;
        EXPECT_EQ(codec.save(sink, maps.fingers, maps.uuids, maps.uuidSet, maps.seed, size), KVR_ERR_WRITE)
            << limit;
        EXPECT_EQ(size, -7);
    }
}

TEST(TemplateFormat, RandomBytesNeverCrash) {
    std::mt19937 rng(77);
    std::mt19937 recordRng(1);
    Maps maps = sampleMaps(recordRng);
    const std::vector<uint8_t> good = encode(maps);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes;
        if (round % 2 == 0) {
            bytes.resize(static_cast<size_t>(round % 300));
            for (auto& b : bytes) b = static_cast<uint8_t>(byte(rng));
            // With the magic in place the bytes get past the first comparison and reach the checks
            // behind it.
            if (bytes.size() >= 4) std::memcpy(bytes.data(), "KVRF", 4);
        } else {
            bytes = good;
            // Flips one to five bytes, all within the first 256, where the header, the seed block
            // and the start of the data lie. Two flips of the same byte cancel out, so such a
            // round may load without error.
            for (int k = 0; k < 1 + round % 5; ++k) bytes[static_cast<size_t>(byte(rng)) % bytes.size()] ^= 0xFF;
        }
        Maps back;
        const int32_t r = decode(bytes, back);
        EXPECT_TRUE(r == 0 || r == KVR_ERR_NO_TEMPLATE || r == KVR_ERR_BAD_TEMPLATE || r == KVR_ERR_EMPTY_SAMPLE)
            << r;
        MemoryInputStream source(bytes.data(), static_cast<int32_t>(bytes.size()));
        int32_t ids[4];
        Template_latest codec(0);
        // Only the upper bound is checked, as a damaged store may also give a negative error code.
        // More than 4 would mean writing past the array.
        EXPECT_LE(codec.listFingerIds(source, ids, 4), 4);
    }
}
