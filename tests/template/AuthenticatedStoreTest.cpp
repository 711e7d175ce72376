// Authenticated stores under a host key: KVR_SetStoreKey, the 2.0.0 layout,
// refusal of every changed byte, the rules for old and new stores with and
// without a key, the sensor model check, and what stays as before without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "TemplateFixtures.h"
#include "api/ApiSupport.h"
#include "kvr.h"
#include "stream/AuthenticatedCipher.h"
#include "stream/StoreKey.h"
#include "template/Template.h"
#include "template/Template_authenticated.h"

using namespace kvr;
using namespace kvrtest;

namespace {

// Writes template stores under a host key, then alters, truncates, rekeys or reopens the bytes and
// checks what is read, refused or left untouched. Keyed supplies a key and the StoreAccess a
// Template takes; Context does the same job for tests that go through the KVR_ functions.
// storeWith produces stored bytes and openBytes loads them into a new Template, so what is read
// comes from the store and not from memory of the writer. The nonce takes the 12 bytes from this
// offset up to 64, where the cipher text begins.
constexpr int kNonceAt = 52;

// Steps by 7 and wraps at 256: for first = 0x41 the last byte is 65 + 217 = 282, stored as 26.
// Keys made from different first values differ in all 32 places.
std::array<uint8_t, 32> keyBytes(uint8_t first) {
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + 7 * i);
    return key;
}

// A host key as a context holds it, and the access a Template gets from it.
struct Keyed {
    // `access` points at this object's own `key`, so the Keyed must outlive the templates using
    // it, and a copy would still point at the key of its source. By default old stores are
    // refused.
    explicit Keyed(uint8_t first = 1, bool acceptOld = false, const char* model = "vq20c") : bytes(keyBytes(first)) {
        key.set(bytes.data(), acceptOld);
        access = StoreAccess{&key, model};
    }
    std::array<uint8_t, 32> bytes;
    StoreKey key;
    StoreAccess access;
};

// Owns the handle and releases it at the end of the scope. Do not copy it: both objects would
// release the same context.
struct Context {
    explicit Context(const char* model = "vq20c") : handle(KVR_ContextInit(model)) {}
    ~Context() { KVR_ContextDeinit(handle); }
    // Reaches the library's object behind the public handle, so tests can look at the key state
    // and settings counter directly.
    kvr::SensorContext& inside() { return *fromHandle(handle); }
    ::SensorContext* handle;
};

// Stored bytes holding fingers `ids` (two small samples each), written with
// `access` (no key: the 1.1.9 format).
std::vector<uint8_t> storeWith(std::initializer_list<int32_t> ids, const StoreAccess& access = {}, uint32_t seed = 1) {
    // Sample content depends on the seed and the order of the ids alone, so a test can recreate it
    // with a generator of the same seed. Under a key the stored bytes still differ from call to
    // call.
    std::mt19937 rng(seed);
    MemoryStore memory;
    Template t(0, &memory.desc, access);
    for (int32_t id : ids) EXPECT_EQ(t.setSamples(id, randomSamples(rng, 2, 5)), 0);
    EXPECT_EQ(t.save(), 0);
    return memory.stored();
}

// Opens stored bytes as a memory store: the open result and the finger ids.
int32_t openBytes(const std::vector<uint8_t>& bytes, const StoreAccess& access, std::vector<int32_t>* ids = nullptr) {
    MemoryStore memory(bytes, static_cast<int32_t>(bytes.size()) + 16);
    Template t(0, &memory.desc, access);
    const int32_t r = t.open();
    // Asked even after a failed open, so callers can check that a refused store leaves no fingers
    // behind.
    if (ids) t.fingerIds(*ids);
    EXPECT_EQ(memory.stored(), bytes) << "opening changed the stored bytes";
    return r;
}

// Compares the records bit for bit. Sizes are compared first, so memcmp never runs past the
// shorter sample.
bool sameSamples(const SampleList& a, const SampleList& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].size() != b[i].size() ||
            std::memcmp(a[i].data(), b[i].data(), a[i].size() * sizeof(KeypointRecord)) != 0)
            return false;
    return true;
}

bool contains(const std::vector<uint8_t>& haystack, const uint8_t* needle, size_t length) {
    return std::search(haystack.begin(), haystack.end(), needle, needle + length) != haystack.end();
}

}  // namespace

TEST(AuthenticatedStore, SetStoreKeyChecksItsArgumentsAndChangesNothingWhenRefused) {
    Context ctx;
    const std::array<uint8_t, 32> key = keyBytes(3);
    EXPECT_EQ(KVR_SetStoreKey(nullptr, key.data(), 32, 0), KVR_ERR_NULL_POINTER);
    // Starts from a key that is set and accepts old stores, so a refused call that cleared or
    // replaced either setting would show in the checks below.
    ASSERT_EQ(KVR_SetStoreKey(ctx.handle, key.data(), 32, 1), 0);
    ASSERT_TRUE(ctx.inside().storeKey.isSet());
    // Taken after the accepted call. Refused calls must leave the counter alone, while the removal
    // at the end must raise it.
    const uint64_t generation = ctx.inside().settingsGeneration;

    struct Case {
        const char* name;
        const uint8_t* key;
        int32_t size;
        int32_t acceptOld;
        int32_t expected;
    };
    // The size is judged before the pointer: a null key of size 5 is an invalid parameter, and a
    // null pointer is reported once the size is 32. Null with size 0 means removal, and even then
    // acceptOldStores must be 0 or 1.
    const Case cases[] = {
        {"size 1", key.data(), 1, 0, KVR_ERR_INVALID_PARAMETER},
        {"size 31", key.data(), 31, 0, KVR_ERR_INVALID_PARAMETER},
        {"size 33", key.data(), 33, 0, KVR_ERR_INVALID_PARAMETER},
        {"size -32", key.data(), -32, 0, KVR_ERR_INVALID_PARAMETER},
        {"null key, size 5", nullptr, 5, 0, KVR_ERR_INVALID_PARAMETER},
        {"null key, size 32", nullptr, 32, 0, KVR_ERR_NULL_POINTER},
        {"acceptOldStores 2", key.data(), 32, 2, KVR_ERR_INVALID_PARAMETER},
        {"acceptOldStores -1", key.data(), 32, -1, KVR_ERR_INVALID_PARAMETER},
        {"removal with acceptOldStores 2", nullptr, 0, 2, KVR_ERR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KVR_SetStoreKey(ctx.handle, c.key, c.size, c.acceptOld), c.expected) << c.name;
        EXPECT_TRUE(ctx.inside().storeKey.isSet()) << c.name;
        EXPECT_TRUE(ctx.inside().storeKey.acceptsOldStores()) << c.name;
        EXPECT_EQ(ctx.inside().settingsGeneration, generation) << c.name;
    }
    // The key in force is still the first one: a store written under it reads.
    const std::vector<uint8_t> stored = storeWith({4}, storeAccessOf(ctx.inside()));
    MemoryStore memory(stored, static_cast<int32_t>(stored.size()));
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &memory.desc), 1);

    EXPECT_EQ(KVR_SetStoreKey(ctx.handle, nullptr, 0, 0), 0);
    EXPECT_FALSE(ctx.inside().storeKey.isSet());
    EXPECT_GT(ctx.inside().settingsGeneration, generation);
    // The same bytes counted one finger a moment ago; what changed is the context, not the store.
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &memory.desc), KVR_ERR_BAD_TEMPLATE) << "no key, new store";
}

TEST(AuthenticatedStore, LayoutAndRoundTripThroughMemoryAndFileStores) {
    Keyed keyed;
    std::mt19937 rng(5);
    // The lists differ in length, and the fingers are set as 8, then -1, so the checks below can
    // tell apart order of entry and order of id.
    const SampleList a = randomSamples(rng, 3, 12), b = randomSamples(rng, 1, 1);

    MemoryStore memory;
    {
        Template t(0, &memory.desc, keyed.access);
        ASSERT_EQ(t.setSamples(8, a), 0);
        ASSERT_EQ(t.setSamples(-1, b), 0);
        ASSERT_EQ(t.save(), 0);
    }
    const std::vector<uint8_t> stored = memory.stored();
    // 64 header bytes and 16 tag bytes are the least a store can have; the cipher text lies
    // between them.
    ASSERT_GE(stored.size(), 80u);
    EXPECT_EQ(std::memcmp(stored.data(), "KVRF", 4), 0);
    EXPECT_EQ(headerWord(stored, 4), 2u);
    EXPECT_EQ(headerWord(stored, 8), 0u);
    EXPECT_EQ(headerWord(stored, 12), 0u);
    EXPECT_EQ(headerWord(stored, 16), stored.size() - 80) << "dataSize: the cipher text between header and tag";
    EXPECT_EQ(headerWord(stored, 24), kAuthenticatedSuite);
    // The model name fills 8 bytes from offset 44, padded with zeros. The explicit length keeps
    // the padding in the comparison instead of stopping at the first zero.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&stored[44]), 8), std::string("vq20c\0\0\0", 8));

    // The cipher text opens under the store's derived key with the 64 header
    // bytes as associated data, to the data section's plaintext.
    Template written(0, &memory.desc, keyed.access);
    // The finger identifiers are not chosen by the test, so they are taken from the opened store
    // to build the expected plaintext.
    ASSERT_EQ(written.open(), 0);
    PlainBuilder plain;
    // Entries stand in ascending order of signed id, so -1 comes before 8 although it was set
    // later. The samples follow in that same order, b before a.
    plain.i32(2).entry(-1, 1, written.fingerUuids().at(-1)).entry(8, 3, written.fingerUuids().at(8));
    // Each sample is its record count followed by its records. The i32(0) after the marker text
    // supplies four zero bytes, one for each of the 1 + 3 samples.
    for (const SampleList* list : {&b, &a})
        for (const FeatureSet& sample : *list) plain.i32(static_cast<int32_t>(sample.size())).records(sample);
    // Then the profile of each of the four samples: not known to this access.
    plain.text("SPRF").i32(0);
    uint8_t storeKey[32];
    // The cipher key comes from the host key and the 16 bytes at offset 28, the store's
    // identifier, so stores under one host key are encrypted with different keys.
    ASSERT_TRUE(keyed.key.deriveStoreKey(&stored[28], 16, storeKey));
    const size_t length = stored.size() - 80;
    std::vector<uint8_t> opened(length);
    // The associated data covers the whole header, including size, identifier, model name and
    // nonce. A change to any of them therefore fails the tag check, though none of them is
    // encrypted.
    const GcmInput input{storeKey, &stored[kNonceAt], stored.data(), 64};
    ASSERT_TRUE(openAes256Gcm(input, &stored[64], length, &stored[64 + length], opened.data()));
    EXPECT_EQ(opened, plain.bytes());

    // The first pass reads the memory store written above; the second writes the same fingers to a
    // file first. Both then go through the same checks.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "memory" : "file");
        TempDir dir;
        const std::string path = dir.file("keyed.tpl");
        TemplateStoreDesc file = fileStore(path);
        if (pass == 1) {
            Template t(3, &file, keyed.access);
            // A file that does not exist is reported but counts as a new store, so the save that
            // follows is allowed. Compare the refused stores further down, where it is not.
            ASSERT_EQ(t.open(), KVR_ERR_NO_TEMPLATE);
            ASSERT_EQ(t.setSamples(8, a), 0);
            ASSERT_EQ(t.setSamples(-1, b), 0);
            ASSERT_EQ(t.save(), 0);
            // After the first save the backup already equals the main file, and both are readable
            // and writable by the owner alone.
            EXPECT_EQ(readFile(path), readFile(path + ".bak"));
            EXPECT_EQ(fileMode(path), 0600u);
            EXPECT_EQ(fileMode(path + ".bak"), 0600u);
            EXPECT_EQ(file.usedSize, static_cast<int32_t>(readFile(path).size()));
        }
        TemplateStoreDesc& desc = pass == 0 ? memory.desc : file;
        Template back(3, &desc, keyed.access);
        ASSERT_EQ(back.open(), 0);
        SampleList got;
        ASSERT_EQ(back.getSamples(8, got), 0);
        EXPECT_TRUE(sameSamples(got, a));
        ASSERT_EQ(back.getSamples(-1, got), 0);
        EXPECT_TRUE(sameSamples(got, b));
        EXPECT_EQ(back.countStoredFingers(), 2);
        // Two spare places: the returned count says how many entries were filled, in ascending
        // order of id.
        int32_t ids[4] = {};
        EXPECT_EQ(back.listStoredFingers(ids, 4), 2);
        EXPECT_EQ(ids[0], -1);
        EXPECT_EQ(ids[1], 8);
        EXPECT_TRUE(back.isStoredFinger(8));
        EXPECT_FALSE(back.isStoredFinger(9));
    }
}

// Which matching profile wrote each sample is kept by this generation only:
// samples kept unchanged keep their mark, new ones get the writer's, and a
// store written before the marks existed, or in the old generation, reads as
// of unknown profile.
TEST(AuthenticatedStore, SamplesKeepTheProfileThatWroteThem) {
    std::mt19937 rng(11);
    const SampleList first = randomSamples(rng, 2, 6), more = randomSamples(rng, 1, 6);
    // The accesses share one key and differ in the profile alone, so each can open what the other
    // wrote.
    Keyed underZero, underOne;
    underZero.access.matchingProfile = 0;
    underOne.access.matchingProfile = 1;
    MemoryStore memory;
    {
        Template t(0, &memory.desc, underZero.access);
        ASSERT_EQ(t.setSamples(1, first), 0);
        ASSERT_EQ(t.setSamples(2, first), 0);
        ASSERT_EQ(t.save(), 0);
    }
    {
        // Finger 1 gains a sample under profile 1; its first two stay as they were.
        Template t(0, &memory.desc, underOne.access);
        // The store has to be loaded before setSamples, or there would be no earlier samples whose
        // marks could be kept.
        ASSERT_EQ(t.open(), 0);
        SampleList grown = first;
        grown.push_back(more.front());
        ASSERT_EQ(t.setSamples(1, grown), 0);
        ASSERT_EQ(t.save(), 0);
    }
    Template back(0, &memory.desc, underOne.access);
    ASSERT_EQ(back.open(), 0);
    ASSERT_NE(back.sampleProfilesOf(1), nullptr);
    // A mark is the profile plus one, which leaves 0 for unknown: the two samples from profile 0
    // read as 1, the one added under profile 1 as 2. Finger 2 was not set again, so its marks
    // survive the save by the other profile.
    EXPECT_EQ(*back.sampleProfilesOf(1), (std::vector<uint8_t>{1, 1, 2}));
    EXPECT_EQ(*back.sampleProfilesOf(2), (std::vector<uint8_t>{1, 1}));

    // Plaintext that ends with the samples, as stores written before: read
    // whole, profiles unknown.
    PlainBuilder plain;
    // Announces two samples for finger 4, matching the two in `first`. Nothing follows them, in
    // particular no marker for the profiles.
    plain.i32(1).entry(4, 2, "finger-four");
    for (const FeatureSet& sample : first) plain.i32(static_cast<int32_t>(sample.size())).records(sample);
    const uint8_t nonce[kGcmNonceSize] = {};
    StoreIdentity identity;
    identity.known = true;
    const std::vector<uint8_t> earlier =
        sealAuthenticatedStore(underOne.access, identity, nonce, plain.bytes().data(), plain.bytes().size());
    MemoryStore old(earlier, static_cast<int32_t>(earlier.size()) + 16);
    Template fromEarlier(0, &old.desc, underOne.access);
    ASSERT_EQ(fromEarlier.open(), 0);
    EXPECT_EQ(fromEarlier.fingerCount(), 1);
    // Null stands for unknown profiles; the finger itself is loaded, as the count shows.
    EXPECT_EQ(fromEarlier.sampleProfilesOf(4), nullptr);

    // The old generation records nothing.
    StoreAccess plainAccess;
    // A profile is set but no key, so it is the store's format and not a missing profile that
    // leaves the marks out.
    plainAccess.matchingProfile = 1;
    MemoryStore unkeyed;
    {
        Template t(0, &unkeyed.desc, plainAccess);
        ASSERT_EQ(t.setSamples(1, first), 0);
        ASSERT_EQ(t.save(), 0);
    }
    Template fromUnkeyed(0, &unkeyed.desc, plainAccess);
    ASSERT_EQ(fromUnkeyed.open(), 0);
    EXPECT_EQ(fromUnkeyed.sampleProfilesOf(1), nullptr);
}

TEST(AuthenticatedStore, EveryChangedByteEveryCutAndAWrongKeyAreRefused) {
    Keyed keyed;
    const std::vector<uint8_t> stored = storeWith({1, 2}, keyed.access);
    std::vector<int32_t> ids;
    // Shows that the untouched bytes open, so the refusals below are due to the change made.
    ASSERT_EQ(openBytes(stored, keyed.access, &ids), 0);
    ASSERT_EQ(ids, (std::vector<int32_t>{1, 2}));

    // Header, nonce, cipher text and tag alike, through open and the queries.
    for (size_t i = 0; i < stored.size(); ++i) {
        // Flips the lowest and then the highest bit, for each byte of the store.
        for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}}) {
            std::vector<uint8_t> changed = stored;
            changed[i] ^= flip;
            ids.clear();
            EXPECT_EQ(openBytes(changed, keyed.access, &ids), KVR_ERR_BAD_TEMPLATE) << "byte " << i;
            EXPECT_TRUE(ids.empty()) << "byte " << i;
            MemoryStore memory(changed, static_cast<int32_t>(changed.size()));
            // The query runs on a Template that was never opened, so it must check the store by
            // itself. A negative count is an error, not an empty store.
            Template t(0, &memory.desc, keyed.access);
            EXPECT_LT(t.countStoredFingers(), 0) << "byte " << i;
        }
    }
    for (size_t length = 0; length < stored.size(); ++length) {
        const std::vector<uint8_t> cut(stored.begin(), stored.begin() + static_cast<long>(length));
        // Nothing stored at all is a store not yet written; a single byte or more must be a
        // complete store.
        EXPECT_EQ(openBytes(cut, keyed.access), length == 0 ? KVR_ERR_NO_TEMPLATE : KVR_ERR_BAD_TEMPLATE)
            << "length " << length;
    }
    std::vector<uint8_t> longer = stored;
    // One byte too many is refused as well: the data size in the header has to account for the
    // stored length exactly.
    longer.push_back(0);
    EXPECT_EQ(openBytes(longer, keyed.access), KVR_ERR_BAD_TEMPLATE);

    std::vector<uint8_t> zeroTag = stored;
    // A tag of zeros must not pass as a store without a tag.
    std::fill(zeroTag.end() - kGcmTagSize, zeroTag.end(), uint8_t{0});
    EXPECT_EQ(openBytes(zeroTag, keyed.access), KVR_ERR_BAD_TEMPLATE);
    // A size field far beyond the stored bytes is refused before anything is
    // allocated from it.
    std::vector<uint8_t> huge = stored;
    // Sets all four bytes of the data size, giving 0xFFFFFFFF.
    std::fill(huge.begin() + 16, huge.begin() + 20, uint8_t{0xFF});
    EXPECT_EQ(openBytes(huge, keyed.access), KVR_ERR_BAD_TEMPLATE);

    // Each byte of this key is one higher than in the first key.
    Keyed other(2);
    EXPECT_EQ(openBytes(stored, other.access), KVR_ERR_BAD_TEMPLATE) << "wrong key";
    EXPECT_EQ(openBytes(stored, StoreAccess{}), KVR_ERR_BAD_TEMPLATE) << "no key";
}

// A refused file store is left as it is, with its backup, and never read as
// a new store, so the save that would follow cannot replace it.
TEST(AuthenticatedStore, RefusedFileStoresAndBackupsStayUnchanged) {
    Keyed keyed;
    const std::vector<uint8_t> stored = storeWith({1, 2}, keyed.access);
    // Three bytes into the cipher text, just past the header.
    const size_t dataAt = kAuthenticatedHeaderSize + 3;
    struct Case {
        const char* name;
        size_t at;            // byte flipped in the main file (and in its backup copy)
        bool backupPresent;
        int32_t policy;
    };
    // Places the flip in the header, the nonce (52 + 5 = 57, below 64), the cipher text and the
    // tag's last byte. Where a backup exists it carries the same damage, so there is nothing sound
    // to restore from.
    const Case cases[] = {
        {"header, backup alike", 20, true, 3},
        {"nonce, backup alike", kNonceAt + 5, true, 3},
        {"data, backup alike", dataAt, true, 1},
        {"tag, no backup", stored.size() - 1, false, 3},
        {"data, no backup, policy 0", dataAt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("s.tpl");
        std::vector<uint8_t> changed = stored;
        changed[c.at] ^= 0x10;
        writeFile(path, changed);
        if (c.backupPresent) writeFile(path + ".bak", changed);
        TemplateStoreDesc desc = fileStore(path);
        Template t(c.policy, &desc, keyed.access);
        EXPECT_EQ(t.open(), KVR_ERR_BAD_TEMPLATE);
        EXPECT_EQ(t.loadState(), kLoadFailed);
        std::mt19937 rng(1);
        // Changing samples in memory still works after a failed load; it is the save that is
        // refused. Without that refusal the store would be replaced by one holding finger 5 alone.
        ASSERT_EQ(t.setSamples(5, randomSamples(rng, 1, 3)), 0);
        EXPECT_EQ(t.save(), KVR_ERR_WRITE);
        EXPECT_EQ(readFile(path), changed);
        // Neither the open nor the refused save may create a backup where there was none.
        EXPECT_EQ(exists(path + ".bak"), c.backupPresent);
        if (c.backupPresent) {
            EXPECT_EQ(readFile(path + ".bak"), changed);
        }
    }

    // A sound backup restores a changed main file, as for any damaged store.
    TempDir dir;
    const std::string path = dir.file("s.tpl");
    std::vector<uint8_t> changed = stored;
    changed[dataAt] ^= 0x10;
    writeFile(path, changed);
    writeFile(path + ".bak", stored);
    TemplateStoreDesc desc = fileStore(path);
    Template t(3, &desc, keyed.access);
    EXPECT_EQ(t.open(), 0);
    EXPECT_EQ(t.loadState(), kLoadRestored);
    // The main file is repaired during open, before any save.
    EXPECT_EQ(readFile(path), stored);
}

TEST(AuthenticatedStore, EverySaveDrawsANonceTheStoreKeepsItsIdentifier) {
    Keyed keyed;
    const std::vector<uint8_t> first = storeWith({1}, keyed.access, 9);
    // Same seed and shape as the storeWith call above, so these are the very samples already
    // stored for finger 1.
    std::mt19937 rng(9);
    const SampleList same = randomSamples(rng, 2, 5);
    MemoryStore memory(first, KVR_MEMORY_CHUNK_SIZE);
    std::vector<std::vector<uint8_t>> saves;
    for (int i = 0; i < 2; ++i) {
        Template t(0, &memory.desc, keyed.access);
        // Loading first is what carries the identifier over; a Template that starts a new store
        // draws its own, as the last check shows.
        ASSERT_EQ(t.open(), 0);
        ASSERT_EQ(t.setSamples(1, same), 0);  // the same content again
        ASSERT_EQ(t.save(), 0);
        saves.push_back(memory.stored());
    }
    // Equal content gives equal length, so the differences found below come from the nonce and not
    // from other data.
    ASSERT_EQ(saves[0].size(), saves[1].size());
    const auto part = [](const std::vector<uint8_t>& s, size_t from, size_t to) {
        return std::vector<uint8_t>(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to));
    };
    EXPECT_EQ(part(saves[0], 28, 44), part(first, 28, 44)) << "the store identifier is kept";
    EXPECT_EQ(part(saves[1], 28, 44), part(first, 28, 44));
    // The kept identifier means the derived key stays the same from save to save. GCM must not use
    // a nonce twice under one key, so each save needs a new one.
    EXPECT_NE(part(saves[0], kNonceAt, 64), part(saves[1], kNonceAt, 64)) << "nonce";
    // This range runs to the end of the store and so takes in the tag as well.
    EXPECT_NE(part(saves[0], 64, saves[0].size()), part(saves[1], 64, saves[1].size())) << "cipher text";
    // Two new stores draw different identifiers.
    EXPECT_NE(part(storeWith({1}, keyed.access), 28, 44), part(storeWith({1}, keyed.access), 28, 44));
}

TEST(AuthenticatedStore, TheKeyNeverReachesTheFilesWritten) {
    Context ctx;
    const std::array<uint8_t, 32> key = keyBytes(0x41);  // also printable text
    ASSERT_EQ(KVR_SetStoreKey(ctx.handle, key.data(), 32, 1), 0);
    TempDir dir;
    const std::string path = dir.file("s.tpl");
    // Starts from a store in the old format, which the key above is allowed to read because
    // acceptOldStores is 1.
    writeFile(path, storeWith({1, 2, 3}));
    TemplateStoreDesc desc = fileStore(path);
    ASSERT_EQ(KVR_DeleteTemplate(ctx.handle, 2, &desc), 0);  // migrates through the backup
    for (const std::string& file : {path, path + ".bak"}) {
        // Main file and backup are both checked: the deletion rewrites each of them in the new
        // format.
        const std::vector<uint8_t> bytes = readFile(file);
        ASSERT_FALSE(bytes.empty()) << file;
        EXPECT_EQ(headerWord(bytes, 4), 2u) << file;
        // No eight consecutive key bytes anywhere.
        for (size_t at = 0; at + 8 <= key.size(); ++at) EXPECT_FALSE(contains(bytes, key.data() + at, 8)) << file;
    }
}

TEST(AuthenticatedStore, WithoutAKeyStoresAreWrittenAsBeforeByteForByte) {
    // A store with a fixed seed and identifiers, so that its rewrite is fixed too.
    std::mt19937 rng(4);
    // Samples and finger identifier are both fixed, so two rewrites can be compared byte for byte.
    // An identifier drawn at random would make them differ.
    const kvr::FeatureSet sample = randomSample(rng, 6);
    const std::string uuid = "00000001-0000-4000-8000-000000000007";
    const std::vector<uint8_t> plain =
        PlainBuilder().i32(1).entry(3, 1, uuid).i32(6).records(sample).bytes();
    const std::vector<uint8_t> old = craftStore(plain);

    // Loads the old store, gives finger 3 a second copy of its sample and saves. The finger
    // already exists, so it keeps its identifier.
    const auto rewrite = [&](const StoreAccess& access) {
        MemoryStore memory(old, KVR_MEMORY_CHUNK_SIZE);
        Template t(0, &memory.desc, access);
        EXPECT_EQ(t.open(), 0);
        EXPECT_EQ(t.setSamples(3, {sample, sample}), 0);
        EXPECT_EQ(t.save(), 0);
        return memory.stored();
    };
    const std::vector<uint8_t> plainTemplate = rewrite(StoreAccess{});
    // The word at offset 12 is 9 in this format, while the authenticated layout has 0 there.
    EXPECT_EQ(headerWord(plainTemplate, 12), 9u);

    // A context whose key was set and removed again writes the same bytes.
    Context ctx;
    const std::array<uint8_t, 32> key = keyBytes(9);
    ASSERT_EQ(KVR_SetStoreKey(ctx.handle, key.data(), 32, 1), 0);
    ASSERT_EQ(KVR_SetStoreKey(ctx.handle, nullptr, 0, 0), 0);
    EXPECT_EQ(rewrite(storeAccessOf(ctx.inside())), plainTemplate);
    // An access that points at a key never set has to behave like one with no key at all.
    StoreKey unset;
    EXPECT_EQ(rewrite(StoreAccess{&unset, "vq20c"}), plainTemplate);
}

TEST(AuthenticatedStore, OldStoresUnderAKeyFollowTheHostsChoice) {
    const std::vector<uint8_t> old = storeWith({1, 2, 3});
    struct Case {
        const char* name;
        int32_t acceptOld;
    };
    // Runs the same old store through both settings of acceptOldStores. The refusing case ends at
    // the continue, so what follows it applies to the accepting case.
    for (const Case c : {Case{"accept", 1}, Case{"refuse", 0}}) {
        SCOPED_TRACE(c.name);
        Context ctx;
        const std::array<uint8_t, 32> key = keyBytes(5);
        ASSERT_EQ(KVR_SetStoreKey(ctx.handle, key.data(), 32, c.acceptOld), 0);
        TempDir dir;
        const std::string path = dir.file("old.tpl");
        writeFile(path, old);
        writeFile(path + ".bak", old);
        TemplateStoreDesc desc = fileStore(path);
        int32_t ids[4] = {};
        if (c.acceptOld == 0) {
            EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &desc), KVR_ERR_BAD_TEMPLATE);
            EXPECT_EQ(KVR_GetEnrolledFingerList(ctx.handle, &desc, ids, 4), KVR_ERR_BAD_TEMPLATE);
            // Unlike the calls around it, this one answers a refused store with 0, the same as for
            // a finger that is not enrolled.
            EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 1, &desc), 0);
            EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, 1, &desc), KVR_ERR_BAD_TEMPLATE);
            // Not even with the backup gone, where a damaged store would read as new.
            std::filesystem::remove(path + ".bak");
            kvr::Template t(3, &desc, storeAccessOf(ctx.inside()));
            EXPECT_EQ(t.open(), KVR_ERR_BAD_TEMPLATE);
            std::mt19937 rng(2);
            ASSERT_EQ(t.setSamples(7, randomSamples(rng, 1, 2)), 0);
            // The finger added in memory must not reach the file, which would lose the three old
            // ones.
            EXPECT_EQ(t.save(), KVR_ERR_WRITE);
            EXPECT_EQ(readFile(path), old) << "an old store is never overwritten";
            continue;
        }
        EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &desc), 3);
        EXPECT_EQ(readFile(path), old) << "reading does not rewrite";
        // Deleting a finger saves the store, and that save is the step that changes the format.
        ASSERT_EQ(KVR_DeleteTemplate(ctx.handle, 2, &desc), 0);
        const std::vector<uint8_t> migrated = readFile(path);
        EXPECT_EQ(headerWord(migrated, 4), 2u) << "rewritten authenticated at the save";
        // The backup is replaced along with the main file, so no copy in the old format remains
        // beside it.
        EXPECT_EQ(readFile(path + ".bak"), migrated);
        EXPECT_EQ(KVR_GetEnrolledFingerList(ctx.handle, &desc, ids, 4), 2);
        // The fingers left alone keep their ids through the change of format.
        EXPECT_EQ(ids[0], 1);
        EXPECT_EQ(ids[1], 3);
        // The migrated store is now refused without the key, and left alone.
        Context plain;
        // A context without a key can neither count nor delete here, and the two files are
        // compared afterwards to show that the attempts wrote nothing.
        EXPECT_EQ(KVR_GetTemplateCount(plain.handle, &desc), KVR_ERR_BAD_TEMPLATE);
        EXPECT_EQ(KVR_DeleteTemplate(plain.handle, 1, &desc), KVR_ERR_BAD_TEMPLATE);
        EXPECT_EQ(readFile(path), migrated);
        EXPECT_EQ(readFile(path + ".bak"), migrated);
    }
}

// Without a key a new store is refused even where the backup policy would
// read a damaged store as new; it is never overwritten.
TEST(AuthenticatedStore, WithoutAKeyANewStoreIsNeverOverwritten) {
    Keyed keyed;
    const std::vector<uint8_t> stored = storeWith({1}, keyed.access);
    // No backup is written for any of the three policies, so none of them has a copy to fall back
    // on.
    for (int32_t policy : {0, 1, 3}) {
        SCOPED_TRACE(policy);
        TempDir dir;
        const std::string path = dir.file("s.tpl");
        writeFile(path, stored);
        TemplateStoreDesc desc = fileStore(path);
        // Without an access argument the Template has no key.
        Template t(policy, &desc);
        EXPECT_EQ(t.open(), KVR_ERR_BAD_TEMPLATE);
        // The query gives the same refusal as open instead of reporting zero fingers.
        EXPECT_EQ(t.countStoredFingers(), KVR_ERR_BAD_TEMPLATE);
        std::mt19937 rng(2);
        ASSERT_EQ(t.setSamples(7, randomSamples(rng, 1, 2)), 0);
        EXPECT_EQ(t.save(), KVR_ERR_WRITE);
        EXPECT_EQ(readFile(path), stored);
        EXPECT_FALSE(exists(path + ".bak"));
    }
}

// Under a key an old store whose data section anybody could have written (no
// encryption, or the one GCM key of every build) is never read or migrated.
TEST(AuthenticatedStore, OldStoresNotEncryptedAsThisLibraryWritesThemAreRefused) {
    std::mt19937 rng(6);
    const std::string uuid = "00000001-0000-4000-8000-000000000001";
    const std::vector<uint8_t> plain = PlainBuilder().i32(1).entry(1, 1, uuid).i32(3).records(randomSample(rng, 3)).bytes();
    // The plaintext is the same for each mode; just the way the data section is stored changes.
    for (uint32_t mode : {0u, 2u, 5u}) {
        StoreShape shape;
        shape.dataMode = mode;
        const std::vector<uint8_t> forged = craftStore(plain, shape);
        // Proves that the crafted store is well formed, so the refusals below come from the rule
        // for keys and not from damage.
        ASSERT_EQ(openBytes(forged, StoreAccess{}), 0) << "mode " << mode << " reads without a key, as always";
        // Even a host that accepts old stores must not get these: the setting lets in old stores
        // of the kind the library writes, not all of them.
        for (bool acceptOld : {false, true}) {
            Keyed keyed(1, acceptOld);
            EXPECT_EQ(openBytes(forged, keyed.access), KVR_ERR_BAD_TEMPLATE) << "mode " << mode;
            TempDir dir;
            const std::string path = dir.file("f.tpl");
            writeFile(path, forged);
            TemplateStoreDesc desc = fileStore(path);
            Template t(1, &desc, keyed.access);
            EXPECT_EQ(t.open(), KVR_ERR_BAD_TEMPLATE);
            EXPECT_EQ(t.isStoredFinger(1), false);
            // A failed open leaves the Template usable in memory, so the refusal has to hold again
            // at the save.
            ASSERT_EQ(t.setSamples(2, randomSamples(rng, 1, 2)), 0);
            EXPECT_EQ(t.save(), KVR_ERR_WRITE);
            EXPECT_EQ(readFile(path), forged);
        }
    }
    // The counterpart to the loop: the same plaintext in the default shape is accepted once old
    // stores are allowed.
    Keyed accepting(1, true);
    EXPECT_EQ(openBytes(craftStore(plain), accepting.access), 0) << "mode 1, as this library writes it";
}

TEST(AuthenticatedStore, AStoreOfAnotherSensorModelIsRefused) {
    // All three use the same key bytes, so the result depends on the model name alone.
    Keyed small(1, false, "vq20c");
    Keyed large(1, false, "vq40c");
    Keyed upper(1, false, "VQ20C");
    const std::vector<uint8_t> stored = storeWith({1, 2}, small.access);
    // The code differs from that of a damaged store or wrong key, so a host can tell a store of
    // another sensor from a broken one.
    EXPECT_EQ(openBytes(stored, large.access), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(openBytes(stored, upper.access), 0) << "model names in any letter case";

    Context ctx("vq40c");
    // The same key bytes as in `small`, so the context fails on its model and not on its key.
    const std::array<uint8_t, 32> key = keyBytes(1);
    ASSERT_EQ(KVR_SetStoreKey(ctx.handle, key.data(), 32, 0), 0);
    MemoryStore memory(stored, KVR_MEMORY_CHUNK_SIZE);
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &memory.desc), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, 1, &memory.desc), KVR_ERR_INVALID_PARAMETER);
    // The refused deletion must leave the store usable for the sensor it belongs to.
    EXPECT_EQ(memory.stored(), stored);
}
