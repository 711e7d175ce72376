// The result digest of a large set is written one group of fingers at a time
// (fcj2020, one person each), and the pieces are run side by side and joined
// by a script: the groups of a grouped scope, alone or all together, must be
// the digests of those fingers on their own, in order, byte for byte.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "common/ResultDigest.h"
#include "common/TestData.h"

namespace {

kvrtest::DigestScope smallScope(std::vector<int> fingers) {
    kvrtest::DigestScope s;
    s.models = {"88x88"};
    s.sets = {"fvc2002-db2"};
    s.enrolFingers = std::move(fingers);
    s.pairsOfAllFrames = false;
    return s;
}

std::string digestOf(const kvrtest::DigestScope& scope) {
    std::stringstream out;
    kvrtest::writeDigest(scope, out);
    return out.str();
}

TEST(DigestGroups, GroupsJoinToTheDigestsOfTheirFingers) {
    KVR_REQUIRE_DATA();
    const std::string first = digestOf(smallScope({101, 102}));
    const std::string second = digestOf(smallScope({103}));
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());

    kvrtest::DigestScope grouped = smallScope({101, 102, 103});
    grouped.fingersPerGroup = 2;  // the last group is short
    ASSERT_EQ(kvrtest::groupCount(grouped), 2);
    EXPECT_EQ(digestOf(grouped), first + second);
    grouped.onlyGroup = 2;
    EXPECT_EQ(digestOf(grouped), second);
}

}  // namespace
