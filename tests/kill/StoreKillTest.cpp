// A writer killed at random moments never costs a saved finger: a child
// process enrols touches into a file store and reports each finger saved; it
// is killed with SIGKILL after a random delay, and a fresh process then opens
// the store and looks for every reported finger. Temporary files a kill left
// behind must be gone after the next save. KVR_KILLS sets the kills per
// backup policy (200 by default); KVR_KILL_SECONDS bounds the time a policy
// may take (120 by default).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "kvr.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t kFingers = 24;  // finger ids cycle through these, each replaced in turn

int envOr(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

SensorContext* contextFor(int32_t policy) {
    SensorContext* ctx = KVR_ContextInit("vq20c");
    KVR_SetBackupTemplatePolicy(ctx, policy);
    KVR_SetAdaptiveMode(ctx, 1, 0);  // a finger's samples are replaced: the store stays small
    return ctx;
}

// The writer: enrols finger after finger for ever, reporting each finger
// whose enrolment returned success.
[[noreturn]] void runWriter(const std::string& path, int32_t policy, const std::vector<uint8_t>& frame,
                            int32_t firstFinger, int reportFd) {
    SensorContext* ctx = contextFor(policy);
    TemplateStoreDesc store{};
    store.kind = KVR_STORE_FILE;
    store.path = path.c_str();
    for (int32_t i = firstFinger;; ++i) {
        const int32_t finger = i % kFingers;
        if (KVR_Enrol(ctx, frame.data(), static_cast<int32_t>(frame.size()), finger, nullptr, &store) >= 0) {
            if (::write(reportFd, &finger, sizeof finger) != sizeof finger) ::_exit(3);
        }
    }
}

// The checker, in a fresh process: the number of reported fingers missing
// from the store, or -1 when the store does not open.
[[noreturn]] void runChecker(const std::string& path, int32_t policy, const std::set<int32_t>& saved, int resultFd) {
    SensorContext* ctx = contextFor(policy);
    TemplateStoreDesc store{};
    store.kind = KVR_STORE_FILE;
    store.path = path.c_str();
    int32_t missing = 0;
    int32_t ids[kFingers] = {};
    const int32_t n = KVR_GetEnrolledFingerList(ctx, &store, ids, kFingers);
    const int32_t count = KVR_GetTemplateCount(ctx, &store);
    if (n < 0 || count != n) {
        missing = saved.empty() && n == KVR_ERR_NO_TEMPLATE ? 0 : -1;
    } else {
        const std::set<int32_t> present(ids, ids + n);
        for (int32_t id : saved) missing += present.count(id) ? 0 : 1;
    }
    ::_exit(::write(resultFd, &missing, sizeof missing) == sizeof missing ? 0 : 3);
}

// How long one enrolment takes here, context creation included: the
// quickest of a few tries.
int64_t enrolMicroseconds(const std::string& path, int32_t policy, const std::vector<uint8_t>& frame) {
    int64_t quickest = INT64_MAX;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        SensorContext* ctx = contextFor(policy);
        TemplateStoreDesc store{};
        store.kind = KVR_STORE_FILE;
        store.path = path.c_str();
        KVR_Enrol(ctx, frame.data(), static_cast<int32_t>(frame.size()), attempt, nullptr, &store);
        KVR_ContextDeinit(ctx);
        const auto took = std::chrono::steady_clock::now() - start;
        quickest = std::min<int64_t>(quickest, std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    }
    for (const char* suffix : {"", ".bak", ".lock"}) std::remove((path + suffix).c_str());
    return std::max<int64_t>(1000, quickest);
}

std::vector<std::string> temporaryFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos || name.find(".damaged-") != std::string::npos)
            names.push_back(name);
    }
    return names;
}

struct Figures {
    int kills = 0;
    size_t saved = 0;    // distinct fingers reported saved
    int saves = 0;       // enrolments reported saved
    int lost = 0;
    int unopenable = 0;
    int killsLeavingFiles = 0;  // kills after which a new temporary file lay beside the store
    int tempsKept = 0;          // temporary files still there after a later save
};

Figures killLoop(int32_t policy, const std::vector<uint8_t>& frame, int kills, std::chrono::seconds bound) {
    Figures figures;
    const fs::path folder = fs::temp_directory_path() / ("kvr-kill-" + std::to_string(::getpid()) + "-" +
                                                         std::to_string(policy));
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string path = (folder / "store.tpl").string();
    std::mt19937 rng(1000 + static_cast<unsigned>(policy));
    // Kills land anywhere in the first few enrolments of a writer, however
    // fast this build enrols (sanitizer builds are several times slower).
    std::uniform_int_distribution<int> delayUs(0, static_cast<int>(4 * enrolMicroseconds(path + ".probe", policy, frame)));
    std::set<int32_t> saved;
    std::vector<std::string> leftBefore;
    int32_t nextFinger = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;

    while (figures.kills < kills && std::chrono::steady_clock::now() < deadline) {
        int report[2];
        if (::pipe(report) != 0) break;
        const pid_t writer = ::fork();
        if (writer == 0) {
            ::close(report[0]);
            runWriter(path, policy, frame, nextFinger, report[1]);
        }
        ::close(report[1]);
        ::usleep(static_cast<useconds_t>(delayUs(rng)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        ++figures.kills;
        int32_t finger = 0;
        int savesThisRound = 0;
        while (::read(report[0], &finger, sizeof finger) == sizeof finger) {
            saved.insert(finger);
            nextFinger = finger + 1;
            ++savesThisRound;
        }
        figures.saves += savesThisRound;
        ::close(report[0]);

        int result[2];
        if (::pipe(result) != 0) break;
        const pid_t checker = ::fork();
        if (checker == 0) {
            ::close(result[0]);
            runChecker(path, policy, saved, result[1]);
        }
        ::close(result[1]);
        int32_t missing = -1;
        if (::read(result[0], &missing, sizeof missing) != sizeof missing) missing = -1;
        ::close(result[0]);
        ::waitpid(checker, &status, 0);
        if (missing < 0)
            ++figures.unopenable;
        else
            figures.lost += missing;

        // Files a kill left behind go with the next save of the store.
        const std::vector<std::string> left = temporaryFiles(folder);
        for (const std::string& name : left) {
            if (std::find(leftBefore.begin(), leftBefore.end(), name) == leftBefore.end()) {
                ++figures.killsLeavingFiles;
                break;
            }
        }
        if (savesThisRound > 0)
            for (const std::string& name : leftBefore) figures.tempsKept += fs::exists(folder / name) ? 1 : 0;
        // Without a save in between, files of earlier kills may still lie there.
        for (const std::string& name : left)
            if (std::find(leftBefore.begin(), leftBefore.end(), name) == leftBefore.end()) leftBefore.push_back(name);
        if (savesThisRound > 0) leftBefore = left;
    }
    figures.saved = saved.size();
    fs::remove_all(folder);
    return figures;
}

}  // namespace

TEST(StoreKill, KilledWritersLoseNoReportedFinger) {
    KVR_REQUIRE_DATA();
    const std::vector<kvrtest::FrameEntry> frames = kvrtest::framesOfModel("88x88");
    ASSERT_FALSE(frames.empty());
    const std::vector<uint8_t> frame = kvrtest::readPgm(frames[0].file).pixels;
    const int kills = envOr("KVR_KILLS", 200);
    const std::chrono::seconds bound(envOr("KVR_KILL_SECONDS", 120));
    for (int32_t policy : {0, 1, 3}) {
        const Figures f = killLoop(policy, frame, kills, bound);
        std::printf("policy %d: %d kills, %d enrolments of %zu fingers reported saved, %d lost, %d unopenable, "
                    "%d kills left a temporary file, %d such files outlived a later save\n",
                    policy, f.kills, f.saves, f.saved, f.lost, f.unopenable, f.killsLeavingFiles, f.tempsKept);
        EXPECT_EQ(f.kills, kills) << "policy " << policy << ": the time bound ran out";
        EXPECT_GT(f.saved, 0u) << "policy " << policy;
        EXPECT_EQ(f.lost, 0) << "policy " << policy;
        EXPECT_EQ(f.unopenable, 0) << "policy " << policy;
        EXPECT_EQ(f.tempsKept, 0) << "policy " << policy;
    }
}
