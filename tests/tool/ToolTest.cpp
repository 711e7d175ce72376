// The kvr tool end to end, as a script would use it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/TestData.h"
#include "common/ToolRun.h"
#include "ErrorText.h"
#include "kvr.h"

namespace {

using kvrtest::emulator;
using kvrtest::runCommand;
using kvrtest::runTool;
using kvrtest::shellWord;
using kvrtest::ToolRun;

// Gives each test a scratch folder of its own, made before the body and removed after it, even
// when an ASSERT ends the body early. Nothing in the folder survives a failure, which is why the
// checks print the tool's output.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test processes that run at the same time, and the test's name
        // separates the tests within one process. create_directories also accepts a folder that
        // already exists.
        dir_ = std::filesystem::temp_directory_path() / ("kvr-tool-" + std::to_string(::getpid()) + "-" +
                                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    // Composes a name and creates nothing, so it serves equally for files that must be missing.
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

// Frames are filed by their size, so model takes a value such as "160x160" rather than a model
// name.
std::string frame(const std::string& model, const std::string& name) {
    return kvrtest::dataDir() + "/frames/" + model + "/" + name;
}

// The steps share one store and need this order: finger 3 is enrolled, verified, listed and
// deleted. Exit code 0 stands for a match or a finished command, and 1 for a plain no, here a
// print that does not match and a finger that is not there.
TEST_F(ToolTest, EnrolVerifyListDelete) {
    KVR_REQUIRE_DATA();
    const std::string store = path("store.tpl");
    // Two images are passed, so "touch 2" can be expected in the output once the second one has
    // been handled.
    ToolRun enrol = runTool("enrol --store '" + store + "' --finger 3 " + frame("160x160", "fvc2002-db2_101_1_0.pgm") +
                        " " + frame("160x160", "fvc2002-db2_101_1_1.pgm"));
    EXPECT_EQ(enrol.exitCode, 0) << enrol.out;
    EXPECT_NE(enrol.out.find("touch 2"), std::string::npos) << enrol.out;
    EXPECT_NE(enrol.out.find("coverage"), std::string::npos) << enrol.out;

    ToolRun verify = runTool("verify --store '" + store + "' " + frame("160x160", "fvc2002-db2_101_1_1.pgm"));
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    EXPECT_NE(verify.out.find("finger 3"), std::string::npos) << verify.out;

    // A frame of a different print must end in 1, the answer "no match", and not in one of the
    // codes that the other tests expect for bad input (2) or a bad store (3).
    ToolRun impostor = runTool("verify --store '" + store + "' " + frame("160x160", "fvc2002-db2_109_1_0.pgm"));
    EXPECT_EQ(impostor.exitCode, 1) << impostor.out;
    EXPECT_NE(impostor.out.find("no match"), std::string::npos) << impostor.out;

    ToolRun list = runTool("list --store '" + store + "' --model vq40c");
    EXPECT_EQ(list.exitCode, 0) << list.out;
    EXPECT_NE(list.out.find("finger 3"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("keypoints"), std::string::npos) << list.out;

    EXPECT_EQ(runTool("delete --store '" + store + "' --finger 3").exitCode, 0);
    // Repeating the delete shows that the first one reached the store: the finger is now reported
    // as not found.
    ToolRun again = runTool("delete --store '" + store + "' --finger 3");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.out.find("KVR_ERR_FINGER_NOT_FOUND"), std::string::npos) << again.out;
}

TEST_F(ToolTest, QualityFeaturesAndMatch) {
    KVR_REQUIRE_DATA();
    // The newline count checked below follows from the map: an 88x88 frame has 11 rows of 11
    // blocks, so blocks are 8 pixels wide, and the score line, the legend and 11 rows make 1 + 1 +
    // 11 = 13 lines.
    ToolRun quality = runTool("quality --map " + frame("88x88", "fvc2000-db1_101_1_0.pgm"));
    EXPECT_EQ(quality.exitCode, 0) << quality.out;
    EXPECT_NE(quality.out.find("quality "), std::string::npos);
    // The legend and 11 rows of 11 block entries follow the score line.
    EXPECT_EQ(std::count(quality.out.begin(), quality.out.end(), '\n'), 13) << quality.out;
    EXPECT_NE(quality.out.find("ridge-direction map"), std::string::npos) << quality.out;

    ToolRun features = runTool("features --json " + frame("88x88", "fvc2000-db1_101_1_0.pgm"));
    EXPECT_EQ(features.exitCode, 0);
    // A failure prints the first 300 characters, because the descriptors make the whole document
    // long. The searched text includes the writer's space after the colon.
    EXPECT_NE(features.out.find("\"descriptor\": \""), std::string::npos) << features.out.substr(0, 300);

    // The checks here are on the report and leave the exit code open. Without --security-level the
    // report must reach level 2.
    ToolRun match = runTool("match " + frame("160x160", "fvc2002-db2_101_1_0.pgm") + " " +
                        frame("160x160", "fvc2002-db2_101_1_1.pgm"));
    EXPECT_NE(match.out.find("level 2:"), std::string::npos) << match.out;
    EXPECT_NE(match.out.find("candidate pairs"), std::string::npos) << match.out;
}

// Needs no test data, because the images are written here. It pins down exit code 2 for bad
// arguments or images and 3 for a store that cannot be used.
TEST_F(ToolTest, RefusesWhatItCannotUse) {
    // An image of no model's size.
    const std::string odd = path("odd.pgm");
    {
        std::ofstream out(odd, std::ios::binary);
        // The pixel count fits the header, 10 * 12 = 120, so the file is well formed and its size
        // is the reason for the refusal.
        out << "P5\n10 12\n255\n" << std::string(120, '\x80');
    }
    ToolRun wrongSize = runTool("quality " + odd);
    EXPECT_EQ(wrongSize.exitCode, 2);
    EXPECT_NE(wrongSize.out.find("10x12"), std::string::npos) << wrongSize.out;
    // The message has to name a size the tool does accept, next to the one it was given.
    EXPECT_NE(wrongSize.out.find("88x88"), std::string::npos) << wrongSize.out;

    ToolRun unreadable = runTool("quality " + path("missing.png"));
    EXPECT_EQ(unreadable.exitCode, 2);

    // A store that does not exist yet: nothing to verify against.
    const std::string grey = path("grey.pgm");
    {
        std::ofstream out(grey, std::ios::binary);
        // 88 * 88 = 7744 pixels of one grey value: a frame of an accepted size, which lets the
        // next command get as far as the missing store.
        out << "P5\n88 88\n255\n" << std::string(7744, '\x80');
    }
    // The image is usable and the options are complete, so the code 3 can be put down to the
    // store.
    ToolRun missing = runTool("verify --store " + path("none.tpl") + " " + grey);
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_NE(missing.out.find("KVR_ERR_NO_TEMPLATE"), std::string::npos) << missing.out;

    EXPECT_EQ(runTool("enrol " + grey).exitCode, 2);  // no --store
    EXPECT_EQ(runTool("bogus").exitCode, 2);
    ToolRun help = runTool("--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: kvr"), std::string::npos);
}


// The counterpart of frame() for full prints, which are filed by data set and are larger than a
// model's frame.
std::string print(const std::string& set, const std::string& name) {
    return kvrtest::dataDir() + "/prints/" + set + "/" + name;
}

// A file that cannot be opened reads as an empty string, so two missing files compare equal. Tests
// that care about presence call std::filesystem::exists.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parses `json` with Python's json module (strictly: no NaN, valid UTF-8)
// and prints the Python expression `query` over the document `d` (a list:
// one element a line). `valid` is false when the text does not parse.
struct JsonQuery {
    // Taken from Python's exit code, so it is also false when the document parses but the query
    // fails, for example on a missing key.
    bool valid = false;
    // Whatever the command printed, so it is an answer to the query only while valid is true.
    std::string value;
};

// Goes through a file and a separate Python process, so the tool's JSON is judged by a parser that
// shares no code with it. The scratch file is overwritten by each call, and a test can pass the
// same path again.
JsonQuery queryJson(const std::string& json, const std::string& query, const std::string& scratch) {
    {
        // The inner scope closes the stream, which flushes it, before Python opens the file.
        std::ofstream out(scratch, std::ios::binary);
        out << json;
    }
    // json.load calls parse_constant for NaN, Infinity and -Infinity, which Python would otherwise
    // accept, and refuse() then exits with a failure. Results go through str(), so booleans read
    // "True" and "False", and nothing is printed after the last element, which lets callers
    // compare the whole text.
    const std::string script =
        "import json, sys\n"
        "def refuse(c): sys.exit('not JSON: ' + c)\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=refuse)\n"
        "v = eval(sys.argv[2])\n"
        "sys.stdout.write('\\n'.join(map(str, v)) if isinstance(v, list) else str(v))\n";
    // Fixing the output encoding lets a non-ASCII file name come back as the same UTF-8 bytes
    // whatever the locale. shellWord passes the script, with its quotes and line breaks, as one
    // argument.
    const std::string command =
        "PYTHONIOENCODING=utf-8 python3 -c " + shellWord(script) + " " + shellWord(scratch) + " " + shellWord(query);
    const ToolRun run = runCommand(command);
    JsonQuery result;
    result.valid = run.exitCode == 0;
    result.value = run.out;
    return result;
}

// Verification reports score, threshold and margin, verifies a claimed
// finger, and tells a poor touch (exit 4) from no match (exit 1); enrolment
// says what each touch added and when the finger is ready.
TEST_F(ToolTest, VerifyOutcomesAndEnrolProgress) {
    KVR_REQUIRE_DATA();
    const std::string store = path("store.tpl");
    std::string touches;
    // Appends four paths, from fvc2000-db1_101_1_0.pgm to fvc2000-db1_101_4_0.pgm. Each is
    // preceded by a space, so the string can directly follow "--finger 3".
    for (int impression = 1; impression <= 4; ++impression)
        touches.append(" ").append(frame("88x88", "fvc2000-db1_101_" + std::to_string(impression) + "_0.pgm"));
    // The first frame is passed again as the fifth touch, which gives the near-duplicate message
    // something to report.
    ToolRun enrol = runTool("enrol --store " + store + " --finger 3" + touches + " " +
                            frame("88x88", "fvc2000-db1_101_1_0.pgm"));
    EXPECT_EQ(enrol.exitCode, 0) << enrol.out;
    EXPECT_NE(enrol.out.find("finger 3 is ready"), std::string::npos) << enrol.out;
    EXPECT_NE(enrol.out.find("near-duplicate"), std::string::npos) << enrol.out;
    // A second finger is needed below: claiming finger 4 with a touch of finger 3 must fail
    // although finger 4 exists. ASSERT stops the test here, since the later cases rely on it.
    ASSERT_EQ(runTool("enrol --store " + store + " --finger 4 " + frame("88x88", "fvc2000-db1_102_1_0.pgm")).exitCode,
              0);

    const std::string noise = path("noise.pgm");
    {
        std::ofstream out(noise, std::ios::binary);
        out << "P5\n88 88\n255\n";
        // A linear congruential generator with a fixed start writes the same noise on each run;
        // uint32_t arithmetic wraps by definition. The top byte is used because the low bits of
        // such a generator repeat after short cycles.
        uint32_t state = 12345;
        for (int i = 0; i < 88 * 88; ++i) {
            state = state * 1664525u + 1013904223u;
            out.put(static_cast<char>(state >> 24));
        }
    }
    // The noise has the right size and format, so the refusal concerns its content. That has its
    // own code, 4, apart from 2 for an unusable image.
    ToolRun refused = runTool("enrol --store " + store + " --finger 5 " + noise);
    EXPECT_EQ(refused.exitCode, 4) << refused.out;
    EXPECT_NE(refused.out.find("poor touch"), std::string::npos) << refused.out;

    const std::string genuine = frame("88x88", "fvc2000-db1_101_2_0.pgm");  // enrolled: a sure match
    const std::string impostor = frame("88x88", "fvc2000-db1_105_1_0.pgm");
    struct Case {
        std::string args;
        int exitCode;
        std::string expected;
    };
    // Touches that end in 0, 1 and 4 when given alone give 4 when given together, while the report
    // still contains "no match". Finger 9 was never enrolled and ends in 1, like a failed match,
    // but names the error. The genuine touch appears twice because each row checks one piece of
    // text.
    const Case cases[] = {
        {genuine, 0, "finger 3 (score"},
        {genuine, 0, "margin +"},
        {impostor, 1, "no match (score"},
        {noise, 4, "poor touch"},
        {genuine + " " + impostor + " " + noise, 4, "no match"},
        {"--finger 3 " + genuine, 0, "finger 3"},
        {"--finger 4 " + genuine, 1, "no match"},
        {"--finger 9 " + genuine, 1, "KVR_ERR_FINGER_NOT_FOUND"},
        {"--profile 1 " + noise, 4, "touch again"},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool("verify --adaptive 0 --store " + store + " " + c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.args << "\n" << run.out;
    }
    const std::string scratch = path("doc.json");
    ToolRun json = runTool("verify --json --adaptive 0 --store " + store + " --finger 3 " + genuine + " " + noise, false);
    EXPECT_EQ(json.exitCode, 4) << json.out;
    // The list comes back as one line for each element, in this order. fingersCompared is 1
    // although the store holds fingers 3 and 4, because claiming a finger limits the comparison to
    // it. The second touch is the noise, so it has an outcome and a failed quality check.
    const JsonQuery q = queryJson(json.out,
                                  "[d['claimedFinger'], d['touches'][0]['outcome'], d['touches'][0]['finger'], "
                                  "d['touches'][0]['fingersCompared'], d['touches'][0]['margin'] > 0, "
                                  "d['touches'][1]['outcome'], d['touches'][1]['touch']['passed']]",
                                  scratch);
    EXPECT_TRUE(q.valid) << json.out;
    EXPECT_EQ(q.value, "3\naccepted\n3\n1\nTrue\npoor touch\nFalse");
    ToolRun help = runTool("verify --help");
    EXPECT_NE(help.out.find("4: a poor touch"), std::string::npos) << help.out;
}

// File names are echoed in the JSON, so awkward ones test the quoting. Each document is parsed and
// the name read back from it must equal the original, which fails if a character is lost, doubled
// or left unescaped.
TEST_F(ToolTest, JsonOfEveryCommandParsesForAnyFileName) {
    KVR_REQUIRE_DATA();
    // Quotes, a backslash, a tab, an apostrophe and a non-ASCII letter.
    const std::string a = path("it's a \"quoted\" \\ name\t\xc3\xa9.pgm");
    const std::string b = path("second \"touch\".pgm");
    // The store's path is echoed too, so it also contains a quote and a backslash.
    const std::string store = path("st\"ore\\.tpl");
    // These are plain copies of good frames, so a failure points to the name and not to the image.
    std::filesystem::copy_file(frame("160x160", "fvc2002-db2_101_1_0.pgm"), a);
    std::filesystem::copy_file(frame("160x160", "fvc2002-db2_101_1_1.pgm"), b);
    const std::string scratch = path("doc.json");
    // The names hold quotes, a tab and a backslash, so shellWord is needed to pass each as one
    // argument.
    ToolRun enrol = runTool("enrol --json --store " + shellWord(store) + " --finger 3 " + shellWord(a), false);
    // Stops here on failure, because the verify, list and delete cases below need this enrolment.
    ASSERT_EQ(enrol.exitCode, 0) << enrol.out;
    const JsonQuery enrolled = queryJson(enrol.out, "[d['store'], d['touches'][0]['image']]", scratch);
    EXPECT_TRUE(enrolled.valid) << enrol.out;
    EXPECT_EQ(enrolled.value, store + "\n" + a);

    struct Case {
        std::string args;
        int exitCode;
        std::string query;
        std::string expected;
    };
    // Each row holds the arguments, the exit code, a query and the text it must print. In the row
    // with a missing image the document must still be complete: exit code 2, one failure counted,
    // and the missing file listed after the good one. A list query joins its elements by line
    // breaks, hence the "\n" in the expected texts.
    const Case cases[] = {
        {"info --json", 0, "d['models'][2]['height']", "176"},
        {"quality --json --map " + shellWord(a), 0, "d['images'][0]['image']", a},
        {"quality --json " + shellWord(a) + " " + shellWord(path("missing \"one\".png")), 2,
         "[d['failed'], d['images'][1]['image']]", "1\n" + path("missing \"one\".png")},
        {"features --json " + shellWord(a), 0, "len(d['images'][0]['keypoints'][0]['descriptor'])", "288"},
        {"verify --json --store " + shellWord(store) + " " + shellWord(b), 0,
         "[d['store'], d['touches'][0]['image'], d['touches'][0]['finger']]", store + "\n" + b + "\n3"},
        {"list --json --model vq40c --store " + shellWord(store), 0,
         "[d['store'], d['fingers'][0]['samples'][0]['status']]", store + "\ndetected"},
        {"match --json " + shellWord(a) + " " + shellWord(b), 0,
         "[d['template']['image'], d['probe']['image'], d['levels'][0]['accepted']]", a + "\n" + b + "\nTrue"},
        // Last: deleting empties the store.
        {"delete --json --finger 3 --store " + shellWord(store), 0, "[d['store'], d['deleted']]", store + "\nTrue"},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(c.args, false);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.out;
        // The document is parsed whatever the exit code, so a run that fails in part must still
        // print valid JSON.
        const JsonQuery q = queryJson(run.out, c.query, scratch);
        EXPECT_TRUE(q.valid) << c.args << "\n" << run.out.substr(0, 400) << "\n" << q.value;
        EXPECT_EQ(q.value, c.expected) << c.args;
    }
}

// Profile 1's match shows the alignment behind its score: the probe
// keypoints it lays on the template (the m of n sqrt(n / m), so the printed
// score follows from inliers and overlap) and the turn that lays the probe
// on the template, in degrees. The probe is a frame turned by 20 degrees
// about its centre, so the alignment turns it back by -20.
TEST_F(ToolTest, ProfileOneMatchShowsItsAlignment) {
    KVR_REQUIRE_DATA();
    const std::string original = frame("160x160", "fvc2002-db2_101_1_0.pgm");
    const kvrtest::GreyImage image = kvrtest::readPgm(original);
    ASSERT_GT(image.width, 0);
    // Converts 20 degrees to about 0.349 radians, the unit std::cos and std::sin take.
    const double turn = 20.0 * 3.14159265358979323846 / 180.0;
    // The middle of the pixel grid, which for a side of 160 is 79.5, between two pixels. Using 80
    // would add a shift to the turn.
    const double cx = (image.width - 1) / 2.0, cy = (image.height - 1) / 2.0;
    // Pixels whose source falls outside the frame keep the value 255, so the corners uncovered by
    // the turn are white.
    std::vector<uint8_t> turned(image.pixels.size(), 255);
    // Walks over the target pixels and looks up the source of each. Going from source to target
    // instead would leave holes where rounding skips a target.
    for (int32_t y = 0; y < image.height; ++y)
        for (int32_t x = 0; x < image.width; ++x) {
            // The inverse rotation about the centre. In a 160x160 frame, target (90, 80) lies 10.5
            // and 0.5 from the centre, so sx is about 89.54 and sy about 76.38, and the pixel is
            // taken from (90, 76).
            const double sx = std::cos(turn) * (x - cx) + std::sin(turn) * (y - cy) + cx;
            const double sy = -std::sin(turn) * (x - cx) + std::cos(turn) * (y - cy) + cy;
            // Takes the nearest source pixel without blending neighbours. lround gives a signed
            // result, so a source at -0.6 becomes -1 and is caught by the bounds check below.
            const int32_t ix = static_cast<int32_t>(std::lround(sx)), iy = static_cast<int32_t>(std::lround(sy));
            if (ix >= 0 && iy >= 0 && ix < image.width && iy < image.height)
                turned[size_t(y) * image.width + x] = image.pixels[size_t(iy) * image.width + ix];
        }
    const std::string probe = path("turned.pgm");
    {
        std::ofstream out(probe, std::ios::binary);
        out << "P5\n" << image.width << " " << image.height << "\n255\n";
        // The pixels go out in one piece after the header, row by row without padding, as a binary
        // PGM needs them.
        out.write(reinterpret_cast<const char*>(turned.data()), std::streamsize(turned.size()));
    }
    ToolRun run = runTool("match --json --profile 1 --security-level 1 " + original + " " + probe, false);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    // The lambda binds the level to l so that four checks can share it. They require that part of
    // the probe lies off the template, that inliers do not exceed the overlap, that the rotation
    // is within 1.5 degrees of -20, and that the score equals inliers * sqrt(inliers / overlap),
    // capped at inliers, to one part in a thousand. For example, 20 inliers in an overlap of 25
    // give 20 * sqrt(0.8), about 17.9.
    const JsonQuery q = queryJson(
        run.out,
        "(lambda l: [l['overlap'] < l['probeKeypoints'], l['inliers'] <= l['overlap'], -21.5 < l['rotation'] < -18.5,"
        " abs(l['score'] - min(l['inliers'], l['inliers'] * (l['inliers'] / l['overlap']) ** 0.5)) < 1e-3 * l['score']])"
        "(d['levels'][0])",
        path("doc.json"));
    ASSERT_TRUE(q.valid) << run.out;
    EXPECT_EQ(q.value, "True\nTrue\nTrue\nTrue") << run.out;
    ToolRun text = runTool("match --profile 1 --security-level 1 " + original + " " + probe, false);
    EXPECT_NE(text.out.find("probe keypoints on the template (rotation"), std::string::npos) << text.out;
}

// A list of images is taken as a whole: one bad entry has to stop the command before the store is
// touched, even when the other entries are good.
TEST_F(ToolTest, MistypedFileInAnEnrolListChangesNothing) {
    KVR_REQUIRE_DATA();
    const std::string store = path("store.tpl");
    const std::string good = frame("160x160", "fvc2002-db2_101_1_0.pgm");
    const std::string other = frame("160x160", "fvc2002-db2_101_2_0.pgm");
    // Into a store that does not exist yet: no file appears.
    ToolRun fresh = runTool("enrol --store " + store + " --finger 1 " + good + " " + path("typo.pgm"));
    EXPECT_EQ(fresh.exitCode, 2) << fresh.out;
    EXPECT_NE(fresh.out.find("no such file"), std::string::npos) << fresh.out;
    // The good image comes first in the list, so this fails if touches are stored as they are read
    // rather than after the list has been checked.
    EXPECT_FALSE(std::filesystem::exists(store));

    // Into an enrolled store: its bytes and its backup stay as they were,
    // whichever place of the list holds the bad name.
    ASSERT_EQ(runTool("enrol --store " + store + " --finger 1 " + good).exitCode, 0);
    // The baseline for the three runs below. If there is no backup at this point, backupBefore is
    // empty, and the later comparison then asks for a backup that is still missing or empty.
    const std::string before = readFile(store), backupBefore = readFile(store + ".bak");
    // The bad name stands last in one list and first in another. The third list has no typing
    // error but pairs a 160x160 frame with an 88x88 one, which must be refused in the same way.
    const std::string lists[] = {other + " " + path("typo.pgm"), path("typo.pgm") + " " + other,
                                 other + " " + frame("88x88", "fvc2002-db2_101_1_0.pgm")};
    for (const std::string& list : lists) {
        ToolRun run = runTool("enrol --store " + store + " --finger 1 " + list);
        EXPECT_EQ(run.exitCode, 2) << list << "\n" << run.out;
        EXPECT_NE(run.out.find("nothing was done"), std::string::npos) << run.out;
    }
    // Compared once after the three runs, each of which worked on the same store.
    EXPECT_EQ(readFile(store), before);
    EXPECT_EQ(readFile(store + ".bak"), backupBefore);

    // A --store that names some other file (here the first image, as when
    // the store was forgotten) is not overwritten.
    const std::string picture = path("touch.pgm");
    // The test works on a copy, so the frame in the data set is not at risk if the tool did write
    // to the path.
    std::filesystem::copy_file(good, picture);
    ToolRun wrongStore = runTool("enrol --finger 1 --store " + picture + " " + other);
    EXPECT_EQ(wrongStore.exitCode, 2) << wrongStore.out;
    EXPECT_EQ(readFile(picture), readFile(good));
    // The refusal must come before the backup step as well, so no .bak file may appear beside the
    // picture.
    EXPECT_FALSE(std::filesystem::exists(picture + ".bak"));
}

// Needs no test data. Each command line has one fault, and the message has to name it so that the
// user can find it.
TEST_F(ToolTest, RefusesOptionValuesAndOptionsACommandDoesNotTake) {
    const std::string grey = path("grey.pgm");
    {
        std::ofstream out(grey, std::ios::binary);
        // 88 * 88 = 7744 grey pixels make a frame of an accepted size, so the refusals below
        // cannot be blamed on the image size.
        out << "P5\n88 88\n255\n" << std::string(7744, '\x80');
    }
    const std::string store = path("store.tpl");
    // Ends in a space so that the cases can append options directly. It already holds --finger 1,
    // which is what makes "--finger 2" a repeated option.
    const std::string enrol = "enrol --store " + store + " --finger 1 ";
    struct Case {
        std::string args;
        std::string named;  // what the message must name
    };
    // The number cases cover values out of range, trailing text ("1x") and 2147483648, one more
    // than a 32-bit signed integer can hold. The crop cases have a missing or a negative
    // coordinate. Others pass an option that exists but belongs to a different command, such as
    // --map with delete. In the last case --security-level ends the line, so it has no value to
    // take.
    const Case cases[] = {
        {enrol + "--adaptive 9 " + grey, "--adaptive"},
        {enrol + "--backup-policy 99 " + grey, "--backup-policy"},
        {enrol + "--security-level -1 " + grey, "--security-level"},
        {enrol + "--security-level 1x " + grey, "--security-level"},
        {"enrol --store " + store + " --finger -2 " + grey, "--finger"},
        {"enrol --store " + store + " --finger 2147483648 " + grey, "--finger"},
        {enrol + "--model vq99 " + grey, "--model"},
        {enrol + "--crop 5 " + grey, "--crop"},
        {enrol + "--crop -1,4 " + grey, "--crop"},
        {enrol + "--finger 2 " + grey, "twice"},
        {"delete --store " + store + " --finger 1 --map", "--map"},
        {enrol + "--map " + grey, "--map"},
        {enrol + "--bogus " + grey, "--bogus"},
        {"quality --adaptive 1 " + grey, "--adaptive"},
        {"delete --store " + store + " --finger 1 --crop centre", "--crop"},  // --model it takes, for keyed stores
        {"info --store " + store, "--store"},
        {"list", "--store"},
        {"list --store " + shellWord(dir_.string()), "is a directory"},
        {"match " + grey, "IMAGE_A IMAGE_B"},
        {enrol + "--security-level", "needs a value"},
    };
    for (const Case& c : cases) {
        ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find(c.named), std::string::npos) << c.args << "\n" << run.out;
    }
    // Checked once at the end: none of the enrol lines above may have created the store on its way
    // to the error.
    EXPECT_FALSE(std::filesystem::exists(store));
}

// Shows that cutting inside the tool equals cutting beforehand, first by comparing keypoints with
// ready-made frames and then by enrolling and verifying from full prints.
TEST_F(ToolTest, CropCutsAFrameOutOfAFullPrint) {
    KVR_REQUIRE_DATA();
    const std::string full = print("fvc2000-db1", "101_1.png");
    // Without --crop the print is refused, and the message says how to cut it.
    ToolRun refused = runTool("quality " + full);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.out.find("300x300"), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("--crop centre"), std::string::npos) << refused.out;

    // A corner cut gives the very pixels of the frame cut at that corner
    // (frames/manifest.csv: 92,83 for 160x160, 124,75 for 96x176).
    const struct {
        std::string options, frameFile;
    } cuts[] = {{"--crop 92,83", frame("160x160", "fvc2000-db1_101_1_0.pgm")},
                {"--crop 124,75 --model VQ60C", frame("96x176", "fvc2000-db1_101_1_0.pgm")}};
    for (const auto& cut : cuts) {
        ToolRun fromPrint = runTool("features " + cut.options + " " + full, false);
        ToolRun fromFrame = runTool("features " + cut.frameFile, false);
        ASSERT_EQ(fromPrint.exitCode, 0) << cut.options;
        // Drops the first line and compares the rest, so the two runs may differ in their heading
        // alone. Output without a line break would make substr throw, since find then returns
        // npos.
        const auto body = [](const std::string& out) { return out.substr(out.find('\n')); };
        EXPECT_EQ(body(fromPrint.out), body(fromFrame.out)) << cut.options;
    }
    // The first cut above shows that 160x160 is used when no model is named. A cut from x = 200
    // would reach 200 + 160 = 360, past the print's width of 300.
    ToolRun outside = runTool("quality --crop 200,0 " + full);
    EXPECT_EQ(outside.exitCode, 2);
    EXPECT_NE(outside.out.find("does not fit"), std::string::npos) << outside.out;

    // Cut at the centre of the foreground, the touches of one finger enrol
    // and a further touch verifies.
    const std::string store = path("store.tpl");
    ToolRun enrol = runTool("enrol --store " + store + " --finger 7 --crop centre " + full + " " +
                            print("fvc2000-db1", "101_2.png"));
    EXPECT_EQ(enrol.exitCode, 0) << enrol.out;
    EXPECT_NE(enrol.out.find("touch 2"), std::string::npos) << enrol.out;
    // 101_3.png was not among the enrolled prints, so this is a match on a new touch and not on a
    // stored image.
    ToolRun verify = runTool("verify --store " + store + " --crop centre " + print("fvc2000-db1", "101_3.png"));
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    EXPECT_NE(verify.out.find("finger 7"), std::string::npos) << verify.out;
}

// Runs quality and features over a list that alternates good and bad files, and checks three
// things: each failure is explained, work goes on afterwards, and the output keeps the order of
// the arguments.
TEST_F(ToolTest, ReadingCommandsGoOnPastBadFilesInOrder) {
    KVR_REQUIRE_DATA();
    // Each bad file is named by its cause in plain words; the good files
    // around it are still scored, and the lines keep their order in a pipe.
    const std::string good = frame("88x88", "fvc2000-db1_101_1_0.pgm");
    const std::string empty = path("empty.png"), text = path("notes.png"), truncated = path("short.pgm");
    const std::string huge = path("huge.png");
    // Opening the stream creates the file, and nothing is written to it, so its length is zero.
    std::ofstream(empty, std::ios::binary).flush();
    std::ofstream(text, std::ios::binary) << "not an image at all\n";
    {
        std::ofstream out(truncated, std::ios::binary);
        // The header promises 88 * 88 = 7744 pixels and 100 follow, so the fault shows up only
        // when the pixels are read.
        out << "P5\n88 88\n255\n" << std::string(100, '\x80');
    }
    {
        // A PNG header announcing 20000x20000 pixels and no data: refused from
        // the header alone.
        const unsigned char png[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                     0, 0, 0x4e, 0x20, 0, 0, 0x4e, 0x20, 8, 0, 0, 0, 0, 0x30, 0x8e, 0x35, 0x41};
        // The array is 33 bytes long: the 8-byte signature and one IHDR chunk of 4 + 4 + 13 + 4.
        // Both sides are stored high byte first as 00 00 4e 20, which is 20000.
        std::ofstream(huge, std::ios::binary).write(reinterpret_cast<const char*>(png), sizeof png);
    }
    const struct {
        std::string file, cause;
    } bad[] = {{path("missing.png"), "no such file"}, {dir_.string(), "is a directory"}, {empty, "is empty"},
               {text, "not in a format kvr reads"},   {truncated, "truncated"},          {huge, "20000x20000"}};
    for (const char* command : {"quality", "features"}) {
        std::string args = std::string(command) + " " + good;
        // Puts the good file before, between and after the bad ones, giving 1 + 6 * 2 = 13 images.
        // The summary line checked below counts 6 failures among these 13.
        for (const auto& b : bad) args.append(" ").append(shellWord(b.file)).append(" ").append(good);
        ToolRun run = runTool(args);
        EXPECT_EQ(run.exitCode, 2) << run.out;
        // The search position moves forward through the output, so a message or a good file's name
        // that is printed too early is not found and the test fails.
        size_t at = 0;
        for (const auto& b : bad) {
            const size_t cause = run.out.find(b.cause, at);
            EXPECT_NE(cause, std::string::npos) << command << ": " << b.cause << "\n" << run.out;
            // Leaves the position where it was, so the remaining causes can still be looked for.
            if (cause == std::string::npos) continue;
            at = run.out.find(good, cause);  // the next good file comes after the message
            EXPECT_NE(at, std::string::npos) << command << ": " << b.cause << "\n" << run.out;
            // From npos nothing more could be found, and the later causes would fail for no reason
            // of their own.
            if (at == std::string::npos) break;
        }
        EXPECT_NE(run.out.find("6 of 13 images failed"), std::string::npos) << run.out;
        // Terms from the image decoder's own messages must not reach the user, who is to get the
        // plain causes listed above.
        for (const char* decoderWord : {"fopen", "outofdata", "unknown image type", "corrupt"})
            EXPECT_EQ(run.out.find(decoderWord), std::string::npos) << decoderWord << "\n" << run.out;
    }
}

// Runs the demo, takes the command from its closing hint and runs that too, so the hint is tested
// as a user would follow it.
TEST_F(ToolTest, DemoEndsWithACommandThatRuns) {
    // The demo is built beside the tool and reads the bundled samples; its
    // last line tells how to look at the store it left, with the tool's path.
    const std::string tool = KVR_TOOL;
    // Replaces the file name after the last slash. Without a slash, rfind returns npos, and npos +
    // 1 wraps to 0, which leaves the bare name "kvr_demo".
    const std::string demo = tool.substr(0, tool.rfind('/') + 1) + "kvr_demo";
    // Changing to the scratch folder first means that files the demo writes to its current folder
    // are removed by TearDown. Error output is merged in, so the checks see it.
    ToolRun run = runCommand("cd " + shellWord(dir_.string()) + " && " + emulator() + shellWord(demo) + " 2>&1");
    ASSERT_EQ(run.exitCode, 0) << run.out;
    const std::string marker = "inspect it with: ";
    // Searches from the end, because the hint is the last thing the demo prints.
    const size_t at = run.out.rfind(marker);
    ASSERT_NE(at, std::string::npos) << run.out;
    std::string command = run.out.substr(at + marker.size());
    // Cuts at the line's end. If there is no line break, find returns npos and the whole rest is
    // kept.
    command = command.substr(0, command.find('\n'));
    // rfind with position 0 can match only at the very start, so this tests that the command
    // begins with the tool's full path and "kvr list ".
    EXPECT_EQ(command.rfind(tool.substr(0, tool.rfind('/') + 1) + "kvr list ", 0), 0u) << command;
    // Runs in the demo's folder, so a store named by a relative path is found. The emulator goes
    // in front here, because the command must start with the tool's own path.
    ToolRun list = runCommand("cd " + shellWord(dir_.string()) + " && " + emulator() + command + " 2>&1");
    EXPECT_EQ(list.exitCode, 0) << command << "\n" << list.out;
    EXPECT_NE(list.out.find("3 finger(s)"), std::string::npos) << list.out;
}

// --key-file for every store command: the key file's forms and the refusal
// of one others may read; stores written under a key need it to be read.
TEST_F(ToolTest, KeyFileForStoreCommands) {
    KVR_REQUIRE_DATA();
    // Sets the mode with chmod, so it does not depend on the umask. The file is written and closed
    // first, because mode 0400 would keep an ordinary user from opening it for writing.
    const auto keyFile = [&](const std::string& name, const std::string& contents, mode_t mode) {
        const std::string file = path(name);
        {
            std::ofstream out(file, std::ios::binary);
            out << contents;
        }
        ::chmod(file.c_str(), mode);
        return file;
    };
    // 64 hex digits stand for 32 bytes, and each pair "aa" is the byte 0xaa, so this file and the
    // raw one hold the same key. The line break at the end must be accepted.
    const std::string hex = keyFile("hex.key", std::string(64, 'a') + "\n", 0600);
    const std::string raw = keyFile("raw.key", std::string(32, '\xaa'), 0400);  // the same key, raw
    const std::string other = keyFile("other.key", std::string(64, 'b'), 0600);
    const std::string store = path("keyed.tpl");
    const std::string touch = frame("160x160", "fvc2002-db2_101_1_0.pgm");

    ToolRun enrol = runTool("enrol --key-file " + hex + " --store '" + store + "' --finger 3 " + touch);
    EXPECT_EQ(enrol.exitCode, 0) << enrol.out;
    // Enrolled with the hex form and verified with the raw form, so both must lead to the same
    // key.
    ToolRun verify = runTool("verify --key-file " + raw + " --store '" + store + "' " + touch);
    EXPECT_EQ(verify.exitCode, 0) << verify.out;
    ToolRun list = runTool("list --model vq40c --key-file " + raw + " --store '" + store + "'");
    EXPECT_EQ(list.exitCode, 0) << list.out;
    EXPECT_NE(list.out.find("finger 3"), std::string::npos) << list.out;
    // The 32 raw key bytes, which must not turn up in what enrol printed.
    const std::string keyText(32, '\xaa');
    EXPECT_EQ(enrol.out.find(keyText), std::string::npos) << "the key is never printed";

    // Covers a missing key and a wrong one, for reading and for deleting. The first element is
    // spelled as std::string because a braced list in a range-for needs one type, and the joined
    // ones are strings already.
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
    // Each entry breaks one rule. The files with wrong modes hold the right key, so their refusal
    // can only come from the mode, and the files with wrong contents have mode 0600, so theirs
    // comes from the contents. These end in 2, a bad argument, where a wrong but well-formed key
    // ends in 3.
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
    // Deleting with the right key succeeds, which shows that the refused delete above left finger
    // 3 in the store.
    EXPECT_EQ(runTool("delete --model vq40c --finger 3 --key-file " + hex + " --store '" + store + "'").exitCode, 0);

    // --binding: a store enrolled under one binding lists under it only; a
    // binding without a key would protect nothing and is refused.
    const std::string bound = path("bound.tpl");
    // Starts with a space, so it can be appended to a command as it is.
    const std::string keyed = " --key-file " + hex + " --store '" + bound + "'";
    ToolRun enrolBound = runTool("enrol --binding user-a --finger 1" + keyed + " " + touch);
    EXPECT_EQ(enrolBound.exitCode, 0) << enrolBound.out;
    ToolRun listBound = runTool("list --model vq40c --binding user-a" + keyed);
    EXPECT_EQ(listBound.exitCode, 0) << listBound.out;
    EXPECT_NE(listBound.out.find("finger 1"), std::string::npos) << listBound.out;
    // Another binding and no binding must fail alike, with the same error as a wrong key. Inside
    // the loop, other is the command and hides the key file's path of that name.
    for (const std::string& other :
         {std::string("list --model vq40c --binding user-b"), std::string("list --model vq40c")}) {
        ToolRun run = runTool(other + keyed);
        EXPECT_EQ(run.exitCode, 3) << other << ": " << run.out;
        EXPECT_NE(run.out.find("KVR_ERR_BAD_TEMPLATE"), std::string::npos) << run.out;
    }
    ToolRun keyless = runTool("list --model vq40c --binding user-a --store '" + bound + "'");
    EXPECT_NE(keyless.exitCode, 0);
    EXPECT_NE(keyless.out.find("--binding needs --key-file"), std::string::npos) << keyless.out;
    // A binding of 257 characters is too long and counts as a bad argument, code 2, although the
    // key that goes with it is right.
    ToolRun tooLong = runTool("list --model vq40c --binding " + std::string(257, 'x') + keyed);
    EXPECT_EQ(tooLong.exitCode, 2) << tooLong.out;
}

}  // namespace

namespace {

// KVR_ERR_NO_DATA names the frame in enrolment and the store in verification.
TEST(ToolErrorText, NoDataSaysWhatTheCallLacked) {
    // Both rows pass the same error code and path and differ in the call, so the difference in
    // wording has to come from situation.call. saysNot guards against advice that does not fit
    // that call.
    const struct {
        kvrtool::StoreCall call;
        const char* says;
        const char* saysNot;
    } cases[] = {{kvrtool::StoreCall::Enrol, "the frame gave no keypoints", "no finger in the store"},
                 {kvrtool::StoreCall::Verify, "the store holds no finger", "keypoints"}};
    for (const auto& c : cases) {
        kvrtool::StoreSituation situation;
        situation.call = c.call;
        const std::string text = kvrtool::describeStoreError(KVR_ERR_NO_DATA, "x.tpl", situation);
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        EXPECT_EQ(text.find(c.saysNot), std::string::npos) << text;
    }
}

// What a new user meets first: each command with the message it must print
// (and one it must not), its exit code, and a file it must leave or must not.
TEST_F(ToolTest, NewUserCommandsSayWhatHappened) {
    KVR_REQUIRE_DATA();
    // The stream is a temporary that closes at the end of its statement, so the contents are on
    // file before the mode changes. Mode 0600 is needed because a key file that others may read is
    // refused.
    const auto keyFile = [&](const std::string& name, char fill) {
        const std::string file = path(name);
        std::ofstream(file, std::ios::binary) << std::string(64, fill);
        ::chmod(file.c_str(), 0600);
        return file;
    };
    const std::string key = keyFile("host.key", 'a'), otherKey = keyFile("other.key", 'b');
    // "keyed" is written with a key and "old" without one, while notStore holds plain text and is
    // no store at all.
    const std::string keyed = path("keyed.tpl"), old = path("old.tpl"), notStore = path("notastore.txt");
    const std::string a160 = frame("160x160", "fvc2002-db2_101_1_0.pgm"), b160 = frame("160x160", "fvc2002-db2_101_1_1.pgm");
    const std::string a88 = frame("88x88", "fvc2000-db1_101_1_0.pgm"), b88 = frame("88x88", "fvc2000-db1_101_2_0.pgm");
    const std::string white = path("white160.pgm");
    // 160 * 160 white pixels: a frame of the right size with no print on it.
    std::ofstream(white, std::ios::binary) << "P5\n160 160\n255\n" << std::string(160 * 160, '\xff');
    std::ofstream(notStore) << "some notes\n";
    // The rows below depend on these two stores: keyed holds one 160x160 sample of finger 1, and
    // old holds one 88x88 sample of finger 1. That is where "1 of the 1 samples" and the remarks
    // about vq20c frames come from.
    ASSERT_EQ(runTool("enrol --key-file " + key + " --store " + keyed + " --finger 1 " + a160).exitCode, 0);
    ASSERT_EQ(runTool("enrol --store " + old + " --finger 1 " + a88).exitCode, 0);
    const std::string picture = path("m.png");

    struct Case {
        std::string args;
        int exitCode;
        std::string says;          // in what the command prints
        // An empty text in this field or the ones below means that the check is skipped. Rows may
        // stop early thanks to the defaults and use {} to step over a field.
        std::string saysNot = {};  // never in it
        std::string makes = {};    // a file the command leaves
        std::string leavesNot = {};
    };
    // The rows run in order and share the stores, so the delete of the keyed finger has to stay
    // last, after the rows that list and verify it. The enrol rows for x, y and z use separate
    // paths, so each starts without a store. A frame of another size enrolled into old gives a
    // remark and still succeeds, which is why that row expects 0.
    const Case cases[] = {
        // Help texts say what each command's option means there.
        {"list --help", 0, "the model an authenticated store records", "from the image size"},
        {"delete --help", 0, "the model an authenticated store records", "from the image size"},
        {"features --help", 0, "each keypoint the chosen profile and level detect", "block map"},
        {"match --help", 0, "the pairs the match kept", "samples lie"},
        {"enrol --help", 0, "--adaptive-enrol"},
        {"verify --help", 0, "--adaptive-verify"},
        // An authenticated store's model comes from its header.
        {"list --store " + keyed + " --key-file " + key, 0, "coverage 87%"},
        // Keyed stores and old stores refused for their own reasons.
        {"list --store " + keyed, 3, "needs --key-file"},
        {"list --store " + keyed + " --key-file " + otherKey, 3, "damaged or was written under another key"},
        {"verify --store " + old + " --key-file " + key + " " + a88, 3, "written without a key: --accept-old-stores"},
        // A file that is not a store is named as such, and keeps no lock file.
        {"verify --store " + notStore + " " + a88, 3, "exists but is not a store", "enrol a finger first", {},
         notStore + ".lock"},
        {"list --store " + notStore, 3, "exists but is not a store", "enrol a finger first", {}, notStore + ".lock"},
        {"verify --store " + path("none.tpl") + " " + a88, 3, "there is no store at", {}, {}, path("none.tpl.lock")},
        // A blank frame is a poor touch, and nothing is written.
        {"enrol --store " + path("x.tpl") + " --finger 3 " + white, 4, "poor touch", "no finger in the store", {},
         path("x.tpl")},
        {"enrol --store " + path("y.tpl") + " --finger 3 --adaptive-enrol 0 " + a88 + " " + b88, 0,
         "only the last of these 2 touches"},
        {"enrol --store " + path("z.tpl") + " --finger 3 " + a88 + " " + b88, 0, "coverage", "only the last"},
        // Touches of another model than the store's samples.
        {"verify --adaptive-verify 0 --store " + old + " --crop centre " + print("fvc2000-db1", "101_3.png"), 0,
         "cutting vq20c frames"},
        {"enrol --store " + old + " --finger 2 " + a160, 0, "look like vq20c frames"},
        // Profile 1 draws its match; one level when one is named; floats short.
        {"match --profile 1 " + a160 + " " + b160 + " --draw " + picture, 0, "level 2:", {}, picture},
        {"match --security-level 2 " + a160 + " " + b160, 1, "level 2:", "level 0:"},
        {"match --json --profile 1 --security-level 0 " + a160 + " " + b160, 0, "\"threshold\": 3.25,",
         "3.2500"},
        // Authenticated stores record the profile of each sample, and
        // verifying under the other profile says so once.
        {"list --store " + keyed + " --key-file " + key, 0, "keypoints, profile 0"},
        {"verify --adaptive-verify 0 --profile 1 --store " + keyed + " --key-file " + key + " " + b160, 1,
         "1 of the 1 samples in '" + keyed + "' were enrolled under another matching profile"},
        {"verify --adaptive-verify 0 --store " + keyed + " --key-file " + key + " " + b160, 0, "finger 1",
         "another matching profile"},
        {"list --store " + old, 0, "keypoints, profile unknown"},
        {"delete --store " + keyed + " --key-file " + key + " --finger 1", 0, "finger 1 deleted"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << c.args << "\n" << run.out;
        // The emptiness test is necessary, because find("") returns 0 and not npos, so rows
        // without a saysNot text would fail.
        if (!c.saysNot.empty()) {
            EXPECT_EQ(run.out.find(c.saysNot), std::string::npos) << c.args << "\n" << run.out;
        }
        if (!c.makes.empty()) {
            EXPECT_TRUE(std::filesystem::exists(c.makes)) << c.args;
        }
        // Covers the lock files as well as the stores: a refused command must not leave either
        // behind.
        if (!c.leavesNot.empty()) {
            EXPECT_FALSE(std::filesystem::exists(c.leavesNot)) << c.args;
        }
    }
}

}  // namespace
