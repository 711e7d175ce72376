// Directory creation and file copies behind file stores and their backups.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

#include "TemplateFixtures.h"
#include "template/StoreFiles.h"

using namespace kvr;
using namespace kvrtest;

namespace {
// stat follows links, so a link to a directory counts as one, and a path that is missing or can't
// be examined gives false.
bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

TEST(StoreFiles, MakePathAndMakeDirectory) {
    TempDir dir;
    const std::string base = dir.path().string();
    EXPECT_EQ(makePath(base + "/a/b/c", 0755), 0);
    EXPECT_TRUE(isDirectory(base + "/a/b/c"));
    EXPECT_EQ(makePath(base + "/a/b/c", 0755), 0) << "existing directories are fine";
    EXPECT_EQ(makePath(base + "//x//y/", 0755), 0) << "doubled and trailing slashes";
    EXPECT_TRUE(isDirectory(base + "/x/y"));
    // An empty path has no part to make, so it counts as success.
    EXPECT_EQ(makePath("", 0755), 0);

    writeFile(base + "/file", {1});
    // Cleared first so that the ENOTDIR checked below can't be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(makeDirectory(base + "/file", 0755), KVR_ERR_WRITE);
    EXPECT_EQ(errno, ENOTDIR);
    // Here the regular file stands where a parent directory is needed, so the failure comes from
    // the middle of the path.
    EXPECT_EQ(makePath(base + "/file/sub", 0755), KVR_ERR_WRITE);

    // A drive designator is never made itself; the parts after it are.
    EXPECT_EQ(makePath(base + "/D:/p/q", 0755), KVR_ERR_WRITE);
    EXPECT_FALSE(exists(base + "/D:"));
    // With the designator folder made by hand, the same shape of path that failed under D:
    // succeeds.
    ASSERT_EQ(::mkdir((base + "/E:").c_str(), 0755), 0);
    EXPECT_EQ(makePath(base + "/E:/p/q", 0755), 0);
    EXPECT_TRUE(isDirectory(base + "/E:/p/q"));
}

TEST(StoreFiles, CopyFile) {
    TempDir dir;
    std::vector<uint8_t> content(10000);  // more than one copy chunk
    // The values repeat only every 256 bytes (byte 9 holds 279 - 256 = 23), so bytes shifted by
    // any other distance fail the comparison.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 31);
    const std::string source = dir.file("source");
    writeFile(source, content);

    // Truncating the destination before reading would empty the source here, hence the content
    // check after a result of 0.
    EXPECT_EQ(copyFile(source, source), 0);
    EXPECT_EQ(readFile(source), content);

    // Neither n1 nor n2 exists yet, so the copy has to make both parents itself.
    const std::string nested = dir.file("n1/n2/copy");
    EXPECT_EQ(copyFile(source, nested), 0);
    EXPECT_EQ(readFile(nested), content);
    EXPECT_EQ(fileMode(nested), 0600u);

    // Replacing a longer file leaves no stale tail.
    const std::string longer = dir.file("longer");
    writeFile(longer, std::vector<uint8_t>(20000, 9));
    EXPECT_EQ(copyFile(source, longer), 0);
    EXPECT_EQ(readFile(longer), content);

    EXPECT_EQ(copyFile(dir.file("missing"), longer), KVR_ERR_NO_TEMPLATE);
    EXPECT_EQ(readFile(longer), content) << "a failed copy keeps the destination";
    // A regular file as parent makes the destination impossible while the source is readable,
    // which separates this error from the missing source above.
    writeFile(dir.file("blocker"), {1});
    EXPECT_EQ(copyFile(source, dir.file("blocker/copy")), KVR_ERR_WRITE);

    // The same file under another name is copied safely onto itself.
    EXPECT_EQ(copyFile(source, dir.path().string() + "/./source"), 0);
    EXPECT_EQ(readFile(source), content);
}

TEST(StoreFiles, ReplacementFileIsRemovedUnlessCommitted) {
    TempDir dir;
    const std::string target = dir.file("t");
    writeFile(target, {1, 2});
    // Declared outside the block because the path is checked after the ReplacementFile is
    // destroyed.
    std::string temporary;
    {
        ReplacementFile file(target);
        ASSERT_EQ(file.create(), 0);
        temporary = file.temporaryPath();
        EXPECT_TRUE(exists(temporary));
        EXPECT_EQ(fileMode(temporary), 0600u);
    }
    EXPECT_FALSE(exists(temporary));
    EXPECT_EQ(readFile(target), (std::vector<uint8_t>{1, 2}));

    ReplacementFile file(target);
    ASSERT_EQ(file.create(), 0);
    const uint8_t bytes[] = {7, 8, 9};
    // ::write keeps no buffer in the process, so nothing needs flushing before the commit.
    ASSERT_EQ(::write(file.descriptor(), bytes, 3), 3);
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(readFile(target), (std::vector<uint8_t>{7, 8, 9}));
    EXPECT_EQ(fileMode(target), 0600u);
}
