// Reading evaluation datasets: manifests and plain image folders, and the
// refusals that name what is wrong.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "EvalDataset.h"

namespace {

namespace fs = std::filesystem;

// Each test here works in a temporary folder of its own: it writes small files under the names a
// dataset would use, has kvreval::readDataset read the folder, and checks the frames, warnings or
// error text that come back. The image files hold just a letter, so what is tested is how
// manifests, names and folders are understood, never pixels. A read that should succeed prints its
// error when it fails, and a refusal is recognised by a fragment of its message. The model name
// lookup at the end needs no folder.
class EvalDatasetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep tests that run at the same time out of
        // each other's folders.
        dir_ = fs::temp_directory_path() / ("kvr-dataset-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const std::string& name, const std::string& text) const {
        // Making the parent first lets a name such as "88x88/a.pgm" work at once, even after dir_
        // itself has been removed.
        fs::create_directories((dir_ / name).parent_path());
        std::ofstream(dir_ / name) << text;
    }
    bool read(kvreval::Dataset& data, std::string& error, const kvreval::DatasetFilter& filter = {}) const {
        return kvreval::readDataset(dir_.string(), filter, data, error);
    }
    fs::path dir_;
};

TEST_F(EvalDatasetTest, ManifestRowsWithFilesInModelFolders) {
    // Two rows share the file name a_1_1_0.pgm, so the model column has to pick the folder in
    // which each file is looked up.
    write("manifest.csv", "model,file,db,finger,impression,k,x,y\n"
                          "88x88,a_1_1_0.pgm,setA,1,1,0,5,5\n"
                          "160x160,a_1_1_0.pgm,setA,1,1,0,5,5\n"
                          "88x88,b_2_3_1.pgm,setB,2,3,1,5,5\n");
    write("88x88/a_1_1_0.pgm", "x");
    write("88x88/b_2_3_1.pgm", "x");
    write("160x160/a_1_1_0.pgm", "x");
    kvreval::Dataset data;
    std::string error;
    ASSERT_TRUE(read(data, error)) << error;
    ASSERT_EQ(data.frames.size(), 3u);
    // Frames keep the order of the rows: the second row says 160x160, which is read as vq40c.
    EXPECT_EQ(data.frames[1].model, "vq40c");
    EXPECT_EQ(data.frames[2].set, "setB");
    EXPECT_EQ(data.frames[2].impression, 3);
    EXPECT_EQ(data.frames[2].k, 1);

    // The model leaves the two 88x88 rows and the set leaves the second of them, finger 2. Reading
    // into the same data again also shows that the earlier three frames are replaced, not added
    // to.
    kvreval::DatasetFilter filter;
    filter.model = "vq20c";
    filter.sets = {"setB"};
    ASSERT_TRUE(read(data, error, filter)) << error;
    ASSERT_EQ(data.frames.size(), 1u);
    EXPECT_EQ(data.frames[0].finger, 2);
}

TEST_F(EvalDatasetTest, BadManifestsNameTheFault) {
    struct Case {
        const char* manifest;
        bool createFile;
        const char* expected;
    } cases[] = {
        {"model,file,finger,impression\n88x88,a.pgm,1,1\n", true, "lacks the column(s) db, k"},
        {"model,file,db,finger,impression,k\n88x88,gone.pgm,s,1,1,0\n", false, "gone.pgm is neither in"},
        {"model,file,db,finger,impression,k\n88x88,a.pgm,s,one,1,0\n", true, "line 2"},
        {"model,file,db,finger,impression,k\n77x77,a.pgm,s,1,1,0\n", true, "line 2"},
        {"model,file,db,finger,impression,k\n", true, "no frames"},
    };
    for (const Case& c : cases) {
        // Clears the files of the case before, so that none of them can affect this one; write
        // makes the folder again.
        fs::remove_all(dir_);
        write("manifest.csv", c.manifest);
        if (c.createFile) write("88x88/a.pgm", "x");
        kvreval::Dataset data;
        std::string error;
        EXPECT_FALSE(read(data, error)) << c.manifest;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

TEST_F(EvalDatasetTest, ImageFolderNamesGiveFingerTouchAndK) {
    write("101_2.png", "x");
    write("7_3_1.pgm", "x");
    write("notes.txt", "x");
    write("101-2.png", "x");
    write("1_2_3_4.png", "x");
    write("1_.png", "x");
    write("1_2.txt", "x");
    kvreval::Dataset data;
    std::string error;
    ASSERT_TRUE(read(data, error)) << error;
    ASSERT_EQ(data.frames.size(), 2u);
    // Names sort as text, so "101_2" comes before "7_3_1" although 7 is the smaller number.
    EXPECT_EQ(data.frames[0].finger, 101);  // name order
    EXPECT_EQ(data.frames[0].impression, 2);
    // A name with two numbers has no k, which then counts as 0; 7_3_1 gives k = 1.
    EXPECT_EQ(data.frames[0].k, 0);
    EXPECT_EQ(data.frames[1].finger, 7);
    EXPECT_EQ(data.frames[1].k, 1);
    // Without a manifest there is no db column, so the folder's own name serves as the set.
    EXPECT_EQ(data.frames[0].set, dir_.filename().string());
    ASSERT_EQ(data.warnings.size(), 1u);
    // Seven files less the two frames leaves five: the two .txt files, the hyphen, the fourth
    // number and the empty touch.
    EXPECT_NE(data.warnings[0].find("ignored 5 file(s)"), std::string::npos) << data.warnings[0];
}

TEST_F(EvalDatasetTest, FolderWithoutImagesIsRefused) {
    write("readme.txt", "no images here");
    kvreval::Dataset data;
    std::string error;
    EXPECT_FALSE(read(data, error));
    EXPECT_NE(error.find("no images named FINGER_TOUCH"), std::string::npos) << error;
    EXPECT_FALSE(kvreval::readDataset((dir_ / "missing").string(), {}, data, error));
    EXPECT_NE(error.find("is not a folder"), std::string::npos) << error;
}

TEST(EvalDataset, ModelNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"vq20c", "vq20c"}, {"VQ60C", "vq60c"}, {"160x160", "vq40c"}, {"96x176", "vq60c"}, {"176x96", ""}, {"x", ""}};
    for (const auto& [text, model] : cases) EXPECT_EQ(kvreval::modelName(text), model) << text;
}

}  // namespace
