// What a refused store must not do: a wrong key must not let an older backup
// stand in for an authenticated store (and then be saved over it), a refused
// list must not write into the caller's array, a membership question must not
// answer for a store the list refuses or that could not be looked at, a store
// of another binding must not open, and links among the folders of a store
// path obey the same owner rule as the file's own link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "TemplateFixtures.h"
#include "api/ApiSupport.h"
#include "common/TestData.h"
#include "kvr.h"
#include "stream/StoreKey.h"
#include "template/StoreLock.h"
#include "template/Template.h"

using namespace kvrtest;

namespace {

struct Context {
    explicit Context(int32_t policy = 0) : handle(KVR_ContextInit("vq20c")) {
        KVR_SetBackupTemplatePolicy(handle, policy);
    }
    ~Context() { KVR_ContextDeinit(handle); }
    kvr::SensorContext& inside() { return *kvr::fromHandle(handle); }
    SensorContext* handle;
};

std::array<uint8_t, 32> keyBytes(uint8_t first) {
    std::array<uint8_t, 32> key{};
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + 11 * i);
    return key;
}

void setKey(Context& ctx, uint8_t first, int32_t acceptOld) {
    const std::array<uint8_t, 32> key = keyBytes(first);
    ASSERT_EQ(KVR_SetStoreKey(ctx.handle, key.data(), 32, acceptOld), 0);
}

void setBinding(Context& ctx, const std::string& text) {
    ASSERT_EQ(KVR_SetStoreBinding(ctx.handle, reinterpret_cast<const uint8_t*>(text.data()),
                                  static_cast<int32_t>(text.size())),
              0);
}

// A real 88 by 88 frame (empty when the data is missing).
std::vector<uint8_t> frame() {
    const std::vector<FrameEntry> frames = framesOfModel("88x88");
    return frames.empty() ? std::vector<uint8_t>{} : readPgm(frames[0].file).pixels;
}

int32_t enrol(Context& ctx, const std::vector<uint8_t>& pixels, int32_t finger, TemplateStoreDesc& store) {
    return KVR_Enrol(ctx.handle, pixels.data(), static_cast<int32_t>(pixels.size()), finger, nullptr, &store);
}

std::vector<int32_t> listed(Context& ctx, TemplateStoreDesc& store) {
    int32_t ids[16] = {};
    const int32_t n = KVR_GetEnrolledFingerList(ctx.handle, &store, ids, 16);
    return n < 0 ? std::vector<int32_t>{n} : std::vector<int32_t>(ids, ids + n);
}

// Writes fingers `ids` (random samples) into a store through a Template on
// the context's settings.
void saveFingers(Context& ctx, TemplateStoreDesc& store, std::initializer_list<int32_t> ids, int32_t policy = 0) {
    std::mt19937 rng(7);
    kvr::Template t(policy, &store, kvr::storeAccessOf(ctx.inside()));
    const int32_t opened = t.open();
    ASSERT_TRUE(opened == 0 || opened == KVR_ERR_NO_TEMPLATE) << opened;
    for (int32_t id : ids) ASSERT_EQ(t.setSamples(id, randomSamples(rng, 1, 4)), 0);
    ASSERT_EQ(t.save(), 0);
}

}  // namespace

// The sequence that lost fingers 2 and 3: an old-format backup beside a main
// file that a wrong key cannot open was read, verified against and saved
// over the authenticated store.
TEST(StoreRefusal, WrongKeyNeverLetsAnOlderBackupStandInForAnAuthenticatedStore) {
    KVR_REQUIRE_DATA();
    const std::vector<uint8_t> pixels = frame();
    TempDir dir;
    const std::string main = dir.file("store.tpl");
    TemplateStoreDesc store = fileStore(main);
    {
        Context plain(3);
        ASSERT_GE(enrol(plain, pixels, 1, store), 0);
    }
    Context right(1);
    setKey(right, 1, 1);
    ASSERT_GE(enrol(right, pixels, 2, store), 0);
    ASSERT_GE(enrol(right, pixels, 3, store), 0);
    const std::vector<uint8_t> mainBefore = readFile(main), backupBefore = readFile(main + ".bak");
    ASSERT_NE(mainBefore, backupBefore) << "the main file is authenticated, the backup still old";

    Context wrong(1);
    setKey(wrong, 2, 1);
    int32_t ids[4] = {-7, -7, -7, -7};
    EXPECT_EQ(KVR_GetTemplateCount(wrong.handle, &store), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(KVR_GetEnrolledFingerList(wrong.handle, &store, ids, 4), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(ids[0], -7);
    EXPECT_EQ(KVR_IsEnrolled(wrong.handle, 1, &store), 0);
    EXPECT_EQ(KVR_Verify(wrong.handle, pixels.data(), static_cast<int32_t>(pixels.size()), &store),
              KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(enrol(wrong, pixels, 5, store), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(KVR_DeleteTemplate(wrong.handle, 1, &store), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(readFile(main), mainBefore);
    EXPECT_EQ(readFile(main + ".bak"), backupBefore);
    EXPECT_EQ(listed(right, store), (std::vector<int32_t>{1, 2, 3})) << "the right key still reads every finger";

    // Under the right key too, damage to the main file is not mended from
    // the old-format backup: that would drop fingers 2 and 3 just the same.
    std::vector<uint8_t> damaged = mainBefore;
    damaged[70] ^= 1;
    writeFile(main, damaged);
    EXPECT_EQ(KVR_GetTemplateCount(right.handle, &store), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(enrol(right, pixels, 5, store), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(readFile(main), damaged);
    EXPECT_EQ(readFile(main + ".bak"), backupBefore);

    // An authenticated backup that passes under the key does stand in.
    Context both(3);
    setKey(both, 1, 0);
    writeFile(main, mainBefore);
    ASSERT_GE(enrol(both, pixels, 4, store), 0);
    writeFile(main, damaged);
    EXPECT_EQ(listed(both, store), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_GE(enrol(both, pixels, 6, store), 0) << "restored from the authenticated backup";
    EXPECT_EQ(listed(both, store), (std::vector<int32_t>{1, 2, 3, 4, 6}));
}

// A count of 2 over a directory of one entry (id 7): every question refuses,
// the caller's array keeps its contents, and membership does not answer 1.
TEST(StoreRefusal, DirectoryThatDisagreesWithItsCountAnswersNothing) {
    PlainBuilder plain;
    plain.i32(2).entry(7, 1, "uuid-7");
    const std::vector<uint8_t> stored = craftStore(plain.bytes());
    TempDir dir;
    const std::string path = dir.file("short.tpl");
    writeFile(path, stored);
    for (const bool memoryStore : {true, false}) {
        SCOPED_TRACE(memoryStore ? "memory" : "file");
        Context ctx(memoryStore ? 0 : 1);
        MemoryStore memory(stored, static_cast<int32_t>(stored.size()) + 16);
        TemplateStoreDesc file = fileStore(path);
        TemplateStoreDesc& store = memoryStore ? memory.desc : file;
        for (const int32_t capacity : {1, 4}) {
            int32_t ids[4] = {-3, -3, -3, -3};
            EXPECT_EQ(KVR_GetEnrolledFingerList(ctx.handle, &store, ids, capacity), KVR_ERR_BAD_TEMPLATE);
            EXPECT_EQ(std::vector<int32_t>(ids, ids + 4), (std::vector<int32_t>{-3, -3, -3, -3}))
                << "capacity " << capacity;
        }
        EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &store), KVR_ERR_BAD_TEMPLATE);
        EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 7, &store), 0);
    }
}

// With the lock held elsewhere, membership gives the timeout instead of a
// false "not enrolled"; once free it answers again.
TEST(StoreRefusal, MembershipReportsALockTimeout) {
    TempDir dir;
    const std::string path = dir.file("held.tpl");
    TemplateStoreDesc store = fileStore(path);
    Context ctx;
    saveFingers(ctx, store, {4});
    ASSERT_EQ(KVR_IsEnrolled(ctx.handle, 4, &store), 1);  // makes the lock file

    const auto wait = kvr::storeLockWait();
    kvr::setStoreLockWait(std::chrono::milliseconds(150));
    const int holder = ::open((path + ".lock").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 4, &store), KVR_ERR_WRITE);
    EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 5, &store), KVR_ERR_WRITE);
    ::close(holder);
    EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 4, &store), 1);
    EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 5, &store), 0);
    kvr::setStoreLockWait(wait);
}

TEST(StoreRefusal, SetStoreBindingChecksItsArgumentsAndKeepsTheBindingWhenRefused) {
    Context ctx;
    setKey(ctx, 1, 0);
    setBinding(ctx, "slot-a");
    MemoryStore memory;
    saveFingers(ctx, memory.desc, {2});
    const uint64_t generation = ctx.inside().settingsGeneration;

    const std::vector<uint8_t> big(257, 'x');
    const uint8_t byte = 'y';
    struct Case {
        const char* name;
        const uint8_t* bytes;
        int32_t size;
        int32_t expected;
    };
    const Case cases[] = {
        {"257 bytes", big.data(), 257, KVR_ERR_INVALID_PARAMETER},
        {"negative size", &byte, -1, KVR_ERR_INVALID_PARAMETER},
        {"null bytes, size 5", nullptr, 5, KVR_ERR_NULL_POINTER},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KVR_SetStoreBinding(ctx.handle, c.bytes, c.size), c.expected) << c.name;
        EXPECT_EQ(ctx.inside().settingsGeneration, generation) << c.name;
        EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &memory.desc), 1) << c.name << ": the binding in force stays";
    }
    EXPECT_EQ(KVR_SetStoreBinding(nullptr, &byte, 1), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_SetStoreBinding(ctx.handle, big.data(), 256), 0) << "256 bytes are allowed";
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &memory.desc), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(KVR_SetStoreBinding(ctx.handle, nullptr, 0), 0) << "size 0 removes it";
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &memory.desc), KVR_ERR_BAD_TEMPLATE) << "unbound, the bound store fails";
    setBinding(ctx, "slot-a");
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &memory.desc), 1);
}

// Store B copied over store A, both under one host key: bound to their
// slots, A's context refuses B's bytes and writes nothing.
TEST(StoreRefusal, StoreOfAnotherBindingIsRefusedAndNeverWritten) {
    TempDir dir;
    const std::string pathA = dir.file("a.tpl"), pathB = dir.file("b.tpl");
    TemplateStoreDesc storeA = fileStore(pathA), storeB = fileStore(pathB);
    Context a(3), b(3);
    setKey(a, 9, 0);
    setKey(b, 9, 0);
    setBinding(a, "user-a");
    setBinding(b, "user-b");
    saveFingers(a, storeA, {1}, 3);
    saveFingers(b, storeB, {2}, 3);
    ASSERT_EQ(listed(a, storeA), std::vector<int32_t>{1});

    for (const std::string& suffix : {std::string(), std::string(".bak")})
        writeFile(pathA + suffix, readFile(pathB + suffix));
    const std::vector<uint8_t> swapped = readFile(pathA);
    int32_t ids[2] = {-1, -1};
    EXPECT_EQ(KVR_GetTemplateCount(a.handle, &storeA), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(KVR_GetEnrolledFingerList(a.handle, &storeA, ids, 2), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(ids[0], -1);
    EXPECT_EQ(KVR_IsEnrolled(a.handle, 2, &storeA), 0);
    EXPECT_EQ(KVR_DeleteTemplate(a.handle, 2, &storeA), KVR_ERR_BAD_TEMPLATE);
    {
        std::mt19937 rng(1);
        kvr::Template t(3, &storeA, kvr::storeAccessOf(a.inside()));
        EXPECT_EQ(t.open(), KVR_ERR_BAD_TEMPLATE);
        ASSERT_EQ(t.setSamples(5, randomSamples(rng, 1, 3)), 0);
        EXPECT_EQ(t.save(), KVR_ERR_WRITE) << "never taken for a new store";
    }
    EXPECT_EQ(readFile(pathA), swapped);
    EXPECT_EQ(listed(b, storeA), std::vector<int32_t>{2}) << "the bytes are B's, sound under B's binding";

    // Unbound stores under a binding: refused, unless old stores are
    // migrated; then the next save binds the store.
    Context unbound(0), migrating(0);
    setKey(unbound, 9, 0);
    setKey(migrating, 9, 1);
    setBinding(migrating, "user-c");
    const std::string pathC = dir.file("c.tpl");
    TemplateStoreDesc storeC = fileStore(pathC);
    saveFingers(unbound, storeC, {3});
    EXPECT_EQ(KVR_GetTemplateCount(a.handle, &storeC), KVR_ERR_BAD_TEMPLATE);
    EXPECT_EQ(KVR_GetTemplateCount(migrating.handle, &storeC), 1);
    saveFingers(migrating, storeC, {4});
    EXPECT_EQ(listed(migrating, storeC), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(KVR_GetTemplateCount(unbound.handle, &storeC), KVR_ERR_BAD_TEMPLATE) << "bound now";
}

// Stores keep deriving their keys as before when no binding is set (a
// derivation computed here, apart from the library), and a binding changes
// the key.
TEST(StoreRefusal, UnboundDerivationIsUnchanged) {
    const std::array<uint8_t, 32> host = keyBytes(4);
    std::array<uint8_t, 16> salt{};
    for (size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<uint8_t>(i * 3);
    std::array<uint8_t, 32> expected{};
    {
        EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
        ASSERT_NE(kdf, nullptr);
        EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
        char digest[] = OSSL_DIGEST_NAME_SHA2_256;
        char label[] = "kvr authenticated template store 2.0.0";
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(host.data()), host.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
            OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, label, sizeof label - 1),
            OSSL_PARAM_construct_end(),
        };
        ASSERT_EQ(EVP_KDF_derive(kctx, expected.data(), expected.size(), params), 1);
        EVP_KDF_CTX_free(kctx);
        EVP_KDF_free(kdf);
    }
    kvr::StoreKey key;
    key.set(host.data(), false);
    std::array<uint8_t, 32> derived{};
    ASSERT_TRUE(key.deriveStoreKey(salt.data(), salt.size(), derived.data()));
    EXPECT_EQ(derived, expected);
    const uint8_t slot[] = {'s', '1'};
    key.setBinding(slot, sizeof slot);
    ASSERT_TRUE(key.deriveStoreKey(salt.data(), salt.size(), derived.data()));
    EXPECT_NE(derived, expected);
    ASSERT_TRUE(key.deriveStoreKey(salt.data(), salt.size(), derived.data(), false));
    EXPECT_EQ(derived, expected);
}

// The save count rises with every authenticated save, is 0 for a store of
// the old format, and is written only on success.
TEST(StoreRefusal, SaveCountFollowsTheSaves) {
    TempDir dir;
    const std::string path = dir.file("counted.tpl");
    TemplateStoreDesc store = fileStore(path);
    Context plain(3), keyed(3);
    setKey(keyed, 5, 1);
    uint32_t count = 77;
    EXPECT_EQ(KVR_GetStoreSaveCount(keyed.handle, &store, &count), KVR_ERR_NO_TEMPLATE);
    EXPECT_EQ(count, 77u);
    saveFingers(plain, store, {1}, 3);
    EXPECT_EQ(KVR_GetStoreSaveCount(keyed.handle, &store, &count), 0);
    EXPECT_EQ(count, 0u) << "the old format keeps no count";
    saveFingers(keyed, store, {2}, 3);
    saveFingers(keyed, store, {3}, 3);
    EXPECT_EQ(KVR_GetStoreSaveCount(keyed.handle, &store, &count), 0);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(KVR_DeleteTemplate(keyed.handle, 1, &store), 0);
    EXPECT_EQ(KVR_GetStoreSaveCount(keyed.handle, &store, &count), 0);
    EXPECT_EQ(count, 3u);

    count = 77;
    EXPECT_EQ(KVR_GetStoreSaveCount(plain.handle, &store, &count), KVR_ERR_BAD_TEMPLATE) << "no key";
    EXPECT_EQ(count, 77u);
    EXPECT_EQ(KVR_GetStoreSaveCount(nullptr, &store, &count), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_GetStoreSaveCount(keyed.handle, nullptr, &count), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(KVR_GetStoreSaveCount(keyed.handle, &store, nullptr), KVR_ERR_NULL_POINTER);
}

// A folder on the way to the store that is a link of another user is not
// followed; the user's own link to the same folder is.
TEST(StoreRefusal, LinksAmongTheFoldersOfAStorePathFollowTheOwnerRule) {
    KVR_REQUIRE_DATA();
    const std::vector<uint8_t> pixels = frame();
    TempDir dir;
    const std::string real = dir.file("real");
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    const std::string own = dir.file("own"), foreign = dir.file("foreign"), chain = dir.file("chain");
    ASSERT_EQ(::symlink(real.c_str(), own.c_str()), 0);
    ASSERT_EQ(::symlink("real", foreign.c_str()), 0);
    if (::lchown(foreign.c_str(), 4321, 4321) != 0) GTEST_SKIP() << "links of other users need root to make";
    ASSERT_EQ(::symlink("foreign/.", chain.c_str()), 0);  // an own link whose target passes the foreign one

    Context ctx(3);
    const std::string ownPath = own + "/store.tpl";
    TemplateStoreDesc viaOwn = fileStore(ownPath);
    ASSERT_GE(enrol(ctx, pixels, 1, viaOwn), 0);
    const std::vector<uint8_t> before = readFile(real + "/store.tpl");
    const std::vector<std::string> entries = folderEntries(real);
    for (const std::string& base : {foreign, chain, dir.file("own/../foreign")}) {
        SCOPED_TRACE(base);
        const std::string path = base + "/store.tpl";
        TemplateStoreDesc store = fileStore(path);
        int32_t ids[2] = {-1, -1};
        EXPECT_EQ(enrol(ctx, pixels, 2, store), KVR_ERR_WRITE);
        EXPECT_EQ(KVR_Verify(ctx.handle, pixels.data(), static_cast<int32_t>(pixels.size()), &store), KVR_ERR_WRITE);
        EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &store), KVR_ERR_WRITE);
        EXPECT_EQ(KVR_GetEnrolledFingerList(ctx.handle, &store, ids, 2), KVR_ERR_WRITE);
        EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 1, &store), KVR_ERR_WRITE);
        EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, 1, &store), KVR_ERR_WRITE);
        EXPECT_EQ(ids[0], -1);
    }
    EXPECT_EQ(readFile(real + "/store.tpl"), before);
    EXPECT_EQ(folderEntries(real), entries);
    EXPECT_EQ(listed(ctx, viaOwn), std::vector<int32_t>{1});
}
