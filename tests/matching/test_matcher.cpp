// Descriptor matching: the ratio test, the competition of template keypoints
// for one probe keypoint, and the fast distance kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "MatchingFixtures.h"
#include "matching/IPMatcher.h"

using namespace kvr;
using kvrtest::at;

namespace {

// Probe j is V times unit vector 10 + j. A template with component t toward
// probe j and squared length L has distance L + V^2 - 2 V t to it, so a
// template's distances are chosen through its components and its length.
constexpr int kV = 100;

KeypointRecord probeUnit(int j) {
    KeypointRecord r = at(j, j);
    r.descriptor[10 + j] = kV;
    return r;
}

// `total` is the distance to every probe it has no component toward.
KeypointRecord templateToward(int slot, const std::map<int, int>& towards, int64_t total) {
    KeypointRecord r = at(100 + slot, 100);
    int64_t length = total - kV * kV;
    for (const auto& [j, t] : towards) {
        r.descriptor[10 + j] = static_cast<uint8_t>(t);
        length -= static_cast<int64_t>(t) * t;
    }
    EXPECT_TRUE(kvrtest::writeSquaredLength(r, 40 + 12 * slot, 12, length));
    return r;
}

FeatureSet probes(int n) {
    FeatureSet p;
    for (int j = 0; j < n; ++j) p.push_back(probeUnit(j));
    return p;
}

// Ratio best / second best of a template toward probe 0 with component t,
// total 20000: (20000 - 200 t) / 20000.
KeypointRecord withRatioTowardZero(int slot, int t) { return templateToward(slot, {{0, t}}, 20000); }
KeypointRecord filler(int slot) { return templateToward(slot, {}, 20000); }

struct Pairs {
    FeatureSet templ, probe;
    int32_t n = 0;
};

Pairs run(const UBCMatcher& m, const FeatureSet& t, const FeatureSet& p) {
    Pairs out;
    out.n = m.match(t, p, out.templ, out.probe);
    return out;
}

}  // namespace

TEST(UBCMatcher, CopiesTheContextParameters) {
    std::unique_ptr<SensorContext> context(createContext("vq40c"));
    ASSERT_TRUE(context);
    context->mergeRadius = 9;
    context->neighbourhoodSize = 11;
    applySecurityLevel(*context, 1);
    const auto m = createMatcher(*context);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mergeRadiusSq, 81);
    EXPECT_EQ(m->neighbourhoodSize, 11);
    EXPECT_EQ(m->minGroupSize, 5);
    EXPECT_EQ(m->acceptScore, 0.6f);
    EXPECT_EQ(m->mergeScore, 0.6f);
    EXPECT_EQ(m->maxSampleKeypoints, 2000);
    EXPECT_EQ(m->reprojTolerance, 6);
    EXPECT_EQ(m->maxLogScaleDiff, 0.22314355131420976);
    EXPECT_EQ(m->ratioThreshold, 0.75f);
    // Later context changes do not reach the matcher.
    applySecurityLevel(*context, 0);
    EXPECT_EQ(m->reprojTolerance, 6);
}

TEST(UBCMatcher, FewerThanFourKeypointsPairNothing) {
    UBCMatcher m;
    FeatureSet t{withRatioTowardZero(0, 80), filler(1), filler(2), filler(3)};
    const FeatureSet p = probes(4);
    EXPECT_EQ(run(m, t, p).n, 1);
    FeatureSet t3(t.begin(), t.begin() + 3), p3(p.begin(), p.begin() + 3);
    EXPECT_EQ(run(m, t3, p).n, 0);
    EXPECT_EQ(run(m, t, p3).n, 0);
    EXPECT_EQ(run(m, FeatureSet{}, p).n, 0);
    EXPECT_EQ(run(m, t, FeatureSet{}).n, 0);
}

TEST(UBCMatcher, RatioTest) {
    UBCMatcher m;
    const FeatureSet p = probes(4);
    struct Case {
        int component;  // toward probe 0
        bool paired;
    } cases[] = {
        {25, false},  // ratio 0.75 exactly: the threshold must exceed it
        {26, true},   // 0.74
        {70, true},   // 0.30
        {100, true},  // 0.00: an exact copy of probe 0
    };
    for (const Case& c : cases) {
        const FeatureSet t{withRatioTowardZero(0, c.component), filler(1), filler(2), filler(3)};
        const Pairs r = run(m, t, p);
        ASSERT_EQ(r.n, c.paired ? 1 : 0) << c.component;
        if (c.paired) {
            EXPECT_TRUE(samePosition(r.templ[0], t[0]));
            EXPECT_TRUE(samePosition(r.probe[0], p[0]));
        }
    }
}

TEST(UBCMatcher, EqualBestAndSecondGiveNoCandidate) {
    UBCMatcher m;
    // A template equal to two probe descriptors: 0 / 0 is not a number.
    FeatureSet p = probes(4);
    p[2] = p[1];
    p[2].x = 77;
    FeatureSet t{p[1], filler(1), filler(2), filler(3)};
    t[0].x = 5;
    EXPECT_EQ(run(m, t, p).n, 0);
    // The copy alone (every other probe at distance 1 or more) pairs.
    p[2].descriptor[0] = 1;
    EXPECT_EQ(run(m, t, p).n, 1);
}

TEST(UBCMatcher, LaterProbeTyingBestBecomesSecondBest) {
    UBCMatcher m;
    // Probe 0 at 6000 (best), probe 1 at 20000; probe 2 ties the best and
    // becomes the second best: ratio 1, no pair. Probe 3 tying the second
    // best changes nothing.
    const FeatureSet p = probes(4);
    const FeatureSet tiesBest{templateToward(0, {{0, 70}, {2, 70}}, 20000), filler(1), filler(2), filler(3)};
    EXPECT_EQ(run(m, tiesBest, p).n, 0);
    const FeatureSet tiesSecond{templateToward(0, {{0, 70}, {1, 10}, {3, 10}}, 20000), filler(1), filler(2),
                                filler(3)};
    const Pairs r = run(m, tiesSecond, p);
    ASSERT_EQ(r.n, 1);
    EXPECT_TRUE(samePosition(r.probe[0], p[0]));
}

TEST(UBCMatcher, CompetitionForOneProbeKeypoint) {
    UBCMatcher m;
    const FeatureSet p = probes(4);
    struct Case {
        int first, second;  // components toward probe 0 of templates 0 and 1
        int winner;         // template index paired with probe 0, or -1
    } cases[] = {
        {70, 65, -1},  // 0.30 and 0.35: 0.35 * 0.75 = 0.2625 is not above 0.30
        {80, 65, 0},   // 0.20 and 0.35
        {65, 80, 1},   // the better one wins wherever it stands
        {80, 80, -1},  // equal ratios: neither wins clearly
    };
    for (const Case& c : cases) {
        const FeatureSet t{withRatioTowardZero(0, c.first), withRatioTowardZero(1, c.second), filler(2), filler(3)};
        const Pairs r = run(m, t, p);
        ASSERT_EQ(r.n, c.winner < 0 ? 0 : 1) << c.first << " " << c.second;
        if (c.winner >= 0) {
            EXPECT_TRUE(samePosition(r.templ[0], t[c.winner]));
        }
    }
}

TEST(UBCMatcher, PairsComeInProbeOrder) {
    UBCMatcher m;
    FeatureSet p;
    for (int j = 0; j < 6; ++j) p.push_back(kvrtest::coded(j, 10 * j, j));
    FeatureSet t{p[4], p[2], p[0], p[5]};
    const Pairs r = run(m, t, p);
    ASSERT_EQ(r.n, 4);
    const int expected[4] = {0, 2, 4, 5};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.probe[i].x, expected[i]);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(samePosition(r.templ[i], r.probe[i]));
}

TEST(DescriptorDistance, EveryKernelGivesTheExactSums) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> byte(0, 255);
    FeatureSet records(37);
    for (auto& r : records) {
        for (auto& b : r.descriptor) b = static_cast<uint8_t>(byte(rng));
    }
    // Extremes: all 0 against all 255.
    std::fill(std::begin(records[0].descriptor), std::end(records[0].descriptor), uint8_t{255});
    std::fill(std::begin(records[1].descriptor), std::end(records[1].descriptor), uint8_t{0});
    for (DistanceKernel kernel : distanceKernels()) {
        for (size_t a : {size_t{0}, size_t{1}, size_t{5}}) {
            for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, records.size()}) {
                std::vector<int32_t> out(count + 1, -7);
                kernel(records[a].descriptor, records.data(), count, out.data());
                for (size_t j = 0; j < count; ++j)
                    ASSERT_EQ(out[j], descriptorDistance(records[a].descriptor, records[j].descriptor));
                EXPECT_EQ(out[count], -7);  // writes nothing past the end
            }
        }
    }
    EXPECT_EQ(descriptorDistance(records[0].descriptor, records[1].descriptor), 144 * 255 * 255);
}

TEST(DescriptorDistance, EveryNearestSearchAgreesWithTheDistances) {
    // Few distinct byte values make equal distances common; the extremes
    // check that no sum overflows; the sizes cover partly filled lane groups.
    std::mt19937 rng(5);
    for (int round = 0; round < 200; ++round) {
        const int values = 2 + round % 3;
        std::uniform_int_distribution<int> size(2, 27), value(0, values - 1), pos(0, 143);
        auto makeSet = [&](size_t n) {
            FeatureSet s(n);
            for (auto& r : s) {
                const uint8_t fill = round % 5 == 0 ? uint8_t{255} : uint8_t{0};
                std::fill(std::begin(r.descriptor), std::end(r.descriptor), fill);
                for (int k = 0; k < 8; ++k) r.descriptor[pos(rng)] = static_cast<uint8_t>(value(rng) * 255 / (values - 1));
            }
            return s;
        };
        const FeatureSet t = makeSet(static_cast<size_t>(size(rng))), p = makeSet(static_cast<size_t>(size(rng)));
        for (NearestKernel kernel : nearestKernels()) {
            std::vector<NearestProbe> out(t.size() + 1, NearestProbe{-7, -7, -7});
            kernel(t, p, out.data());
            for (size_t a = 0; a < t.size(); ++a) {
                std::vector<int32_t> d;
                for (const auto& r : p) d.push_back(descriptorDistance(t[a].descriptor, r.descriptor));
                const auto first = std::min_element(d.begin(), d.end());
                std::vector<int32_t> sorted = d;
                std::sort(sorted.begin(), sorted.end());
                ASSERT_EQ(out[a].best, *first) << round;
                ASSERT_EQ(out[a].index, first - d.begin()) << round;
                ASSERT_EQ(out[a].second, sorted[1]) << round;
            }
            EXPECT_EQ(out[t.size()].best, -7);  // writes nothing past the end
        }
    }
}

namespace {

// The matcher written out step by step: byte-wise sums with early
// abandonment and a stable per-probe candidate list.
int32_t referenceMatch(const UBCMatcher& m, const FeatureSet& t, const FeatureSet& p, FeatureSet& to,
                       FeatureSet& po) {
    if (t.size() < 4 || p.size() < 4) return 0;
    std::map<size_t, std::vector<std::pair<float, size_t>>> filed;
    for (size_t a = 0; a < t.size(); ++a) {
        const int32_t d0 = descriptorDistance(t[a].descriptor, p[0].descriptor);
        const int32_t d1 = descriptorDistance(t[a].descriptor, p[1].descriptor);
        int32_t best = d0, second = d1;
        size_t bestIndex = 0;
        if (d0 > d1) {
            best = d1;
            second = d0;
            bestIndex = 1;
        }
        for (size_t j = 2; j < p.size(); ++j) {
            int32_t sum = 0;
            bool abandoned = false;
            for (int b = 0; b < kDescriptorBytes; ++b) {
                const int32_t d = t[a].descriptor[b] - p[j].descriptor[b];
                sum += d * d;
                if (sum >= second) {
                    abandoned = true;
                    break;
                }
            }
            if (abandoned) continue;
            if (sum < best) {
                second = best;
                best = sum;
                bestIndex = j;
            } else {
                second = sum;
            }
        }
        const float ratio = static_cast<float>(best) / static_cast<float>(second);
        if (m.ratioThreshold > ratio) {
            auto& list = filed[bestIndex];
            auto pos = std::upper_bound(list.begin(), list.end(), ratio,
                                        [](float r, const std::pair<float, size_t>& e) { return r < e.first; });
            list.insert(pos, {ratio, a});
        }
    }
    for (const auto& [j, list] : filed) {
        if (list.size() >= 2 && !(list[1].first * m.ratioThreshold > list[0].first)) continue;
        to.push_back(t[list[0].second]);
        po.push_back(p[j]);
    }
    return static_cast<int32_t>(to.size());
}

}  // namespace

TEST(UBCMatcher, AgreesWithTheStepByStepDefinition) {
    // Few distinct byte values make ties and competitions frequent.
    std::mt19937 rng(11);
    UBCMatcher m;
    for (int round = 0; round < 300; ++round) {
        const int values = 2 + round % 4;
        std::uniform_int_distribution<int> size(3, 40), value(0, values - 1), pos(0, 143);
        auto makeSet = [&] {
            FeatureSet s(static_cast<size_t>(size(rng)));
            for (size_t i = 0; i < s.size(); ++i) {
                s[i] = at(static_cast<int>(i), round);
                for (int k = 0; k < 6; ++k) s[i].descriptor[pos(rng)] = static_cast<uint8_t>(value(rng) * 40);
            }
            return s;
        };
        const FeatureSet t = makeSet(), p = makeSet();
        FeatureSet to, po, rto, rpo;
        const int32_t n = m.match(t, p, to, po);
        ASSERT_EQ(n, referenceMatch(m, t, p, rto, rpo)) << round;
        for (size_t i = 0; i < to.size(); ++i) {
            ASSERT_EQ(to[i].x, rto[i].x) << round;
            ASSERT_EQ(po[i].x, rpo[i].x) << round;
        }
    }
}
