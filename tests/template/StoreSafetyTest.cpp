// What file stores refuse and what they keep: paths that are not regular
// files, links of other users, failed saves, damaged stores, stale temporary
// files, directories of failed calls, identifiers and counts that cannot be
// trusted, and the wait for the store lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "TemplateFixtures.h"
#include "common/TestData.h"
#include "kvr.h"
#include "template/StoreFiles.h"
#include "template/StoreLock.h"
#include "template/Template.h"

using namespace kvrtest;

namespace {

struct Context {
    explicit Context(int32_t policy = 0) : handle(KVR_ContextInit("vq20c")) {
        KVR_SetBackupTemplatePolicy(handle, policy);
    }
    ~Context() { KVR_ContextDeinit(handle); }
    SensorContext* handle;
};

// A real 88 by 88 frame (empty when the data is missing).
std::vector<uint8_t> frame(size_t index = 0) {
    const std::vector<FrameEntry> frames = framesOfModel("88x88");
    if (frames.size() <= index) return {};
    return readPgm(frames[index].file).pixels;
}

int32_t enrol(SensorContext* ctx, const std::vector<uint8_t>& pixels, int32_t finger, TemplateStoreDesc& store) {
    return KVR_Enrol(ctx, pixels.data(), static_cast<int32_t>(pixels.size()), finger, nullptr, &store);
}

std::vector<int32_t> listed(SensorContext* ctx, TemplateStoreDesc& store) {
    int32_t ids[64] = {};
    const int32_t n = KVR_GetEnrolledFingerList(ctx, &store, ids, 64);
    return n < 0 ? std::vector<int32_t>{n} : std::vector<int32_t>(ids, ids + n);
}

// Every export that takes a store, with the results it gave.
std::vector<int32_t> everyExport(SensorContext* ctx, const std::vector<uint8_t>& pixels, TemplateStoreDesc& store) {
    int32_t ids[4] = {};
    const int32_t size = static_cast<int32_t>(pixels.size());
    return {enrol(ctx, pixels, 1, store),
            KVR_Verify(ctx, pixels.data(), size, &store),
            KVR_GetTemplateCount(ctx, &store),
            KVR_GetEnrolledFingerList(ctx, &store, ids, 4),
            KVR_IsEnrolled(ctx, 1, &store),
            KVR_DeleteTemplate(ctx, 1, &store)};
}

// A store "store.tpl" in a fresh folder, a context on a backup policy and a
// real frame to enrol.
struct StoreInFolder {
    explicit StoreInFolder(int32_t policy) : ctx(policy), main(dir.file("store.tpl")), store(fileStore(main)) {}
    int32_t enrolFinger(int32_t finger) { return enrol(ctx.handle, pixels, finger, store); }
    TempDir dir;
    Context ctx;
    std::string main;
    TemplateStoreDesc store;
    std::vector<uint8_t> pixels = frame();
};

// Runs `call` on another thread and gives up waiting after a few seconds, so
// that a call that blocks fails the test instead of hanging it.
template <class Call>
bool finishesInTime(Call call) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([call, done]() mutable {
        call();
        done->set_value();
    }).detach();
    return finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

}  // namespace

TEST(StoreSafety, PathsThatAreNotRegularFilesAreRefusedAtOnce) {
    KVR_REQUIRE_DATA();
    const std::vector<uint8_t> pixels = frame();
    TempDir dir;
    const std::string base = dir.path().string();
    ASSERT_EQ(::mkdir((base + "/folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((base + "/fifo").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = base + "/socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::symlink("/dev/null", (base + "/device-link").c_str()), 0);

    struct Case {
        const char* name;
        std::string path;
    } cases[] = {{"directory", base + "/folder"},
                 {"fifo", base + "/fifo"},
                 {"socket", socketPath},
                 {"device", "/dev/null"},
                 {"link to a device", base + "/device-link"}};
    for (const Case& c : cases) {
        for (int32_t policy : {0, 3}) {
            Context ctx(policy);
            TemplateStoreDesc store = fileStore(c.path);
            const std::vector<std::string> before = folderEntries(base);
            std::vector<int32_t> results;
            ASSERT_TRUE(finishesInTime([&] { results = everyExport(ctx.handle, pixels, store); }))
                << c.name << ": a call blocked";
            EXPECT_EQ(results, (std::vector<int32_t>{KVR_ERR_WRITE, KVR_ERR_WRITE, KVR_ERR_WRITE, KVR_ERR_WRITE,
                                                     KVR_ERR_WRITE, KVR_ERR_WRITE}))
                << c.name << " policy " << policy;
            EXPECT_EQ(folderEntries(base), before) << c.name << ": nothing written beside it";
        }
    }
    struct stat info {};
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "the device is still a device";
    ::close(sock);

    // A backup path that is a FIFO is refused where the policy reads backups.
    const std::string main = base + "/store";
    ASSERT_EQ(::mkfifo((main + ".bak").c_str(), 0600), 0);
    TemplateStoreDesc store = fileStore(main);
    Context plain(0), withBackup(1);
    int32_t result = 0;
    ASSERT_TRUE(finishesInTime([&] { result = enrol(plain.handle, pixels, 1, store); }));
    EXPECT_GE(result, 0) << "policy 0 never touches the backup";
    ASSERT_TRUE(finishesInTime([&] { result = KVR_GetTemplateCount(withBackup.handle, &store); }));
    EXPECT_EQ(result, KVR_ERR_WRITE);
}

TEST(StoreSafety, EmptyPathIsAnInvalidParameter) {
    Context ctx;
    const std::string empty;
    TemplateStoreDesc store = fileStore(empty);
    const std::vector<uint8_t> pixels(88 * 88, 128);
    EXPECT_EQ(everyExport(ctx.handle, pixels, store),
              std::vector<int32_t>(6, KVR_ERR_INVALID_PARAMETER));
    EXPECT_FALSE(exists(".bak"));
    EXPECT_FALSE(exists(".lock"));
}

TEST(StoreSafety, SymbolicLinksAreFollowedOnlyWhenTheCallerOrRootOwnsThem) {
    KVR_REQUIRE_DATA();
    const std::vector<uint8_t> pixels = frame();
    TempDir dir;
    Context ctx;
    const std::string target = dir.file("real.tpl");
    TemplateStoreDesc real = fileStore(target);
    ASSERT_GE(enrol(ctx.handle, pixels, 4, real), 0);
    const std::vector<uint8_t> stored = readFile(target);

    const std::string own = dir.file("own-link");
    ASSERT_EQ(::symlink(target.c_str(), own.c_str()), 0);
    TemplateStoreDesc viaOwn = fileStore(own);
    EXPECT_EQ(listed(ctx.handle, viaOwn), std::vector<int32_t>{4});
    ASSERT_GE(enrol(ctx.handle, pixels, 5, viaOwn), 0);
    EXPECT_EQ(listed(ctx.handle, real), (std::vector<int32_t>{4, 5})) << "saved where the link points";
    struct stat info {};
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link itself stays";

    // The lock file is never reached through a link.
    const std::string other = dir.file("other.tpl");
    writeFile(other, stored);
    ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), (other + ".lock").c_str()), 0);
    TemplateStoreDesc linkedLock = fileStore(other);
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &linkedLock), KVR_ERR_WRITE);
    EXPECT_EQ(enrol(ctx.handle, pixels, 6, linkedLock), KVR_ERR_WRITE);
    EXPECT_FALSE(exists(dir.file("elsewhere")));

    // A link someone else owns (made here by giving it away, which needs root).
    const std::string foreign = dir.file("foreign-link");
    ASSERT_EQ(::symlink(target.c_str(), foreign.c_str()), 0);
    if (::lchown(foreign.c_str(), 4321, 4321) != 0) GTEST_SKIP() << "links of other users need root to make";
    const std::vector<uint8_t> before = readFile(target);
    TemplateStoreDesc viaForeign = fileStore(foreign);
    EXPECT_EQ(everyExport(ctx.handle, pixels, viaForeign),
              (std::vector<int32_t>{KVR_ERR_WRITE, KVR_ERR_WRITE, KVR_ERR_WRITE, KVR_ERR_WRITE, KVR_ERR_WRITE,
                                    KVR_ERR_WRITE}));
    EXPECT_EQ(readFile(target), before);
    // The rule holds for every link of a chain.
    const std::string chain = dir.file("chain");
    ASSERT_EQ(::symlink(foreign.c_str(), chain.c_str()), 0);
    TemplateStoreDesc viaChain = fileStore(chain);
    EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &viaChain), KVR_ERR_WRITE);
}

TEST(StoreSafety, FailedReplacementRestoresEveryTarget) {
    TempDir dir;
    const std::string first = dir.file("first");
    const std::string absent = dir.file("absent");
    const std::string blocked = dir.file("blocked");
    writeFile(first, {1, 2, 3});
    // A folder that is not empty cannot be replaced by a file: the second
    // rename fails after the first took place.
    ASSERT_EQ(::mkdir(blocked.c_str(), 0755), 0);
    writeFile(blocked + "/inside", {9});

    EXPECT_EQ(kvr::replaceFiles({first, blocked}, {7, 7}), KVR_ERR_WRITE);
    EXPECT_EQ(readFile(first), (std::vector<uint8_t>{1, 2, 3})) << "the first target got its file back";
    EXPECT_EQ(kvr::replaceFiles({absent, blocked}, {7, 7}), KVR_ERR_WRITE);
    EXPECT_FALSE(exists(absent)) << "a target that did not exist does not exist again";
    EXPECT_EQ(folderEntries(dir.path().string()), (std::vector<std::string>{"blocked", "first"}));

    EXPECT_EQ(kvr::replaceFiles({first, absent}, {5}), 0);
    EXPECT_EQ(readFile(first), std::vector<uint8_t>{5});
    EXPECT_EQ(readFile(absent), std::vector<uint8_t>{5});
    EXPECT_EQ(folderEntries(dir.path().string()), (std::vector<std::string>{"absent", "blocked", "first"}));
}

TEST(StoreSafety, FailedEnrolmentLeavesMainAndBackupAsTheyWere) {
    KVR_REQUIRE_DATA();
    StoreInFolder s(3);
    ASSERT_GE(s.enrolFinger(1), 0);
    // The s.main path turns into a folder: saving through the backup used to
    // write the backup, fail on the s.main file and leave the refused finger
    // in the backup, where later reads found it.
    ASSERT_EQ(::unlink(s.main.c_str()), 0);
    ASSERT_EQ(::mkdir(s.main.c_str(), 0755), 0);
    const std::vector<uint8_t> backupBefore = readFile(s.main + ".bak");
    EXPECT_EQ(s.enrolFinger(2), KVR_ERR_WRITE);
    EXPECT_EQ(readFile(s.main + ".bak"), backupBefore);
    ASSERT_EQ(::rmdir(s.main.c_str()), 0);
    EXPECT_EQ(listed(s.ctx.handle, s.store), std::vector<int32_t>{1}) << "read from the backup";
    EXPECT_EQ(KVR_IsEnrolled(s.ctx.handle, 2, &s.store), 0);
}

TEST(StoreSafety, DamagedStoreWithoutBackupIsKeptAsideBeforeAFreshStart) {
    KVR_REQUIRE_DATA();
    StoreInFolder s(1);
    // Not a store at all (an image named by mistake), then a truncated store.
    const std::vector<uint8_t> image(3000, 0x42);
    writeFile(s.main, image);
    ASSERT_GE(s.enrolFinger(1), 0);
    EXPECT_EQ(listed(s.ctx.handle, s.store), std::vector<int32_t>{1});
    std::vector<uint8_t> truncated = readFile(s.main);
    truncated.resize(truncated.size() / 2);
    writeFile(s.main, truncated);
    ASSERT_GE(s.enrolFinger(2), 0);
    EXPECT_EQ(listed(s.ctx.handle, s.store), std::vector<int32_t>{2});

    // Both damaged files are kept, under distinct names, even within a second.
    std::vector<std::vector<uint8_t>> kept;
    for (const std::string& name : folderEntries(s.dir.path().string())) {
        if (name.rfind("store.tpl.damaged-", 0) != 0) continue;
        // store.tpl.damaged-YYYYMMDDTHHMMSSZ, perhaps followed by -N
        const std::string stamp = name.substr(18, 16);
        EXPECT_EQ(stamp.size(), 16u);
        EXPECT_EQ(stamp[8], 'T') << name;
        EXPECT_EQ(stamp[15], 'Z') << name;
        kept.push_back(readFile(s.dir.file(name)));
    }
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE((kept[0] == image && kept[1] == truncated) || (kept[1] == image && kept[0] == truncated));
}

TEST(StoreSafety, CountMustAgreeWithTheDirectory) {
    Context ctx;
    struct Case {
        const char* name;
        int32_t count;
        int32_t expected;
    } cases[] = {{"as many as listed", 1, 1}, {"more than listed", 2, KVR_ERR_BAD_TEMPLATE},
                 {"two billion", 2000000000, KVR_ERR_BAD_TEMPLATE}};
    for (const Case& c : cases) {
        PlainBuilder plain;
        plain.i32(c.count).entry(8, 0, "uuid-8");
        MemoryStore memory(craftStore(plain.bytes()), 1 << 20);
        EXPECT_EQ(KVR_GetTemplateCount(ctx.handle, &memory.desc), c.expected) << c.name;
    }
}

TEST(StoreSafety, NegativeFingersAreRefusedButStoredOnesStillLoad) {
    Context ctx;
    const std::vector<uint8_t> pixels(88 * 88, 128);
    std::mt19937 rng(6);
    const kvr::FeatureSet sample = randomSample(rng, 3);
    PlainBuilder plain;
    plain.i32(2).entry(-5, 1, "uuid-a").entry(3, 1, "uuid-b").i32(3).records(sample).i32(3).records(sample);
    MemoryStore memory(craftStore(plain.bytes()), KVR_MEMORY_CHUNK_SIZE + (1 << 20));
    const std::vector<uint8_t> before = memory.stored();
    for (int32_t finger : {-1, KVR_ERR_NO_MATCH, INT32_MIN})
        EXPECT_EQ(enrol(ctx.handle, pixels, finger, memory.desc), KVR_ERR_INVALID_PARAMETER) << finger;
    EXPECT_EQ(memory.stored(), before);
    EXPECT_EQ(listed(ctx.handle, memory.desc), (std::vector<int32_t>{-5, 3}));
    EXPECT_EQ(KVR_IsEnrolled(ctx.handle, -5, &memory.desc), 1);
    EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, -5, &memory.desc), 0);
    EXPECT_EQ(listed(ctx.handle, memory.desc), std::vector<int32_t>{3});
}

TEST(StoreSafety, SavesRemoveStaleTemporaryFilesOfTheirStoreOnly) {
    KVR_REQUIRE_DATA();
    StoreInFolder s(3);
    for (const char* name : {"store.tpl.tmp-a1B2c3", "store.tpl.bak.tmp-zzzzzz", "store.tpl.tmp-toolong7",
                             "other.tpl.tmp-a1B2c3", "store.tpl.tmp-"})
        writeFile(s.dir.file(name), {1});
    ASSERT_GE(s.enrolFinger(1), 0);
    EXPECT_EQ(folderEntries(s.dir.path().string()),
              (std::vector<std::string>{"other.tpl.tmp-a1B2c3", "store.tpl", "store.tpl.bak", "store.tpl.lock",
                                        "store.tpl.tmp-", "store.tpl.tmp-toolong7"}));
}

TEST(StoreSafety, FailedCallsRemoveTheDirectoriesTheyMade) {
    KVR_REQUIRE_DATA();
    const std::vector<uint8_t> pixels = frame();
    TempDir dir;
    // Deeper than a path may be: the directories are made until the length
    // runs out, then the call fails.
    std::string path = dir.path().string();
    while (path.size() < 4227) path += "/d";
    path += "/store.tpl";
    Context ctx;
    TemplateStoreDesc deep = fileStore(path);
    EXPECT_EQ(enrol(ctx.handle, pixels, 1, deep), KVR_ERR_WRITE);
    EXPECT_TRUE(folderEntries(dir.path().string()).empty());

    // A deletion in a store that does not exist yet leaves nothing either.
    const std::string nested = dir.file("a/b/store.tpl");
    TemplateStoreDesc missing = fileStore(nested);
    EXPECT_EQ(KVR_DeleteTemplate(ctx.handle, 1, &missing), KVR_ERR_NO_TEMPLATE);
    EXPECT_TRUE(folderEntries(dir.path().string()).empty());
    // A good first enrolment keeps its directories and the lock file.
    ASSERT_GE(enrol(ctx.handle, pixels, 1, missing), 0);
    EXPECT_EQ(folderEntries(dir.file("a/b")), (std::vector<std::string>{"store.tpl", "store.tpl.lock"}));
}

TEST(StoreSafety, LockWaitIsBoundedAndATimeoutChangesNothing) {
    KVR_REQUIRE_DATA();
    StoreInFolder s(0);
    ASSERT_GE(s.enrolFinger(1), 0);
    const std::vector<uint8_t> before = readFile(s.main);

    const auto wait = kvr::storeLockWait();
    EXPECT_EQ(wait, std::chrono::milliseconds(10000));
    kvr::setStoreLockWait(std::chrono::milliseconds(200));
    const int holder = ::open((s.main + ".lock").c_str(), O_RDWR);
    ASSERT_GE(holder, 0);

    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.enrolFinger(2), KVR_ERR_WRITE);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_EQ(KVR_GetTemplateCount(s.ctx.handle, &s.store), KVR_ERR_WRITE) << "readers wait for a writer";
    EXPECT_EQ(readFile(s.main), before);

    // A reader's shared hold keeps writers out but lets other readers in.
    ASSERT_EQ(::flock(holder, LOCK_SH), 0);
    EXPECT_EQ(KVR_GetTemplateCount(s.ctx.handle, &s.store), 1);
    EXPECT_EQ(KVR_DeleteTemplate(s.ctx.handle, 1, &s.store), KVR_ERR_WRITE);
    EXPECT_EQ(readFile(s.main), before);

    ASSERT_EQ(::flock(holder, LOCK_UN), 0);
    EXPECT_GE(s.enrolFinger(2), 0) << "free again once released";
    ::close(holder);
    kvr::setStoreLockWait(wait);
}

// Found by fuzzing: stored keypoints far outside any frame made the coverage
// product wrap in 32 bits, so a saved enrolment answered with a negative
// value that reads as an error.
TEST(StoreSafety, StoredKeypointsFarOutsideTheFrameGiveACappedCoverage) {
    KVR_REQUIRE_DATA();
    const std::vector<uint8_t> pixels = frame();
    // A square of 5000 by 5000: 25,000,000 times 100 is beyond INT32_MAX.
    kvr::FeatureSet corners(4);
    const int16_t xy[4][2] = {{0, 0}, {5000, 0}, {0, 5000}, {5000, 5000}};
    for (size_t i = 0; i < corners.size(); ++i) {
        corners[i].x = xy[i][0];
        corners[i].y = xy[i][1];
        corners[i].count = 1;
    }
    PlainBuilder plain;
    plain.i32(1).entry(0, 1, "uuid-0").i32(4).records(corners);
    MemoryStore memory(craftStore(plain.bytes()), KVR_MEMORY_CHUNK_SIZE + (1 << 20));
    Context ctx;
    // At least the square's share of an 88 by 88 frame, and never negative.
    EXPECT_GE(enrol(ctx.handle, pixels, 0, memory.desc), 25000000 * INT64_C(100) / (88 * 88));
    EXPECT_EQ(KVR_IsEnrolled(ctx.handle, 0, &memory.desc), 1);
}
