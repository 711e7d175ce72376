// Every profile-0 result on a subset of the real frames (keypoint records,
// pair matching, enrolment coverage and stored content, verdicts with and
// without template updates) equals the digest committed beside this test,
// which was written by the code before the speed work. A faster kernel or a
// cache that changes any result shows here as the first differing line.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "common/ResultDigest.h"
#include "common/TestData.h"

namespace {

TEST(ResultEquality, SubsetOfRealFramesMatchesCommittedDigest) {
    KVR_REQUIRE_DATA();
    std::ifstream file(std::string(KVR_SOURCE_DIR) + "/tests/equality/subset_digest.txt");
    ASSERT_TRUE(file) << "committed digest missing";
    std::stringstream produced;
    kvrtest::writeDigest(kvrtest::ciScope(), produced);
    std::string want, got;
    int line = 0;
    while (true) {
        const bool moreWant = static_cast<bool>(std::getline(file, want));
        const bool moreGot = static_cast<bool>(std::getline(produced, got));
        ++line;
        if (!moreWant && !moreGot) break;
        ASSERT_EQ(moreWant, moreGot) << "digest lengths differ at line " << line;
        ASSERT_EQ(want, got) << "first difference at line " << line;
    }
    EXPECT_GT(line, 100);
}

}  // namespace
