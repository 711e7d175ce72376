// `kvr eval` end to end on a small folder of frames: its outputs and
// pictures, and its refusals of bad input.
#include <gtest/gtest.h>

#include <cairo.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/TestData.h"
#include "common/ToolRun.h"

namespace {

namespace fs = std::filesystem;

using kvrtest::runTool;
using kvrtest::ToolRun;

// Width and height of a PNG file decoded whole; 0, 0 when it does not decode.
std::pair<int, int> pngSize(const std::string& path) {
    // On failure cairo returns a surface in an error state, not a null pointer, so the status
    // tells whether the file decoded, and the surface is destroyed on both paths.
    cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
    std::pair<int, int> size{0, 0};
    if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS)
        size = {cairo_image_surface_get_width(image), cairo_image_surface_get_height(image)};
    cairo_surface_destroy(image);
    return size;
}

// Gives each test a folder of its own under the system's temporary directory, with an empty
// frames/ in it. Inputs, stores and outputs all go there, so a test finds no files left by
// another.
class EvalToolTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time apart, and the test name
        // keeps the tests within one process apart.
        dir_ = fs::temp_directory_path() / ("kvr-evaltool-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_ / "frames");
    }
    // GoogleTest also runs this after a failed assertion, so the outputs of a failed test are gone
    // too; the messages therefore carry the tool's output.
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // The path quoted for the shell.
    std::string quoted(const std::string& name) const {
        // Single quotes keep spaces and other special characters of the temporary path from the
        // shell. The name itself must hold no single quote, as that would end the quoting.
        std::string s = "'";
        s += path(name);
        s += "'";
        return s;
    }
    // Copies frames of fvc2002-db2 as FINGER_TOUCH_K.pgm into frames/.
    void copyFrames(int firstFinger, int lastFinger, int impressions) const {
        // Both finger bounds are inclusive and impressions count from 1: copyFrames(101, 103, 3)
        // makes nine files, 101_1_0.pgm to 103_3_0.pgm. The set prefix is dropped from the copies,
        // so that the names start with the finger number.
        for (int finger = firstFinger; finger <= lastFinger; ++finger)
            for (int impression = 1; impression <= impressions; ++impression) {
                const std::string name = std::to_string(finger) + "_" + std::to_string(impression) + "_0.pgm";
                fs::copy_file(kvrtest::dataDir() + "/frames/160x160/fvc2002-db2_" + name, dir_ / "frames" / name,
                              fs::copy_options::overwrite_existing);
            }
    }
    fs::path dir_;
};

TEST_F(EvalToolTest, PairsWritesSummaryScoresAndPictures) {
    KVR_REQUIRE_DATA();
    copyFrames(101, 103, 3);
    const ToolRun run = runTool("eval " + quoted("frames") + " --protocol pairs --security-level 0,2 -j 2 --json --quiet --scores " +
                                quoted("scores.csv") + " --plot " + quoted("det.png") + " --hist " + quoted("hist.svg"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("\"protocol\": \"pairs\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"label\": \"vq40c level 2\""), std::string::npos) << run.out;
    // The 54 impostor comparisons of a level are too few for an FMR of 1 %, which by the rule of
    // three needs 3 / 0.01 = 300, and the summary has to name that number.
    EXPECT_NE(run.out.find("\"needsImpostors\": 300"), std::string::npos) << run.out;
    // 9 frames: 3 fingers x 3 impressions x 2 other impressions = 18 genuine
    // and 9 x 6 = 54 impostor comparisons per level, plus the header.
    std::ifstream scores(path("scores.csv"));
    // Both orders of a pair count as comparisons, which is why 9 frames give 72 of them. With two
    // security levels and the header the file has 1 + 2 * 72 = 145 lines.
    int rows = 0;
    for (std::string line; std::getline(scores, line);) ++rows;
    EXPECT_EQ(rows, 1 + 2 * (18 + 54));
    EXPECT_EQ(pngSize(path("det.png")), std::make_pair(900, 720));
    std::ifstream svg(path("hist.svg"));
    // The buffer starts as 200 zero characters, so a shorter file leaves zeros at the end and the
    // search still works.
    std::string head(200, '\0');
    svg.read(head.data(), 200);
    EXPECT_NE(head.find("<svg"), std::string::npos);
}

TEST_F(EvalToolTest, EnrolVerifySummaryAndPlot) {
    KVR_REQUIRE_DATA();
    copyFrames(101, 104, 5);
    // Impressions 1 to 3 of fingers 101 and 103 are enrolled, which makes the 6 touches.
    // Impressions 4 and 5 are left as probes: 2 fingers x 2 genuine ones, and as many impostor
    // ones from 102 and 104.
    const ToolRun run = runTool("eval " + quoted("frames") + " --enrol-impressions 3 --enrolled-fingers 101,103 --plot " +
                                quoted("points.png"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("enrolled 2 of 4 fingers from 6 touches"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("genuine 4:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("impostor 4:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("FNMR"), std::string::npos) << run.out;
    EXPECT_EQ(pngSize(path("points.png")), std::make_pair(900, 720));

    // Genuine probes listed with at least the matchable share count again on their own.
    std::ofstream(path("coverage.txt")) << "101_4_0.pgm 0.5\n101_5_0.pgm 0.1\n103_5_0.pgm 0.9\n104_5_0.pgm 1\n";
    const ToolRun matchable = runTool("eval " + quoted("frames") + " --quiet --enrol-impressions 3 --enrolled-fingers "
                                      "101,103 --coverage " + quoted("coverage.txt") + " --json");
    ASSERT_EQ(matchable.exitCode, 0) << matchable.out;
    EXPECT_NE(matchable.out.find("\"matchableFnmr\": {\"count\": "), std::string::npos) << matchable.out;
    EXPECT_NE(matchable.out.find(", \"total\": 2, "), std::string::npos) << matchable.out;  // 104 is not enrolled

    // Attempt scores add the record's columns to verification rows only; the
    // plot draws its curves from them.
    const ToolRun scored = runTool("eval " + quoted("frames") + " --quiet --profile 1 --store-fingers 2 "
                                   "--attempt-scores --scores " + quoted("a.csv") + " --plot " + quoted("curves.svg"));
    ASSERT_EQ(scored.exitCode, 0) << scored.out;
    std::ifstream rows(path("a.csv"));
    std::string line;
    std::getline(rows, line);
    // The exact header is checked because the columns are found by position; threshold,
    // comparisons and finger are the three that --attempt-scores adds at the end.
    EXPECT_EQ(line, "protocol,configuration,set,probe,reference,kind,decision,score,micros,threshold,comparisons,finger");
    int verifications = 0;
    while (std::getline(rows, line)) {
        const bool enrol = line.find(",enrol,") != std::string::npos;
        // An enrolment leaves the three added cells empty, so its row ends in three commas, and a
        // verification row must not. The length test comes first because size() - 3 would wrap
        // around on a shorter line.
        EXPECT_EQ(line.size() >= 3 && line.compare(line.size() - 3, 3, ",,,") == 0, enrol) << line;
        verifications += !enrol;
    }
    // Without a single verification row the loop above would pass without having checked the added
    // columns.
    EXPECT_GT(verifications, 0);
    EXPECT_TRUE(fs::file_size(path("curves.svg")) > 0);
}

TEST_F(EvalToolTest, BadInputIsRefusedWithAReason) {
    KVR_REQUIRE_DATA();
    copyFrames(101, 102, 2);
    fs::create_directories(dir_ / "empty");
    fs::create_directories(dir_ / "one");
    // Two impressions of one finger can be compared with each other but offer no impostor, so this
    // folder gets past the check for images and fails at the one for impostors, under either
    // protocol.
    fs::copy_file(dir_ / "frames" / "101_1_0.pgm", dir_ / "one" / "101_1_0.pgm");
    fs::copy_file(dir_ / "frames" / "101_2_0.pgm", dir_ / "one" / "101_2_0.pgm");
    std::ofstream(path("cover.txt")) << "101_2_0.pgm 0.5\n";
    // Each row spoils one thing, so the expected words identify the check that refused it. frames/
    // holds 2 fingers x 2 impressions: hence the 4 skipped images, the refusal of a store of 3
    // fingers, and the lack of impostors when --store-fingers 2 enrols both.
    struct Case {
        std::string args;
        int exitCode;
        const char* expected;
    } cases[] = {
        {quoted("empty"), 2, "no images named FINGER_TOUCH"},
        {quoted("one") + " --protocol pairs", 2, "no impostor comparisons"},
        {quoted("one"), 2, "one finger, so there are no impostor touches"},
        {quoted("frames") + " --plot " + quoted("missing/dir/det.png"), 2, "cannot write"},
        {quoted("frames") + " --plot det.jpg", 2, "as .png or .svg"},
        {quoted("frames") + " --model vq20c --strict", 2, "not a vq20c frame"},
        {quoted("frames") + " --model vq20c", 2, "skipped 4 image(s) of the wrong size"},
        {quoted("frames") + " --security-level 3", 2, "levels 0 to 2"},
        {"", 2, "needs a DATA folder"},
        {quoted("frames") + " --coverage " + quoted("frames/101_1_0.pgm"), 2, "expected a file name and a share"},
        {quoted("frames") + " --protocol pairs --coverage " + quoted("cover.txt"), 2, "--coverage needs"},
        // Open-set stores: frames/ holds one set of two fingers.
        {quoted("frames") + " --store-fingers 0", 2, "a number of fingers from 1"},
        {quoted("frames") + " --store-fingers 3", 2, "has 2 finger(s), fewer than --store-fingers 3"},
        {quoted("frames") + " --store-fingers 1 --impostors-from nowhere", 2, "same-set, all-sets or impostor-sets"},
        {quoted("frames") + " --store-fingers 1 --impostors-from impostor-sets", 2, "needs --impostor-sets"},
        {quoted("frames") + " --store-fingers 2", 2, "store 1 has no impostor touches"},
        {quoted("frames") + " --impostors-from same-set", 2, "needs --store-fingers"},
        {quoted("frames") + " --store-fingers 1 --enrolled-fingers 101", 2, "does not go with --enrolled-fingers"},
        {quoted("frames") + " --store-fingers 1 --protocol pairs", 2, "needs the enrol-verify protocol"},
        {quoted("frames") + " --store-fingers 1 --impostor-sets other", 2, "impostor set other has no"},
        {quoted("frames") + " --protocol pairs --attempt-scores", 2, "--attempt-scores needs the enrol-verify"},
        {quoted("frames") + " --verify-updates maybe", 2, "on or off"},
        {quoted("frames") + " --aligned-search of", 2, "off or S,F[,M]"},
        {quoted("frames") + " --aligned-search 1,100", 2, "off or S,F[,M]"},
        {quoted("frames") + " --profile 1 --max-rotation 0", 2, "above 0 up to 180"},
        {quoted("frames") + " --profile 1 --max-rotation 30deg", 2, "above 0 up to 180"},
        {quoted("frames") + " --profile 1 --max-rotation 181", 2, "above 0 up to 180"},
        {quoted("frames") + " --max-rotation 30", 2, "needs --profile 1"},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool("eval --quiet " + c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.args << "\n" << run.out;
        // All cases share exit code 2, so only the message shows that the intended check stopped
        // the run and not an earlier one.
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.args << "\n" << run.out;
    }
    // The refused --plot path must not leave folders behind that were created on the way to it.
    EXPECT_FALSE(fs::exists(path("missing")));
}

}  // namespace

namespace {

TEST_F(EvalToolTest, DrawWritesPicturesOfTheExpectedSize) {
    KVR_REQUIRE_DATA();
    const std::string small = kvrtest::dataDir() + "/frames/88x88/fvc2000-db1_101_1_0.pgm";
    const std::string a = kvrtest::dataDir() + "/frames/160x160/fvc2002-db2_101_1_0.pgm";
    const std::string b = kvrtest::dataDir() + "/frames/160x160/fvc2002-db2_101_2_0.pgm";
    // The list case below draws from this store, so the test stops here if the enrolment fails.
    // Two impressions of one finger go in under number 4, the number that case asks for.
    ASSERT_EQ(runTool("enrol --store " + quoted("s.tpl") + " --finger 4 " + a + " " + b).exitCode, 0);
    // The expected heights leave 50 pixels below the enlarged picture: 616 + 50 = 666 for
    // features, and 4 * 160 + 50 = 690 for quality. The two frames of a match fit 3 times enlarged
    // side by side: 480 + 50 = 530 high, and 2 * 480 + 20 = 980 wide.
    struct Case {
        std::string args;
        int width, height;  // 0: at least 640 wide, height not fixed
    } cases[] = {
        {"features " + small, 640, 666},  // 88 pixels 7 times enlarged (616), a caption under it
        {"match " + a + " " + b, 980, 530},
        {"quality " + a, 640, 690},
        {"list --store " + quoted("s.tpl") + " --finger 4 --model vq40c", 0, 0},
    };
    for (const Case& c : cases) {
        // All cases write to the same file. Without the removal, a run that draws nothing would be
        // judged by the picture of the case before it. For the first case there is nothing to
        // remove, which is no error.
        fs::remove(path("out.png"));
        const ToolRun run = runTool(c.args + " --draw " + quoted("out.png"));
        EXPECT_EQ(run.exitCode, 0) << c.args << "\n" << run.out;
        // A missing or damaged picture gives 0, 0 and so fails both branches below.
        const auto [w, h] = pngSize(path("out.png"));
        if (c.width) {
            EXPECT_EQ(w, c.width) << c.args;
            EXPECT_EQ(h, c.height) << c.args;
        } else {
            EXPECT_GE(w, 640) << c.args;
            EXPECT_GT(h, 100) << c.args;
        }
    }
    // A path that cannot be written, two images where one is drawn, a list without its finger, and
    // an ending that is not a picture format here. Only a nonzero exit is required of these,
    // together with the reason.
    const std::pair<std::string, const char*> refused[] = {
        {"features " + small + " --draw " + quoted("missing/out.png"), "cannot write"},
        {"features " + small + " " + small + " --draw " + quoted("out.png"), "one image"},
        {"list --store " + quoted("s.tpl") + " --draw " + quoted("out.png"), "--finger N"},
        {"features " + small + " --draw " + quoted("out.jpg"), "--draw"},
    };
    for (const auto& [args, expected] : refused) {
        const ToolRun run = runTool(args);
        EXPECT_NE(run.exitCode, 0) << args;
        EXPECT_NE(run.out.find(expected), std::string::npos) << args << "\n" << run.out;
    }
}

// A folder of whole prints: refused with a pointer to --crop, evaluated
// through centre cuts, or through seeded random cuts named by their corners.
TEST_F(EvalToolTest, CropCutsFramesOutOfWholePrints) {
    KVR_REQUIRE_DATA();
    // 4 fingers x 5 impressions make 20 prints. The random cuts below turn them into 40, and each
    // is compared with all but the two from its own print: 40 * 38 = 1520 rows.
    fs::create_directories(dir_ / "prints");
    for (int finger = 101; finger <= 104; ++finger)
        for (int impression = 1; impression <= 5; ++impression) {
            const std::string name = std::to_string(finger) + "_" + std::to_string(impression) + ".png";
            fs::copy_file(kvrtest::dataDir() + "/prints/fvc2002-db2/" + name, dir_ / "prints" / name);
        }
    const ToolRun whole = runTool("eval --quiet " + quoted("prints"));
    EXPECT_EQ(whole.exitCode, 2) << whole.out;
    EXPECT_NE(whole.out.find("--crop centre"), std::string::npos) << whole.out;

    // One centre cut stands for each print, so the counts are those of a folder of ready frames: 3
    // impressions of 2 fingers make 6 touches.
    const ToolRun centre = runTool("eval --quiet --crop centre --enrol-impressions 3 " + quoted("prints"));
    EXPECT_EQ(centre.exitCode, 0) << centre.out;
    EXPECT_NE(centre.out.find("enrolled 2 of 4 fingers from 6 touches"), std::string::npos) << centre.out;

    // Two cuts per print, the same places whatever the threads; another
    // seed moves them.
    const auto cutNames = [&](const std::string& options) {
        // Runs the evaluation with the given options and returns its score rows as one string,
        // without the header and without the last column, since the measured time differs from run
        // to run.
        const ToolRun run = runTool("eval --quiet --protocol pairs --crop random:2 --model vq20c " + options +
                                    " --scores " + quoted("cuts.csv") + " " + quoted("prints"));
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and so cannot be
        // used in a lambda that returns a string.
        EXPECT_EQ(run.exitCode, 0) << run.out;
        std::ifstream in(path("cuts.csv"));
        std::string names, line;
        std::getline(in, line);
        while (std::getline(in, line)) names += line.substr(0, line.rfind(',')) + "\n";  // all but the time
        return names;
    };
    // Each call overwrites cuts.csv, but the rows have been read into a string by then.
    const std::string one = cutNames("-j 1"), two = cutNames("-j 3"), other = cutNames("-j 1 --seed 7");
    // Comparing the whole text covers the places of the cuts, the scores and the order of the
    // rows, so three threads must write the rows in the same order as one.
    EXPECT_EQ(one, two);
    EXPECT_NE(one, other);
    EXPECT_NE(one.find("101_1.png@"), std::string::npos) << one.substr(0, 300);
    // 40 cuts, two per print: each cut against the 8 cuts of the finger's
    // other impressions, and against the 30 cuts of the other fingers.
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 40 * (8 + 30));
}

// Sets whose same-numbered fingers match far more often than the others are
// named with the counts; unrelated sets, and sets declared alike, are not.
TEST_F(EvalToolTest, PairsNameSetsThatLookLikeTheSameFingers) {
    KVR_REQUIRE_DATA();
    // The path is quoted by hand because quoted() would put the test's temporary folder in front
    // of it.
    const std::string frames = "'" + kvrtest::dataDir() + "/frames' --quiet --protocol pairs --model vq20c --profile 1 "
                               "--impostors 8000 -j 2 ";
    // The finding is advice and not a refusal: the exit code stays 0, and the output offers the
    // --same-fingers option that declares the two sets alike.
    const ToolRun alike = runTool("eval " + frames + "--set fvc2000-db1 --set fvc2000-db2");
    EXPECT_EQ(alike.exitCode, 0) << alike.out;
    EXPECT_NE(alike.out.find("sets fvc2000-db1 and fvc2000-db2 look like the same fingers"), std::string::npos)
        << alike.out;
    EXPECT_NE(alike.out.find("--same-fingers fvc2000-db1,fvc2000-db2"), std::string::npos) << alike.out;
    EXPECT_NE(alike.out.find("fvc2000-db1 x fvc2000-db2"), std::string::npos) << alike.out;  // its own row of rates

    // The first pair of sets is unrelated. The second is the pair that was reported above, now
    // declared alike, so the same data must no longer raise the notice.
    for (const std::string& quiet : {std::string("--set fvc2000-db1 --set fvc2002-db2"),
                                     std::string("--set fvc2000-db1 --set fvc2000-db2 --same-fingers "
                                                 "fvc2000-db1,fvc2000-db2")}) {
        const ToolRun run = runTool("eval " + frames + quiet);
        EXPECT_EQ(run.exitCode, 0) << run.out;
        EXPECT_EQ(run.out.find("look like the same fingers"), std::string::npos) << quiet << "\n" << run.out;
        // A second wording about common finger numbers, which must be absent as well.
        EXPECT_EQ(run.out.find("share finger numbers"), std::string::npos) << quiet << "\n" << run.out;
    }
}

// Scores compressed by name, and rates of nothing given as n/a.
TEST_F(EvalToolTest, CompressedScoresAndRatesOfNothing) {
    KVR_REQUIRE_DATA();
    copyFrames(101, 104, 5);
    // No probe has a share from this list, so the rate over the matchable probes is 0 of 0.
    std::ofstream(path("coverage.txt")) << "999_1_0.pgm 0.5\n";  // lists none of the probes
    const ToolRun run = runTool("eval " + quoted("frames") + " --quiet --enrol-impressions 3 --enrolled-fingers 101,103 "
                                "--coverage " + quoted("coverage.txt") + " --scores " + quoted("s.csv.gz"));
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("on the enrolled area) n/a"), std::string::npos) << run.out;
    // The interval of 0 of 0 is 0 to 1, which would print as this text and look like a
    // measurement; n/a has to stand in its place.
    EXPECT_EQ(run.out.find("[0.00%, 100.00%]"), std::string::npos) << run.out;
    // Unpacking with gzip itself shows that the .gz ending produced a real gzip stream and not
    // plain text under that name.
    const ToolRun plain = kvrtest::runCommand("gzip -dc " + quoted("s.csv.gz"));
    EXPECT_EQ(plain.exitCode, 0);
    // rfind with position 0 tests whether the text starts with the header. It has nine columns
    // here, as --attempt-scores is not given.
    EXPECT_EQ(plain.out.rfind("protocol,configuration,set,probe,reference,kind,decision,score,micros\n", 0), 0u);
    // The 8 probes are 4 genuine and 4 impostor ones, so 15 lines in all.
    EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 1 + 6 + 8) << plain.out;  // enrolments, probes
}

// Profile 1 at 160x160 verifies with the model's aligned shortcut unless
// --aligned-search says otherwise: the default scores every attempt as the
// shortcut's own setting does, and "off" gives the exact search, whose
// scores the shortcut either keeps or drops to nothing.
TEST_F(EvalToolTest, AlignedSearchDefaultsToTheModelsShortcutAndOffIsExact) {
    KVR_REQUIRE_DATA();
    copyFrames(101, 106, 5);
    // The attempt rows' (kind, score) in file order.
    const auto scoresOf = [&](const std::string& option, const std::string& file) {
        // The three runs differ only in the option passed in and the file name, so a difference in
        // the scores comes from --aligned-search.
        const ToolRun run = runTool("eval " + quoted("frames") + " --quiet --profile 1 --security-level 1 "
                                    "--store-fingers 3 --verify-updates off --attempt-scores --scores " +
                                    quoted(file) + option);
        EXPECT_EQ(run.exitCode, 0) << option << "\n" << run.out;
        std::vector<std::pair<std::string, double>> out;
        std::ifstream rows(path(file));
        std::string line;
        std::getline(rows, line);
        while (std::getline(rows, line)) {
            std::vector<std::string> cells;
            size_t from = 0;
            // Splits at every comma and keeps empty cells, also the one after a final comma. Later
            // columns would otherwise move: "a,,b" gives three cells, the middle one empty.
            for (size_t comma; (comma = line.find(',', from)) != std::string::npos; from = comma + 1)
                cells.push_back(line.substr(from, comma - from));
            cells.push_back(line.substr(from));
            // Cell 5 is the kind and cell 7 the score. Enrolment rows hold no attempt and are left
            // out.
            if (cells.size() < 8 || cells[5] == "enrol") continue;
            // An empty score counts as 0, so that an attempt without one can still be compared
            // with the exact search's score.
            out.emplace_back(cells[5], cells[7].empty() ? 0.0 : std::stod(cells[7]));
        }
        return out;
    };
    const auto standard = scoresOf("", "default.csv");
    const auto own = scoresOf(" --aligned-search 3,100,4", "own.csv");
    const auto exact = scoresOf(" --aligned-search off", "exact.csv");
    ASSERT_FALSE(standard.empty());
    // Exact equality, kinds and order included: the default has to act as the spelled-out setting
    // does, not merely come close.
    EXPECT_EQ(standard, own);
    // The loop below pairs the two lists by index, so their lengths must agree first; the check of
    // the kinds then guards against rows that are shifted.
    ASSERT_EQ(standard.size(), exact.size());
    int dropped = 0, genuineKept = 0;
    for (size_t i = 0; i < exact.size(); ++i) {
        ASSERT_EQ(standard[i].first, exact[i].first) << "attempt " << i;
        // An attempt's score is its best comparison's: the shortcut keeps
        // the exact one or ends comparisons, so it never rises.
        EXPECT_LE(standard[i].second, exact[i].second) << "attempt " << i;
        dropped += standard[i].second < exact[i].second;
        // A score of 0 in both runs is no proof that the shortcut kept anything, hence the last
        // condition.
        genuineKept += exact[i].first == "genuine" && standard[i].second == exact[i].second && exact[i].second > 0;
    }
    // The two counters close the trivial ways to pass: a default equal to the exact search would
    // drop nothing, and a shortcut that ends every comparison would keep no genuine score.
    EXPECT_GT(dropped, 0) << "the default took the exact search";
    EXPECT_GT(genuineKept, 0);
}

}  // namespace
