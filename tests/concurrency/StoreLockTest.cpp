// Writers of one file store no longer lose each other's updates: two
// processes, then two threads with a context each, enrol disjoint fingers
// into one store; every finger reported saved must be there at the end.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/TestData.h"
#include "kvr.h"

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
