// Geometric consistency: the affine fit, the quadrilateral test, local
// neighbours and group growth, built from small lists of pairs.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <algorithm>
#include <random>
#include <set>

#include "MatchingFixtures.h"
#include "matching/GeometricConsistency.h"

using namespace kvr;
using kvrtest::at;

namespace {

struct PairLists {
    FeatureSet templateSide, probeSide;
    void add(int px, int py, int tx, int ty) {
        probeSide.push_back(at(px, py));
        templateSide.push_back(at(tx, ty));
    }
    size_t size() const { return probeSide.size(); }
};

// Pairs on a cols x rows grid of the given spacing, template = probe mapped
// through the function.
PairLists grid(int cols, int rows, int spacing, const std::function<std::pair<int, int>(int, int)>& map) {
    PairLists lists;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const auto [tx, ty] = map(c * spacing, r * spacing);
            lists.add(c * spacing, r * spacing, tx, ty);
        }
    return lists;
}

struct Grouping {
    int32_t total = 0;
    FeatureSet rest;
    std::vector<PairedKeypoints> groups;
};

Grouping group(const UBCMatcher& m, PairLists& lists) {
    Grouping g;
    g.total = findConsistentGroups(m, lists.templateSide, lists.probeSide, g.rest, g.groups);
    return g;
}

}  // namespace

TEST(AffineTransform, ExactThroughThreeCorrespondencesAndFailsWhenSingular) {
    // Probe (s) to template (t): t = (2 sx - sy + 5, sx + 3 sy - 7).
    PairLists lists;
    const int src[3][2] = {{0, 0}, {10, 0}, {0, 10}};
    for (const auto& s : src) lists.add(s[0], s[1], 2 * s[0] - s[1] + 5, s[0] + 3 * s[1] - 7);
    SimpleAffineTransformation terms;
    ASSERT_TRUE(terms.prepare(lists.templateSide, lists.probeSide));
    AffineTransform t;
    ASSERT_TRUE(terms.fitTriangle(0, 1, 2, t));
    EXPECT_NEAR(t.m00, 2, 1e-12);
    EXPECT_NEAR(t.m01, -1, 1e-12);
    EXPECT_NEAR(t.ox, 5, 1e-12);
    EXPECT_NEAR(t.m10, 1, 1e-12);
    EXPECT_NEAR(t.m11, 3, 1e-12);
    EXPECT_NEAR(t.oy, -7, 1e-12);
    EXPECT_NEAR(t.mapX(7, 4), 15, 1e-9);
    EXPECT_NEAR(t.mapY(7, 4), 12, 1e-9);

    // Three collinear probe keypoints: singular, and the transform is left
    // as it was.
    PairLists line;
    for (int i = 0; i < 3; ++i) line.add(10 * i, 5 * i, i, i);
    ASSERT_TRUE(terms.prepare(line.templateSide, line.probeSide));
    AffineTransform unchanged;
    EXPECT_FALSE(terms.fitTriangle(0, 1, 2, unchanged));
    EXPECT_EQ(unchanged.m00, 1);
    EXPECT_EQ(unchanged.m01, 0);
    EXPECT_EQ(unchanged.ox, 0);

    PairLists two;
    two.add(0, 0, 0, 0);
    two.add(1, 1, 1, 1);
    EXPECT_FALSE(terms.prepare(two.templateSide, two.probeSide));
}

TEST(Quadrilateral, ReprojectionSignAndSingularCases) {
    // A square in the probe, shifted by (5, 3) into the template, with the
    // fourth template corner moved by (dx, dy): for a parallelogram every
    // leave-one-out residual has the size of that move.
    struct Case {
        int dx, dy, tolerance;
        bool pass;
    } cases[] = {
        {0, 0, 7, true},   {6, 0, 7, true},  {6, 0, 6, false}, {-6, 0, 7, true},
        {7, 0, 7, false},  // x is tested strictly
        {0, 7, 7, true},   // the distance test admits equality
        {0, 8, 7, false},  {5, 5, 7, false},  // 7.07
        {4, 5, 7, true},                      // 6.40
        {4, 5, 6, false},
    };
    for (const Case& c : cases) {
        // Corners at multiples of 16 keep the fitted residuals exact.
        PairLists q;
        q.add(16, 16, 21, 19);
        q.add(48, 16, 53, 19);
        q.add(48, 48, 53, 51);
        q.add(16, 48, 21 + c.dx, 51 + c.dy);
        SimpleAffineTransformation terms;
        ASSERT_TRUE(terms.prepare(q.templateSide, q.probeSide));
        UBCMatcher m;
        m.reprojTolerance = c.tolerance;
        for (const auto& order : {std::array<int32_t, 4>{0, 1, 2, 3}, std::array<int32_t, 4>{3, 1, 0, 2}}) {
            TriangleCache cache;
            EXPECT_EQ(quadrilateralConsistent(m, q.templateSide, q.probeSide, terms, order.data(), cache), c.pass)
                << c.dx << "," << c.dy << " tol " << c.tolerance;
        }
    }

    UBCMatcher m;
    auto verdict = [&](const PairLists& q) {
        SimpleAffineTransformation terms;
        EXPECT_TRUE(terms.prepare(q.templateSide, q.probeSide));
        TriangleCache cache;
        const int32_t corners[4] = {0, 1, 2, 3};
        return quadrilateralConsistent(m, q.templateSide, q.probeSide, terms, corners, cache);
    };
    const int square[4][2] = {{10, 10}, {40, 10}, {40, 40}, {10, 40}};
    PairLists mirrored, turned, collinear;
    for (const auto& s : square) {
        mirrored.add(s[0], s[1], 100 - s[0], s[1]);      // m00 < 0, m11 > 0
        turned.add(s[0], s[1], 100 - s[0], 100 - s[1]);  // a half turn
    }
    EXPECT_FALSE(verdict(mirrored));
    EXPECT_TRUE(verdict(turned));
    // Three probe keypoints on one line: every transform through them fails.
    collinear.add(10, 10, 10, 10);
    collinear.add(20, 10, 20, 10);
    collinear.add(30, 10, 30, 10);
    collinear.add(20, 30, 20, 30);
    EXPECT_FALSE(verdict(collinear));
}

TEST(FindConsistentGroups, FewerThanThreePairsLeaveEverythingAlone) {
    UBCMatcher m;
    PairLists lists;
    lists.add(0, 0, 0, 0);
    lists.add(10, 0, 10, 0);
    FeatureSet rest{at(1, 1)};
    std::vector<PairedKeypoints> groups;
    EXPECT_EQ(findConsistentGroups(m, lists.templateSide, lists.probeSide, rest, groups), 0);
    EXPECT_EQ(lists.size(), 2u);
    EXPECT_EQ(rest.size(), 1u);
    EXPECT_TRUE(groups.empty());
}

TEST(FindConsistentGroups, DistanceRatioFilter) {
    // The same grid under a similarity transform: a scale of 1.2 keeps the
    // neighbours (|ln 1.2| < ln 1.25), 1.3 drops all but the nearest.
    struct Case {
        int scaleTenths;
        int32_t total;
    } cases[] = {{10, 16}, {12, 16}, {7, 0}, {13, 0}};
    for (const Case& c : cases) {
        PairLists lists = grid(4, 4, 10, [&](int x, int y) {
            return std::make_pair(x * c.scaleTenths / 10 + 7, y * c.scaleTenths / 10 + 5);
        });
        const Grouping g = group(UBCMatcher{}, lists);
        EXPECT_EQ(g.total, c.total) << c.scaleTenths;
        EXPECT_EQ(lists.size(), static_cast<size_t>(c.total));
        EXPECT_EQ(g.rest.size(), 16u - static_cast<size_t>(c.total));
    }
}

TEST(FindConsistentGroups, MinimumGroupSize) {
    // Five consistent pairs make one group of five; four cannot vote each
    // other in at all (a single quadrilateral gives one vote each).
    const int five[5][2] = {{0, 0}, {20, 0}, {0, 20}, {20, 20}, {10, 30}};
    struct Case {
        int pairs, minGroupSize;
        int32_t total;
    } cases[] = {{5, 5, 5}, {5, 6, 0}, {4, 5, 0}, {4, 4, 0}};
    for (const Case& c : cases) {
        PairLists lists;
        for (int i = 0; i < c.pairs; ++i) lists.add(five[i][0], five[i][1], five[i][0] + 3, five[i][1] - 2);
        UBCMatcher m;
        m.minGroupSize = c.minGroupSize;
        const PairLists before = lists;
        const Grouping g = group(m, lists);
        ASSERT_EQ(g.total, c.total) << c.pairs << " " << c.minGroupSize;
        if (c.total == 0) {
            // Rejected pairs leave the lists; their probe keypoints go to the
            // rest, last pair first.
            EXPECT_EQ(lists.size(), 0u);
            ASSERT_EQ(g.rest.size(), static_cast<size_t>(c.pairs));
            for (int i = 0; i < c.pairs; ++i) EXPECT_TRUE(samePosition(g.rest[i], before.probeSide[c.pairs - 1 - i]));
            EXPECT_TRUE(g.groups.empty());
        } else {
            ASSERT_EQ(g.groups.size(), 1u);
            EXPECT_EQ(g.groups[0].templateSide.size(), 5u);
            EXPECT_TRUE(g.rest.empty());
        }
    }
}

TEST(FindConsistentGroups, OutliersGoToTheRestInDescendingOrder) {
    // A rotated grid (rounded to whole pixels) with three wrong pairs mixed
    // in at indices 2, 7 and 13.
    const double a = 20.0 * M_PI / 180.0;
    PairLists good = grid(4, 3, 12, [&](int x, int y) {
        return std::make_pair(static_cast<int>(std::lround(x * std::cos(a) - y * std::sin(a) + 40)),
                              static_cast<int>(std::lround(x * std::sin(a) + y * std::cos(a) + 10)));
    });
    PairLists lists;
    const int wrong[3][4] = {{5, 7, 90, 2}, {30, 20, 3, 70}, {17, 3, 60, 60}};
    size_t g = 0, w = 0;
    for (int i = 0; i < 15; ++i) {
        if (i == 2 || i == 7 || i == 13) {
            lists.add(wrong[w][0], wrong[w][1], wrong[w][2], wrong[w][3]);
            ++w;
        } else {
            lists.probeSide.push_back(good.probeSide[g]);
            lists.templateSide.push_back(good.templateSide[g]);
            ++g;
        }
    }
    const Grouping result = group(UBCMatcher{}, lists);
    EXPECT_EQ(result.total, 12);
    ASSERT_EQ(result.groups.size(), 1u);
    // The kept pairs in their former order.
    ASSERT_EQ(lists.size(), 12u);
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_TRUE(samePosition(lists.probeSide[i], good.probeSide[i]));
        EXPECT_TRUE(samePosition(lists.templateSide[i], good.templateSide[i]));
        EXPECT_TRUE(samePosition(result.groups[0].probeSide[i], good.probeSide[i]));
    }
    ASSERT_EQ(result.rest.size(), 3u);
    EXPECT_EQ(result.rest[0].x, 17);
    EXPECT_EQ(result.rest[1].x, 30);
    EXPECT_EQ(result.rest[2].x, 5);
}

TEST(FindConsistentGroups, DegenerateListsGiveNothing) {
    UBCMatcher m;
    PairLists collinear, samePlace, mirrored;
    for (int i = 0; i < 30; ++i) {
        collinear.add(3 * i, 2 * i, 3 * i + 1, 2 * i);
        samePlace.add(50, 50, 60, 60);
        mirrored.add((i % 6) * 10, (i / 6) * 10, 200 - (i % 6) * 10, (i / 6) * 10);
    }
    for (PairLists* lists : {&collinear, &samePlace, &mirrored}) {
        const Grouping g = group(m, *lists);
        EXPECT_EQ(g.total, 0);
        EXPECT_EQ(g.rest.size(), 30u);
    }
}

TEST(FindConsistentGroups, LargeInputsDoNotExhaustTheStack) {
    // 2000 consistent pairs grow one group through a long chain of members.
    PairLists lists = grid(50, 40, 9, [](int x, int y) { return std::make_pair(x + 11, y - 4); });
    const Grouping g = group(UBCMatcher{}, lists);
    EXPECT_EQ(g.total, 2000);
    EXPECT_EQ(g.groups.size(), 1u);
    EXPECT_TRUE(g.rest.empty());
}

namespace {

bool has(const std::vector<int32_t>& v, int32_t x) { return std::binary_search(v.begin(), v.end(), x); }

// The recursive definition of group growth, for comparison.
void growRecursive(const std::vector<LocalMatchInfo>& infos, int32_t index, std::set<int32_t>& visited,
                   std::set<int32_t>& group, std::vector<int32_t>& order) {
    if (!visited.insert(index).second) return;
    order.push_back(index);
    const auto& n = infos[index].neighbours;
    std::set<int32_t> mutual;
    for (int32_t u : n)
        if (has(infos[u].neighbours, index)) mutual.insert(u);
    if (mutual.size() < 3) return;
    std::set<int32_t> g;
    for (int32_t u : mutual) {
        if (g.count(u)) continue;
        for (int32_t w : infos[u].neighbours)
            if (mutual.count(w) && has(infos[w].neighbours, u)) {
                g.insert(u);
                g.insert(w);
                break;
            }
    }
    if (g.empty()) return;
    group.insert(g.begin(), g.end());
    for (int32_t member : g) growRecursive(infos, member, visited, group, order);
}

}  // namespace

TEST(GrowGroup, SameGroupsAsTheRecursiveDefinition) {
    std::mt19937 rng(3);
    for (int round = 0; round < 200; ++round) {
        const int n = 5 + round % 60;
        std::uniform_int_distribution<int> pick(0, n - 1);
        std::bernoulli_distribution link(0.5);
        std::vector<LocalMatchInfo> infos;
        for (int i = 0; i < n; ++i) {
            infos.emplace_back(i);
            // Neighbours near i, so groups form chains.
            std::set<int32_t> chosen;
            for (int d = -4; d <= 4; ++d)
                if (d != 0 && i + d >= 0 && i + d < n && link(rng)) chosen.insert(i + d);
            if (link(rng)) chosen.insert(pick(rng));
            infos[i].neighbours.assign(chosen.begin(), chosen.end());
        }
        // Visiting order matters through the shared visited set; it is seen
        // in which members the visited set holds after the run.
        for (int seed = 0; seed < n; seed += 7) {
            std::set<int32_t> visitedA, groupA{seed}, visitedB, groupB{seed};
            std::vector<int32_t> order;
            growRecursive(infos, seed, visitedB, groupB, order);
            growGroup(UBCMatcher{}, infos, seed, visitedA, groupA);
            ASSERT_EQ(groupA, groupB) << round << " " << seed;
            ASSERT_EQ(visitedA, visitedB) << round << " " << seed;
        }
    }
}
