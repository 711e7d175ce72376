// The kvr tool end to end, as a script would use it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/TestData.h"

namespace {

struct ToolRun {
    int exitCode = -1;
    std::string out;  // standard output and error together
};

ToolRun runTool(const std::string& args) {
    ToolRun run;
    const std::string command = std::string("'") + KVR_TOOL + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("kvr-tool-" + std::to_string(::getpid()) + "-" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

std::string frame(const std::string& model, const std::string& name) {
    return kvrtest::dataDir() + "/frames/" + model + "/" + name;
}

TEST_F(ToolTest, EnrolVerifyListDelete) {
    KVR_REQUIRE_DATA();
    const std::string store = path("store.tpl");
    ToolRun enrol = runTool("enrol --store '" + store + "' --finger 3 " + frame("160x160", "fvc2002-db2_101_1_0.pgm") +
                        " " + frame("160x160", "fvc2002-db2_101_1_1.pgm"));
    EXPECT_EQ(enrol.exitCode, 0) << enrol.out;
    EXPECT_NE(enrol.out.find("touch 2"), std::string::npos) << enrol.out;
    EXPECT_NE(enrol.out.find("coverage"), std::string::npos) << enrol.out;

    ToolRun verify = runTool("verify --store '" + store + "' " + frame("160x160", "fvc2002-db2_101_1_1.pgm"));
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    EXPECT_NE(verify.out.find("finger 3"), std::string::npos) << verify.out;

    ToolRun impostor = runTool("verify --store '" + store + "' " + frame("160x160", "fvc2002-db2_109_1_0.pgm"));
    EXPECT_EQ(impostor.exitCode, 1) << impostor.out;
    EXPECT_NE(impostor.out.find("no match"), std::string::npos) << impostor.out;

    ToolRun list = runTool("list --store '" + store + "' --model vq40c");
    EXPECT_EQ(list.exitCode, 0) << list.out;
    EXPECT_NE(list.out.find("finger 3"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("keypoints"), std::string::npos) << list.out;

    EXPECT_EQ(runTool("delete --store '" + store + "' --finger 3").exitCode, 0);
    ToolRun again = runTool("delete --store '" + store + "' --finger 3");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.out.find("KVR_ERR_FINGER_NOT_FOUND"), std::string::npos) << again.out;
}

TEST_F(ToolTest, QualityFeaturesAndMatch) {
    KVR_REQUIRE_DATA();
    ToolRun quality = runTool("quality --map " + frame("88x88", "fvc2000-db1_101_1_0.pgm"));
    EXPECT_EQ(quality.exitCode, 0) << quality.out;
    EXPECT_NE(quality.out.find("quality "), std::string::npos);
    // 11 rows of 11 block entries follow the score line.
    EXPECT_EQ(std::count(quality.out.begin(), quality.out.end(), '\n'), 12) << quality.out;

    ToolRun features = runTool("features --json " + frame("88x88", "fvc2000-db1_101_1_0.pgm"));
    EXPECT_EQ(features.exitCode, 0);
    EXPECT_NE(features.out.find("\"descriptor\": \""), std::string::npos) << features.out.substr(0, 300);

    ToolRun match = runTool("match " + frame("160x160", "fvc2002-db2_101_1_0.pgm") + " " +
                        frame("160x160", "fvc2002-db2_101_1_1.pgm"));
    EXPECT_NE(match.out.find("level 2:"), std::string::npos) << match.out;
    EXPECT_NE(match.out.find("candidate pairs"), std::string::npos) << match.out;
}

TEST_F(ToolTest, RefusesWhatItCannotUse) {
    // An image of no model's size.
    const std::string odd = path("odd.pgm");
    {
        std::ofstream out(odd, std::ios::binary);
        out << "P5\n10 12\n255\n" << std::string(120, '\x80');
    }
    ToolRun wrongSize = runTool("quality " + odd);
    EXPECT_EQ(wrongSize.exitCode, 2);
    EXPECT_NE(wrongSize.out.find("10x12"), std::string::npos) << wrongSize.out;
    EXPECT_NE(wrongSize.out.find("88x88"), std::string::npos) << wrongSize.out;

    ToolRun unreadable = runTool("quality " + path("missing.png"));
    EXPECT_EQ(unreadable.exitCode, 2);

    // A store that does not exist yet: nothing to verify against.
    const std::string grey = path("grey.pgm");
    {
        std::ofstream out(grey, std::ios::binary);
        out << "P5\n88 88\n255\n" << std::string(7744, '\x80');
    }
    ToolRun missing = runTool("verify --store " + path("none.tpl") + " " + grey);
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.out.find("KVR_ERR_NO_TEMPLATE"), std::string::npos) << missing.out;

    EXPECT_EQ(runTool("enrol " + grey).exitCode, 2);  // no --store
    EXPECT_EQ(runTool("bogus").exitCode, 2);
    ToolRun help = runTool("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: kvr"), std::string::npos);
}

// --key-file for every store command: the key file's forms and the refusal
// of one others may read; stores written under a key need it to be read.
TEST_F(ToolTest, KeyFileForStoreCommands) {
    KVR_REQUIRE_DATA();
    const auto keyFile = [&](const std::string& name, const std::string& contents, mode_t mode) {
        const std::string file = path(name);
        {
            std::ofstream out(file, std::ios::binary);
            out << contents;
        }
        ::chmod(file.c_str(), mode);
        return file;
    };
    const std::string hex = keyFile("hex.key", std::string(64, 'a') + "\n", 0600);
    const std::string raw = keyFile("raw.key", std::string(32, '\xaa'), 0400);  // the same key, raw
    const std::string other = keyFile("other.key", std::string(64, 'b'), 0600);
    const std::string store = path("keyed.tpl");
    const std::string touch = frame("160x160", "fvc2002-db2_101_1_0.pgm");

    ToolRun enrol = runTool("enrol --key-file " + hex + " --store '" + store + "' --finger 3 " + touch);
    EXPECT_EQ(enrol.exitCode, 0) << enrol.out;
    ToolRun verify = runTool("verify --key-file " + raw + " --store '" + store + "' " + touch);
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    ToolRun list = runTool("list --model vq40c --key-file " + raw + " --store '" + store + "'");
    EXPECT_EQ(list.exitCode, 0) << list.out;
    EXPECT_NE(list.out.find("finger 3"), std::string::npos) << list.out;
    const std::string keyText(32, '\xaa');
    EXPECT_EQ(enrol.out.find(keyText), std::string::npos) << "the key is never printed";

    for (const std::string& refused : {std::string("list --model vq40c"), "list --model vq40c --key-file " + other,
                                       "delete --model vq40c --finger 3 --key-file " + other}) {
        ToolRun run = runTool(refused + " --store '" + store + "'");
        EXPECT_EQ(run.exitCode, 3) << refused << ": " << run.out;
        EXPECT_NE(run.out.find("KVR_ERR_BAD_TEMPLATE"), std::string::npos) << run.out;
    }
    struct Case {
        const char* name;
        std::string file;
    };
    const Case bad[] = {
        {"group-readable", keyFile("group.key", std::string(64, 'a'), 0640)},
        {"world-readable", keyFile("world.key", std::string(64, 'a'), 0604)},
        {"63 hex digits", keyFile("short.key", std::string(63, 'a'), 0600)},
        {"not hex", keyFile("nothex.key", std::string(63, 'a') + "g", 0600)},
        {"31 raw bytes", keyFile("raw31.key", std::string(31, '\x01'), 0600)},
        {"missing", path("missing.key")},
        {"a folder", dir_.string()},
    };
    for (const Case& c : bad) {
        ToolRun run = runTool("verify --key-file '" + c.file + "' --store '" + store + "' " + touch);
        EXPECT_EQ(run.exitCode, 2) << c.name << ": " << run.out;
        EXPECT_NE(run.out.find("key file"), std::string::npos) << c.name << ": " << run.out;
    }
    EXPECT_EQ(runTool("delete --model vq40c --finger 3 --key-file " + hex + " --store '" + store + "'").exitCode, 0);
}

}  // namespace
