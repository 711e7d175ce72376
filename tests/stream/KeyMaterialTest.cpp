// The key file check of cmake/KeyMaterial.cmake, run in CMake's script mode:
// a good file gives the header, a malformed one stops the configuration with
// a message that names the entry but never shows key bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "StreamTestSupport.h"

namespace {

// Runs cmake/KeyMaterial.cmake in a child process and judges it from outside, by exit status,
// captured messages and the generated header. runKeyMaterial writes the key text and a small
// driver script to a scratch directory, runs cmake through the shell and reads log and header back
// into a RunResult for the test to check. MissingFileStopsTheConfiguration builds the same command
// itself, because runKeyMaterial always creates the key file. Tests skip when haveCmake finds no
// cmake. The repository root is found from __FILE__ by three steps up (stream, tests, root), so
// moving this file to another depth breaks the paths.
const std::filesystem::path kRepo = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();

// Mixes the accepted forms: no space, one space or several around the equals sign, a blank line, a
// CRLF ending and both letter cases. The comment line holds a semicolon and an open bracket, which
// CMake's list handling treats specially. The malformed cases are cut from this text by substring,
// so a change here must keep their search strings.
const std::string kGoodFile =
    "# comment; with [brackets\n"
    "keyPrefixA = 00112233445566778899aabbccddeeff\n"
    "keyPrefixB=ffeeddccbbaa99887766554433221100\n"
    "\n"
    "  defaultKey  =  0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef\r\n"
    "defaultIv = a0a1a2a3a4a5a6a7a8a9aaabacadaeaf\n"
    "gcmKey = 5555555555555555555555555555555555555555555555555555555555555555\n"
    "gcmIv = 77777777777777777777777777777777\n";

struct RunResult {
    // Stays -1 until the command has run, so an unused result does not look like success.
    int status = -1;
    std::string output;
    std::string header;
};

// A file that cannot be opened gives an empty string, not an error. That is how a header that was
// never written shows up as an empty RunResult::header.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// CMake wraps long messages; compare them with every white-space run as one space.
std::string readLog(const std::string& path) {
    std::string out;
    for (char c : readText(path)) {
        const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        // Drops a white-space character when a space was just kept, so "stops \n  here" becomes
        // "stops here" and a wrapped message still matches its one-line form.
        if (space && !out.empty() && out.back() == ' ') continue;
        out += space ? ' ' : c;
    }
    return out;
}

// Expects a directory without an earlier build result: a header left from a previous run would be
// read as the output of this one.
RunResult runKeyMaterial(const kvrtest::ScratchDir& dir, const std::string& keyFile) {
    const std::string keys = dir.file("keys.txt");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // cmake starts. Binary mode keeps the CRLF as given.
    std::ofstream(keys, std::ios::binary) << keyFile;
    const std::string script = dir.file("drive.cmake");
    // Script mode runs no project() command, so the driver sets both directory variables itself
    // before the include.
    std::ofstream(script) << "cmake_minimum_required(VERSION 3.24)\n"
                          << "set(PROJECT_SOURCE_DIR \"" << kRepo.string() << "\")\n"
                          << "set(PROJECT_BINARY_DIR \"" << dir.file("build") << "\")\n"
                          << "include(\"" << (kRepo / "cmake" / "KeyMaterial.cmake").string() << "\")\n";
    const std::string log = dir.file("log.txt");
    // The -D definition has to precede -P for the script to see it. Standard error is joined to
    // the log after the redirection, since CMake prints warnings and errors there.
    const std::string command =
        "cmake -DKVR_KEY_FILE=\"" + keys + "\" -P \"" + script + "\" > \"" + log + "\" 2>&1";
    RunResult result;
    result.status = std::system(command.c_str());
    result.output = readLog(log);
    result.header = readText(dir.file("build/generated/KeyMaterial.h"));
    return result;
}

bool haveCmake() { return std::system("cmake --version > /dev/null 2>&1") == 0; }

TEST(KeyMaterial, GoodFileGivesTheHeader) {
    if (!haveCmake()) GTEST_SKIP() << "cmake not on PATH";
    kvrtest::ScratchDir dir;
    const RunResult run = runKeyMaterial(dir, kGoodFile);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.header.find("kKeyPrefixA[16] = {0x00, 0x11, 0x22"), std::string::npos) << run.header;
    EXPECT_NE(run.header.find("kKeyPrefixB[16] = {0xff, 0xee"), std::string::npos);
    // Digits keep the letter case of the key file: "89AB" becomes 0x89, 0xAB.
    EXPECT_NE(run.header.find("kDefaultKey[32] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB"), std::string::npos);
    EXPECT_NE(run.header.find("0xae, 0xaf};"), std::string::npos);  // defaultIv's last bytes
    EXPECT_NE(run.header.find("kGcmKey[32]"), std::string::npos);
    EXPECT_NE(run.header.find("kGcmIv[16] = {0x77"), std::string::npos);
}

// The repository's placeholder file warns that the build is for development
// only, wherever it lies; a product's own values do not.
TEST(KeyMaterial, PlaceholderValuesWarn) {
    if (!haveCmake()) GTEST_SKIP() << "cmake not on PATH";
    const std::string warning = "placeholder key material: this build is for development only";
    kvrtest::ScratchDir dir;
    const RunResult placeholder = runKeyMaterial(dir, readText((kRepo / "config" / "keys.txt").string()));
    ASSERT_EQ(placeholder.status, 0) << placeholder.output;
    EXPECT_NE(placeholder.output.find(warning), std::string::npos) << placeholder.output;
    // ScratchDir names its path by process and test, so this object has the same directory as
    // `dir` and empties it first. The first run's results are already in memory by then.
    kvrtest::ScratchDir other;
    const RunResult own = runKeyMaterial(other, kGoodFile);
    ASSERT_EQ(own.status, 0) << own.output;
    EXPECT_EQ(own.output.find("placeholder"), std::string::npos) << own.output;
}

TEST(KeyMaterial, MalformedFilesStopTheConfigurationWithoutShowingKeys) {
    if (!haveCmake()) GTEST_SKIP() << "cmake not on PATH";
    // Changes the first occurrence of `from`, which must exist in kGoodFile: otherwise find
    // returns npos and replace throws.
    auto replaced = [](const std::string& from, const std::string& to) {
        std::string text = kGoodFile;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    struct Case {
        const char* what;
        std::string file;
        const char* message;
    };
    // Each case has one defect. "77x7" keeps the length, so it fails for its digit alone; dropping
    // "a3" leaves 15 bytes of 16; two extra "55" pairs make 34 bytes of 32. An odd digit count is
    // reported as a wrong length.
    const Case cases[] = {
        {"not hex", replaced("gcmIv = 7777", "gcmIv = 77x7"), "'gcmIv' is not a hex string"},
        {"too short", replaced("a0a1a2a3", "a0a1a2"), "'defaultIv' must be 16 bytes"},
        {"odd digit count", replaced("gcmIv = 77777777777777777777777777777777", "gcmIv = 7777777777777777777777777777777"),
         "'gcmIv' must be 16 bytes"},
        {"too long", replaced("gcmKey = 55", "gcmKey = 555555"), "'gcmKey' must be 32 bytes"},
        {"missing", replaced("keyPrefixB=ffeeddccbbaa99887766554433221100\n", ""), "'keyPrefixB' is missing"},
        {"twice", kGoodFile + "gcmIv = 77777777777777777777777777777777\n", "'gcmIv' given twice"},
        {"unknown", kGoodFile + "extraKey = 00\n", "unknown entry 'extraKey'"},
        {"no equals sign", kGoodFile + "gcmIv 77\n", "expected 'name = hexstring'"},
        {"two values", replaced("gcmIv = 7777", "gcmIv = 77 7777"), "expected 'name = hexstring'"},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case, so the empty header below speaks for this run alone.
        kvrtest::ScratchDir dir;
        const RunResult run = runKeyMaterial(dir, c.file);
        EXPECT_NE(run.status, 0) << c.what;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.what << ":\n" << run.output;
        // One fragment of each of the six values, plus the malformed text itself, which an error
        // message might be tempted to quote.
        for (const char* secret : {"00112233445566778899", "ffeeddccbbaa9988", "0123456789ABCDEF", "a0a1a2a3a4",
                                   "5555555555555555", "7777777777777777", "77x7"})
            EXPECT_EQ(run.output.find(secret), std::string::npos) << c.what << " shows key bytes";
        EXPECT_TRUE(run.header.empty()) << c.what << ": a header was written";
    }
}

TEST(KeyMaterial, MissingFileStopsTheConfiguration) {
    if (!haveCmake()) GTEST_SKIP() << "cmake not on PATH";
    kvrtest::ScratchDir dir;
    const std::string script = dir.file("drive.cmake");
    std::ofstream(script) << "cmake_minimum_required(VERSION 3.24)\n"
                          << "set(PROJECT_SOURCE_DIR \"" << kRepo.string() << "\")\n"
                          << "set(PROJECT_BINARY_DIR \"" << dir.file("build") << "\")\n"
                          << "include(\"" << (kRepo / "cmake" / "KeyMaterial.cmake").string() << "\")\n";
    // none.txt is never created, so the path is well formed but leads nowhere.
    const std::string command = "cmake -DKVR_KEY_FILE=\"" + dir.file("none.txt") + "\" -P \"" + script +
                                "\" > \"" + dir.file("log.txt") + "\" 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0);
    EXPECT_NE(readLog(dir.file("log.txt")).find("does not exist"), std::string::npos);
}

}  // namespace
