// Writers of one file store no longer lose each other's updates: two
// processes, then two threads with a context each, enrol disjoint fingers
// into one store; every finger reported saved must be there at the end.
// Readers that call back to back do not keep a writer out.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/TestData.h"
#include "kvr.h"
#include "template/StoreLock.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kFingersPerWriter = 40;

struct Scratch {
    Scratch() : folder(fs::temp_directory_path() / ("kvr-lock-" + std::to_string(::getpid()))) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    ~Scratch() { fs::remove_all(folder); }
    fs::path folder;
};

std::vector<uint8_t> firstFrame() {
    const std::vector<kvrtest::FrameEntry> frames = kvrtest::framesOfModel("88x88");
    return frames.empty() ? std::vector<uint8_t>{} : kvrtest::readPgm(frames[0].file).pixels;
}

// Enrols fingers writer, writer + writers, ... and returns those saved.
std::vector<int32_t> enrolDisjoint(const std::string& path, const std::vector<uint8_t>& frame, int32_t writer,
                                   int32_t writers) {
    SensorContext* ctx = KVR_ContextInit("vq20c");
    TemplateStoreDesc store{};
    store.kind = KVR_STORE_FILE;
    store.path = path.c_str();
    std::vector<int32_t> saved;
    for (int32_t k = 0; k < kFingersPerWriter; ++k) {
        const int32_t finger = writer + k * writers;
        if (KVR_Enrol(ctx, frame.data(), static_cast<int32_t>(frame.size()), finger, nullptr, &store) >= 0)
            saved.push_back(finger);
    }
    KVR_ContextDeinit(ctx);
    return saved;
}

std::set<int32_t> storedFingers(const std::string& path) {
    SensorContext* ctx = KVR_ContextInit("vq20c");
    TemplateStoreDesc store{};
    store.kind = KVR_STORE_FILE;
    store.path = path.c_str();
    std::vector<int32_t> ids(4 * kFingersPerWriter);
    const int32_t n = KVR_GetEnrolledFingerList(ctx, &store, ids.data(), static_cast<int32_t>(ids.size()));
    KVR_ContextDeinit(ctx);
    return n < 0 ? std::set<int32_t>{} : std::set<int32_t>(ids.begin(), ids.begin() + n);
}

void expectAllPresent(const char* who, const std::vector<int32_t>& saved, const std::set<int32_t>& stored) {
    int32_t lost = 0;
    for (int32_t id : saved) lost += stored.count(id) ? 0 : 1;
    std::printf("%s: %zu of %d enrolments reported saved, %zu fingers stored, %d lost\n", who, saved.size(),
                2 * kFingersPerWriter, stored.size(), lost);
    EXPECT_EQ(lost, 0) << who;
    EXPECT_EQ(saved.size(), static_cast<size_t>(2 * kFingersPerWriter)) << who << ": no writer timed out";
}

// Child processes that loop until stopped; stopped at the latest when the
// test ends, also when an assertion ends it early.
struct ReaderProcesses {
    std::vector<pid_t> pids;
    ~ReaderProcesses() { stop(); }
    // True when every reader was still looping (ended by the signal).
    bool stop() {
        bool looping = true;
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        for (pid_t pid : pids) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            looping = looping && WIFSIGNALED(status);
        }
        pids.clear();
        return looping;
    }
};

}  // namespace

TEST(StoreLock, TwoProcessesEnrolDisjointFingers) {
    KVR_REQUIRE_DATA();
    const std::vector<uint8_t> frame = firstFrame();
    Scratch scratch;
    const std::string path = (scratch.folder / "shared.tpl").string();
    int pipes[2][2];
    pid_t children[2];
    for (int32_t w = 0; w < 2; ++w) {
        ASSERT_EQ(::pipe(pipes[w]), 0);
        children[w] = ::fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            ::close(pipes[w][0]);
            const std::vector<int32_t> saved = enrolDisjoint(path, frame, w, 2);
            const ssize_t bytes = static_cast<ssize_t>(saved.size() * sizeof(int32_t));
            ::_exit(::write(pipes[w][1], saved.data(), static_cast<size_t>(bytes)) == bytes ? 0 : 1);
        }
        ::close(pipes[w][1]);
    }
    std::vector<int32_t> saved;
    for (int32_t w = 0; w < 2; ++w) {
        int32_t id = 0;
        while (::read(pipes[w][0], &id, sizeof id) == sizeof id) saved.push_back(id);
        ::close(pipes[w][0]);
        int status = 0;
        ::waitpid(children[w], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    expectAllPresent("two processes", saved, storedFingers(path));
}

TEST(StoreLock, TwoThreadsWithTheirOwnContextsEnrolDisjointFingers) {
    KVR_REQUIRE_DATA();
    const std::vector<uint8_t> frame = firstFrame();
    Scratch scratch;
    const std::string path = (scratch.folder / "shared.tpl").string();
    std::vector<int32_t> saved[2];
    std::thread a([&] { saved[0] = enrolDisjoint(path, frame, 0, 2); });
    std::thread b([&] { saved[1] = enrolDisjoint(path, frame, 1, 2); });
    a.join();
    b.join();
    saved[0].insert(saved[0].end(), saved[1].begin(), saved[1].end());
    expectAllPresent("two threads", saved[0], storedFingers(path));
}

// Three processes count the store's fingers back to back while this one
// enrols: with the readers' shared locks overlapping, a writer polling for
// the lock found no gap and timed out. A waiting writer now waits only for
// the readers already inside.
TEST(StoreLock, LoopingReadersDoNotStarveAWriter) {
    KVR_REQUIRE_DATA();
    const std::vector<uint8_t> frame = firstFrame();
    Scratch scratch;
    const std::string path = (scratch.folder / "read.tpl").string();
    SensorContext* ctx = KVR_ContextInit("vq20c");
    TemplateStoreDesc store{};
    store.kind = KVR_STORE_FILE;
    store.path = path.c_str();
    ASSERT_GE(KVR_Enrol(ctx, frame.data(), static_cast<int32_t>(frame.size()), 0, nullptr, &store), 0);

    constexpr int kReaders = 3;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ReaderProcesses readers;
    for (int i = 0; i < kReaders; ++i) {
        const pid_t reader = ::fork();
        ASSERT_GE(reader, 0);
        if (reader == 0) {
            ::close(ready[0]);
            SensorContext* own = KVR_ContextInit("vq20c");
            bool told = false;
            for (;;) {
                if (KVR_GetTemplateCount(own, &store) < 0) ::_exit(1);
                if (!told) {
                    told = ::write(ready[1], "r", 1) == 1;
                    ::close(ready[1]);
                }
            }
        }
        readers.pids.push_back(reader);
    }
    ::close(ready[1]);
    char byte = 0;
    for (int i = 0; i < kReaders; ++i) ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);

    // A short wait keeps the run brief where writers starve.
    const auto wait = kvr::storeLockWait();
    kvr::setStoreLockWait(std::chrono::milliseconds(3000));
    int32_t saved = 0;
    auto longest = std::chrono::steady_clock::duration::zero();
    for (int32_t finger = 1; finger <= 4; ++finger) {
        const auto start = std::chrono::steady_clock::now();
        if (KVR_Enrol(ctx, frame.data(), static_cast<int32_t>(frame.size()), finger, nullptr, &store) >= 0) ++saved;
        longest = std::max(longest, std::chrono::steady_clock::now() - start);
    }
    kvr::setStoreLockWait(wait);
    EXPECT_TRUE(readers.stop()) << "a reader failed a count";
    std::printf("with %d looping readers: %d of 4 enrolments saved, the longest took %lld ms\n", kReaders, saved,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(longest).count()));
    EXPECT_EQ(saved, 4);
    EXPECT_EQ(KVR_GetTemplateCount(ctx, &store), 5);
    KVR_ContextDeinit(ctx);
}
