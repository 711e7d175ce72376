// The pieces of the consensus matcher (matching profile 1): the rigid fit, the
// nearest-descriptor search with its vector kernel, the transform search with
// its rotation limit, the score, and the contrast normalisation before
// detection.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "MatchingFixtures.h"
#include "RealPrints.h"
#include "common/RequireData.h"
#include "common/TestData.h"
#include "image/ContrastNormalisation.h"
#include "matching/consensus/ConsensusMatcher.h"
#include "matching/consensus/ConsensusSearch.h"
#include "matching/consensus/DescriptorCandidates.h"
#include "matching/consensus/DescriptorDistanceTable.h"
#include "matching/consensus/RigidTransform.h"
#include "sensor/SensorModels.h"

namespace {

using kvrtest::coded;

constexpr double kPi = std::numbers::pi;

// Scattered keypoints with unique descriptors, as a probe.
kvr::FeatureSet scatteredProbe(int count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> pos(10, 150);
    kvr::FeatureSet set;
    for (int i = 0; i < count; ++i) set.push_back(coded(pos(rng), pos(rng), i));
    return set;
}

// The probe turned by `degrees` about (80, 80) and shifted by (dx, dy): the
// same descriptors at the moved positions.
kvr::FeatureSet moved(const kvr::FeatureSet& probe, double degrees, double dx, double dy) {
    const double a = degrees * kPi / 180, c = std::cos(a), s = std::sin(a);
    kvr::FeatureSet out = probe;
    for (kvr::KeypointRecord& r : out) {
        const double x = r.x - 80.0, y = r.y - 80.0;
        r.x = static_cast<int16_t>(std::lround(c * x - s * y + 80 + dx));
        r.y = static_cast<int16_t>(std::lround(s * x + c * y + 80 + dy));
    }
    return out;
}

TEST(RigidFit, RecoversRotationAndTranslation) {
    for (const double degrees : {0.0, 12.5, -40.0, 170.0}) {
        const double a = degrees * kPi / 180;
        std::vector<kvr::PointPair> pairs;
        for (const auto& [x, y] : std::vector<std::pair<double, double>>{{0, 0}, {30, 5}, {-12, 40}, {7, -22}})
            pairs.push_back({x, y, std::cos(a) * x - std::sin(a) * y + 3.5, std::sin(a) * x + std::cos(a) * y - 8});
        kvr::RigidTransform t;
        ASSERT_TRUE(kvr::fitRigid(pairs, t)) << degrees;
        EXPECT_NEAR(t.angle(), std::atan2(std::sin(a), std::cos(a)), 1e-9) << degrees;
        EXPECT_NEAR(t.ox, 3.5, 1e-9) << degrees;
        EXPECT_NEAR(t.oy, -8, 1e-9) << degrees;
    }
    kvr::RigidTransform untouched;
    EXPECT_FALSE(kvr::fitRigid({{1, 1, 2, 2}}, untouched));
    EXPECT_FALSE(kvr::fitRigid({{1, 1, 2, 2}, {1, 1, 5, 7}}, untouched));  // probe points coincide
}

// The vector kernel and the portable loop find the same neighbours, ties
// ordered by index, with descriptor bytes over 127 and a template whose size
// is not a multiple of the kernel's lanes.
TEST(NearestDescriptors, VectorKernelEqualsPortable) {
    std::mt19937 rng(11);
    kvr::FeatureSet templ(37), probe(13);
    for (auto* set : {&templ, &probe})
        for (kvr::KeypointRecord& r : *set)
            for (uint8_t& b : r.descriptor) b = static_cast<uint8_t>(rng() % 4 == 0 ? 200 + rng() % 56 : rng() % 40);
    templ[20] = templ[5];  // equal distances: index 5 comes first
    probe[3] = templ[5];
    kvr::DescriptorDistanceTable fast, portable;
    fast.prepare(templ, probe);
    portable.prepare(templ, probe, true);
    for (size_t p = 0; p < probe.size(); ++p) {
        kvr::DescriptorDistanceTable::Neighbour a[5], b[5];
        ASSERT_EQ(fast.nearest(p, 5, a), 5u);
        ASSERT_EQ(portable.nearest(p, 5, b), 5u);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(a[k].distance, b[k].distance) << p << " " << k;
            EXPECT_EQ(a[k].index, b[k].index) << p << " " << k;
            EXPECT_EQ(a[k].distance, kvr::descriptorDistance(probe[p].descriptor, templ[static_cast<size_t>(a[k].index)].descriptor));
        }
    }
    // All probe keypoints at once, as the candidate search asks, agree too.
    std::vector<kvr::DescriptorDistanceTable::Neighbour> all(probe.size() * 5);
    std::vector<size_t> found(probe.size());
    fast.nearestAll(5, all.data(), found.data());
    for (size_t p = 0; p < probe.size(); ++p) {
        kvr::DescriptorDistanceTable::Neighbour b[5];
        portable.nearest(p, 5, b);
        ASSERT_EQ(found[p], 5u);
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(all[p * 5 + k].distance, b[k].distance) << p << " " << k;
            EXPECT_EQ(all[p * 5 + k].index, b[k].index) << p << " " << k;
        }
    }
    kvr::DescriptorDistanceTable::Neighbour first[2];
    fast.nearest(3, 2, first);
    EXPECT_EQ(first[0].index, 5);
    EXPECT_EQ(first[1].index, 20);
    EXPECT_EQ(first[1].distance, 0);

    // The table kept from one comparison serves the next: a probe that
    // differs in one byte is widened again, the same probe is not.
    kvr::FeatureSet otherProbe = probe;
    otherProbe[3].descriptor[kvr::kDescriptorBytes - 1] ^= 0x5a;
    const kvr::FeatureSet otherTempl(templ.begin() + 2, templ.end());
    for (const kvr::FeatureSet* next : {&otherProbe, &otherProbe, &probe}) {
        fast.prepare(otherTempl, *next);
        portable.prepare(otherTempl, *next, true);
        for (size_t p = 0; p < next->size(); ++p) {
            kvr::DescriptorDistanceTable::Neighbour a[3], b[3];
            ASSERT_EQ(fast.nearest(p, 3, a), 3u);
            ASSERT_EQ(portable.nearest(p, 3, b), 3u);
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(a[k].distance, b[k].distance) << p << " " << k;
                EXPECT_EQ(a[k].index, b[k].index) << p << " " << k;
            }
        }
    }
}

// Descriptors as the detector writes them: a histogram scaled to length 255,
// so every byte is small and the byte kernel takes them.
kvr::FeatureSet normalisedDescriptors(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    kvr::FeatureSet set(count);
    for (kvr::KeypointRecord& r : set) {
        double h[kvr::kDescriptorBytes], sum = 0;
        for (double& v : h) {
            v = rng() % 3 == 0 ? 0.0 : static_cast<double>(rng() % 100);
            sum += v * v;
        }
        for (int b = 0; b < kvr::kDescriptorBytes; ++b)
            r.descriptor[b] = static_cast<uint8_t>(std::lround(h[b] / std::sqrt(sum) * 255.0));
    }
    return set;
}

// Every probe keypoint's nearest at once equal the portable search's, over
// normalised descriptors (the byte kernel) and over the cases that send a
// block or a probe back to the 16-bit kernel: a byte over 127, and bytes so
// concentrated in one lane of the byte kernel that its sums could overflow.
// Also a template smaller than the kept count, more neighbours than the
// kernel's lanes, and a tie between a row with a byte over 127 and a later
// one without (the kernels take those rows in a different order), and a
// template of several 32-row words in which many equal rows tie at the kept
// count's distance (the lowest indices must win).
TEST(NearestDescriptors, AllAtOnceEqualsPortableOverEveryKernel) {
    struct Case {
        const char* name;
        size_t templ, probe, count;
        bool bigByte, concentrated, crossTie = false, manyTies = false;
    };
    const Case cases[] = {
        {"normalised", 53, 37, 4, false, false},  {"byte over 127", 53, 37, 4, true, false},
        {"concentrated", 40, 20, 4, false, true},    {"template smaller than count", 3, 9, 4, false, false},
        {"more than eight kept", 61, 18, 11, false, false}, {"one kept", 17, 5, 1, true, false},
        {"tie across byte sizes", 29, 6, 4, false, false, true},
        {"ties at the bound over many words", 150, 12, 4, false, false, false, true},
    };
    for (const Case& c : cases) {
        kvr::FeatureSet templ = normalisedDescriptors(c.templ, 7), probe = normalisedDescriptors(c.probe, 8);
        if (c.bigByte) {
            templ[c.templ / 2].descriptor[9] = 200;  // one block leaves the byte kernel
            probe[1].descriptor[140] = 128;
        }
        if (c.concentrated)  // bytes that share one lane of the byte kernel: it must step aside
            for (kvr::FeatureSet* set : {&templ, &probe})
                for (size_t i = 0; i < set->size(); i += 3)
                    for (size_t b : {0, 1, 32, 33, 64, 65, 96, 97, 128, 129}) (*set)[i].descriptor[b] = 127;
        templ[c.templ - 1] = templ[0];  // a tie: the lower index comes first
        probe[0] = templ[0];
        if (c.crossTie) {  // rows 2 and 7 both at distance 1 from probe 2; only row 2 has a byte over 127
            probe[2].descriptor[10] = 127;
            templ[2] = templ[7] = probe[2];
            templ[2].descriptor[10] = 128;
            templ[7].descriptor[11] = static_cast<uint8_t>(probe[2].descriptor[11] + 1);
        }
        if (c.manyTies) {  // fourteen rows at distance 1 from probe 1, spread over every word and lane
            for (size_t i = 3; i < c.templ; i += 11) templ[i] = templ[3];
            probe[1] = templ[3];
            probe[1].descriptor[50] = static_cast<uint8_t>(probe[1].descriptor[50] + 1);
        }
        kvr::DescriptorDistanceTable fast, portable;
        fast.prepare(templ, probe);
        portable.prepare(templ, probe, true);
        std::vector<kvr::DescriptorDistanceTable::Neighbour> all(probe.size() * c.count);
        std::vector<size_t> found(probe.size());
        fast.nearestAll(c.count, all.data(), found.data());
        for (size_t p = 0; p < probe.size(); ++p) {
            std::vector<kvr::DescriptorDistanceTable::Neighbour> b(c.count);
            ASSERT_EQ(found[p], portable.nearest(p, c.count, b.data())) << c.name << " " << p;
            for (size_t k = 0; k < found[p]; ++k) {
                EXPECT_EQ(all[p * c.count + k].distance, b[k].distance) << c.name << " " << p << " " << k;
                EXPECT_EQ(all[p * c.count + k].index, b[k].index) << c.name << " " << p << " " << k;
            }
        }
        if (c.manyTies)
            for (size_t k = 0; k < c.count; ++k) {
                EXPECT_EQ(all[c.count + k].distance, 1) << k;
                EXPECT_EQ(all[c.count + k].index, static_cast<int32_t>(3 + 11 * k)) << k;
            }
    }
}

// A touch turned and shifted is found with (nearly) all its keypoints as
// inliers while the turn stays within the search's limit, and not beyond it.
TEST(ConsensusSearch, FindsTurnedTouchesWithinTheRotationLimit) {
    const kvr::FeatureSet probe = scatteredProbe(60, 5);
    struct Case {
        double degrees;
        bool found;
    };
    for (const Case c : {Case{0, true}, Case{20, true}, Case{-40, true}, Case{60, false}, Case{180, false}}) {
        const kvr::FeatureSet templ = moved(probe, c.degrees, 6, -4);
        kvr::DescriptorCandidates candidates;
        candidates.find(templ, probe, kvr::CandidateOptions{});
        kvr::ConsensusSearch search;
        const kvr::ConsensusMatch m = search.run(templ, probe, candidates, kvr::ConsensusOptions{});
        if (c.found) {
            EXPECT_GE(m.inliers, 55) << c.degrees;
            EXPECT_NEAR(m.transform.angle() * 180 / kPi, c.degrees, 1.0) << c.degrees;
        } else {
            EXPECT_LE(m.inliers, 2) << c.degrees;
        }
    }
}

// The vector count and the portable loop pick the same alignment, to the
// last bit, with a probe count that is no multiple of the vector's lanes,
// groups of different sizes and unrelated touches where the early stop cuts
// most counts short.
TEST(ConsensusSearch, VectorCountEqualsPortable) {
    struct Case {
        int probeCount;
        double degrees;
        int32_t perProbe;
        uint32_t templSeed;  // 0: the probe moved; else an unrelated touch
    };
    for (const Case c : {Case{61, 15, 3, 0}, Case{50, -30, 1, 0}, Case{43, 5, 5, 0}, Case{61, 0, 3, 9},
                         Case{30, 0, 2, 13}}) {
        const kvr::FeatureSet probe = scatteredProbe(c.probeCount, 5);
        kvr::FeatureSet templ = c.templSeed ? scatteredProbe(c.probeCount + 7, c.templSeed)
                                            : moved(probe, c.degrees, 6, -4);
        // Shuffle some descriptors, so that groups get wrong candidates.
        for (size_t i = 0; i + 3 < templ.size(); i += 4) std::swap(templ[i].descriptor, templ[i + 3].descriptor);
        kvr::CandidateOptions options;
        options.perProbe = c.perProbe;
        options.widthRatio = 4.0f;  // keep many candidates of unequal count
        kvr::DescriptorCandidates candidates;
        candidates.find(templ, probe, options);
        kvr::ConsensusSearch fast, portable;
        const kvr::ConsensusMatch a = fast.run(templ, probe, candidates, kvr::ConsensusOptions{});
        const kvr::ConsensusMatch b = portable.run(templ, probe, candidates, kvr::ConsensusOptions{}, true);
        EXPECT_EQ(a.inliers, b.inliers) << c.probeCount;
        EXPECT_EQ(a.transform.cosA, b.transform.cosA) << c.probeCount;
        EXPECT_EQ(a.transform.sinA, b.transform.sinA) << c.probeCount;
        EXPECT_EQ(a.transform.ox, b.transform.ox) << c.probeCount;
        EXPECT_EQ(a.transform.oy, b.transform.oy) << c.probeCount;
        ASSERT_EQ(a.pairs.size(), b.pairs.size()) << c.probeCount;
        for (size_t i = 0; i < a.pairs.size(); ++i) {
            EXPECT_EQ(a.pairs[i].probe, b.pairs[i].probe) << c.probeCount << " " << i;
            EXPECT_EQ(a.pairs[i].templ, b.pairs[i].templ) << c.probeCount << " " << i;
        }
        if (!c.templSeed) {
            EXPECT_GE(a.inliers, c.probeCount / 2) << c.probeCount;
        }
    }
}

// The score weighs the inliers by their share of the probe keypoints that
// land on the template: the same inliers among many more overlapping
// keypoints that do not agree score lower.
TEST(ConsensusMatcher, ScoreFallsWithTheShareOfDisagreeingOverlap) {
    kvr::ConsensusMatcher matcher;
    const kvr::FeatureSet probe = scatteredProbe(40, 9);
    const kvr::FeatureSet templ = moved(probe, 10, 3, 2);
    const kvr::ConsensusMatch clean = matcher.compare(templ, probe);
    ASSERT_GE(clean.inliers, 38);
    EXPECT_NEAR(clean.score, clean.inliers * std::sqrt(double(clean.inliers) / clean.overlap), 1e-4);

    kvr::FeatureSet noisy = probe;  // 40 more probe keypoints inside the template that match nothing
    const kvr::FeatureSet extra = scatteredProbe(40, 10);
    for (size_t i = 0; i < extra.size(); ++i) noisy.push_back(coded(extra[i].x / 2 + 40, extra[i].y / 2 + 40, 1000 + int(i)));
    kvr::sortByPosition(noisy);
    const kvr::ConsensusMatch diluted = matcher.compare(templ, noisy);
    EXPECT_GE(diluted.inliers, clean.inliers - 2);
    EXPECT_GT(diluted.overlap, clean.overlap + 20);
    EXPECT_LT(diluted.score, clean.score * 0.85f);

    // Asked only whether the score reaches a bound, the count may stop early:
    // the decision stays exact at the score itself and just above it.
    const float above = std::nextafter(diluted.score, 1e9f);
    EXPECT_EQ(matcher.compare(templ, noisy, diluted.score).score, diluted.score);
    EXPECT_EQ(matcher.compare(templ, noisy, above).score, 0.0f);
    for (const auto& [accept, accepted] : {std::pair{diluted.score, true}, std::pair{above, false}}) {
        matcher.acceptScore = matcher.mergeScore = accept;
        EXPECT_EQ(matcher.matchSamples(templ, noisy, nullptr, nullptr) > 0, accepted) << accept;
    }
}

// The accept threshold and the mergeable flag follow the score.
TEST(ConsensusMatcher, AcceptsAtTheThresholdAndMergesOnlyFirmMatches) {
    const kvr::FeatureSet probe = scatteredProbe(40, 21);
    const kvr::FeatureSet templ = moved(probe, -15, -5, 7);
    kvr::ConsensusMatcher matcher;
    const float score = matcher.compare(templ, probe).score;
    struct Case {
        float accept, merge;
        bool accepted, mergeable;
    };
    for (const Case c : {Case{score, score, true, true}, Case{score, score + 1, true, false},
                         Case{score + 0.01f, score + 1, false, false}}) {
        matcher.acceptScore = c.accept;
        matcher.mergeScore = c.merge;
        kvr::KeypointPairSet inliers;
        bool mergeable = false;
        const int32_t r = matcher.matchSamples(templ, probe, &inliers, &mergeable);
        EXPECT_EQ(r > 0, c.accepted) << c.accept;
        EXPECT_EQ(mergeable, c.mergeable) << c.accept;
        EXPECT_GE(inliers.size(), 38u);  // filled whether or not accepted
    }
}

// Verification scores a finger by its best sample: the highest score wins,
// the first sample of that score is the one reported, merged unions are
// passed over (their originals are compared instead), and a bound above
// every score leaves nothing.
TEST(ConsensusMatcher, BestScoreTakesTheHighestComparedSample) {
    const kvr::FeatureSet probe = scatteredProbe(40, 33);
    const kvr::FeatureSet strong = moved(probe, 8, 4, -3);
    const kvr::FeatureSet weak = moved(kvr::FeatureSet(probe.begin(), probe.begin() + 20), 8, 4, -3);
    kvr::FeatureSet merged = strong;
    merged.front().status = kvr::kSampleMerged;
    kvr::FeatureSet sortedWeak = weak;
    kvr::sortByPosition(sortedWeak);
    kvr::ConsensusMatcher matcher;
    const float strongScore = matcher.compare(strong, probe).score;
    const float weakScore = matcher.compare(sortedWeak, probe).score;
    ASSERT_GT(weakScore, 0.0f);
    ASSERT_GT(strongScore, weakScore);

    const kvr::SampleList samples{merged, sortedWeak, strong, strong};
    EXPECT_EQ(kvr::ConsensusMatcher::comparedSamples(samples), 3);
    kvr::MatchResult result;
    EXPECT_EQ(matcher.bestScore(samples, probe, weakScore, result), strongScore);
    EXPECT_EQ(result.templateIndex, 2);
    EXPECT_GE(result.inliers.size(), 38u);
    EXPECT_EQ(matcher.bestScore(samples, probe, std::nextafter(strongScore, 1e9f), result), 0.0f);
    EXPECT_EQ(result.templateIndex, -1);
    const kvr::SampleList onlyWeak{sortedWeak};
    EXPECT_EQ(matcher.bestScore(onlyWeak, probe, 1.0f, result), weakScore);
    EXPECT_EQ(result.templateIndex, 0);
}

// Verification's turn limit (consensusVerifyRotation) binds every
// verification path and nothing else: a sample turned by 38 degrees is
// found by enrolment's comparison (the 45-degree search) but by no
// verification comparison under a 30-degree limit, while a 20-degree turn is
// found by both.
TEST(ConsensusMatcher, VerificationTurnLimitLeavesEnrolmentAlone) {
    kvr::VQ40CSensor context;
    context.consensusVerifyRotation = 30;
    const kvr::ConsensusMatcher matcher(context);
    const kvr::FeatureSet probe = scatteredProbe(60, 41);
    for (const double degrees : {38.0, -38.0, 20.0}) {
        const bool verified = std::fabs(degrees) < 30;
        const kvr::SampleList samples{moved(probe, degrees, 5, -3)};
        kvr::MatchResult result;
        EXPECT_GT(matcher.matchEnrolSample(samples, probe, result, 0), 50) << degrees;
        EXPECT_GT(matcher.compare(samples[0], probe).inliers, 50) << degrees;
        EXPECT_EQ(matcher.verifyCompare(samples[0], probe).inliers > 50, verified) << degrees;
        EXPECT_EQ(matcher.bestScore(samples, probe, 5.0f, result) > 0, verified) << degrees;
        size_t next = 0;
        EXPECT_EQ(matcher.firstScore(samples, probe, 5.0f, result, next) > 0, verified) << degrees;
    }
}

// Verification's aligned shortcut either scores a comparison exactly as the
// exact search does (score, inliers, alignment) or ends it with no match,
// whatever the bound the search is given. One shortcut matcher goes through
// the pairs in turn, so stale scratch from the pair before (its probe or its
// first alignment) shows too.
TEST(ConsensusMatcher, AlignedShortcutScoresAsTheExactSearchOrNotAtAll) {
    KVR_REQUIRE_DATA();
    std::vector<kvr::FeatureSet> prints;
    std::vector<int> fingerOf;
    for (const kvrtest::FrameEntry& e : kvrtest::framesOfModel("160x160"))
        if (e.db == "fvc2002-db2" && e.finger <= 103 && e.impression <= 3 && e.k == 0) {
            prints.push_back(kvrtest::featuresOf(e));
            fingerOf.push_back(e.finger);
        }
    ASSERT_GE(prints.size(), 6u);
    kvr::ConsensusMatcher exact, shortcut;
    // A bar that the first alignments of chance pairs miss (3 x 3 inliers)
    // and true ones clear.
    exact.acceptScore = shortcut.acceptScore = 10;
    shortcut.aligned.stride = 3;
    int kept = 0, ended = 0, genuineKept = 0;
    for (const float bar : {0.0f, 10.0f})
        for (size_t a = 0; a < prints.size(); ++a)
            for (size_t b = 0; b < prints.size(); ++b) {
                if (a == b) continue;
                const kvr::ConsensusMatch want = exact.compare(prints[a], prints[b], bar, true);
                const kvr::ConsensusMatch got = shortcut.compare(prints[a], prints[b], bar, true);
                const std::string name = "pair " + std::to_string(a) + "/" + std::to_string(b) + " from " +
                                         std::to_string(bar);
                if (got.inliers == 0 && want.inliers != 0) {
                    EXPECT_EQ(got.score, 0.0f) << name;
                    EXPECT_TRUE(got.pairs.empty()) << name;
                    ++ended;
                    continue;
                }
                EXPECT_EQ(got.score, want.score) << name;
                EXPECT_EQ(got.inliers, want.inliers) << name;
                EXPECT_EQ(got.overlap, want.overlap) << name;
                EXPECT_EQ(got.transform.cosA, want.transform.cosA) << name;
                EXPECT_EQ(got.transform.ox, want.transform.ox) << name;
                ASSERT_EQ(got.pairs.size(), want.pairs.size()) << name;
                for (size_t i = 0; i < got.pairs.size(); ++i) {
                    EXPECT_EQ(got.pairs[i].probe, want.pairs[i].probe) << name;
                    EXPECT_EQ(got.pairs[i].templ, want.pairs[i].templ) << name;
                }
                ++kept;
                genuineKept += bar > 0 && fingerOf[a] == fingerOf[b] && want.score >= bar;
            }
    // Not vacuous: some comparisons end early, and true matches over a bar
    // are kept.
    EXPECT_GT(ended, 0);
    EXPECT_GT(kept, ended / 10);
    EXPECT_GT(genuineKept, 0);
    EXPECT_GT(shortcut.counts().weakFirst, 0);
    EXPECT_EQ(exact.counts().weakFirst, 0);
}

// Normalising evens out contrast and brightness: a pale, shifted copy of a
// frame comes out (almost) as the frame itself, and a flat frame mid-grey.
TEST(ContrastNormalisation, PaleAndDarkCopiesComeOutAlike) {
    const int32_t w = 40, h = 30;
    std::vector<uint8_t> ridges(w * h), pale(w * h), flat(w * h, 77);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double v = std::sin((x + 0.5 * y) * 2 * kPi / 9);
            ridges[y * w + x] = static_cast<uint8_t>(128 + 100 * v);
            pale[y * w + x] = static_cast<uint8_t>(180 + 25 * v);
        }
    std::vector<uint8_t> a, b, c;
    kvr::normaliseContrast(ridges.data(), w, h, kvr::ContrastOptions{}, a);
    kvr::normaliseContrast(pale.data(), w, h, kvr::ContrastOptions{}, b);
    kvr::normaliseContrast(flat.data(), w, h, kvr::ContrastOptions{}, c);
    ASSERT_EQ(a.size(), ridges.size());
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    EXPECT_LE(worst, 12);
    for (uint8_t v : c) EXPECT_EQ(v, 128);
    kvr::normaliseContrast(nullptr, w, h, kvr::ContrastOptions{}, c);
    EXPECT_TRUE(c.empty());
}

// The four-pixel rows equal the scalar loop to the bit (rounding halves
// away from zero, the variance floor, the clamp to a byte, a row tail that is
// no multiple of four) on noise, on steep and on flat frames, and on the real
// frames of one set where they are at hand.
TEST(ContrastNormalisation, VectorRowsEqualPortable) {
    struct Frame {
        int32_t width, height;
        std::vector<uint8_t> pixels;
    };
    std::vector<Frame> frames;
    std::mt19937 random(5);
    for (const auto& [w, h] : {std::pair{41, 23}, std::pair{88, 88}, std::pair{7, 9}, std::pair{3, 3}}) {
        Frame noise{w, h, std::vector<uint8_t>(size_t(w * h))}, steps{w, h, std::vector<uint8_t>(size_t(w * h))};
        for (auto& v : noise.pixels) v = static_cast<uint8_t>(random() % 256);
        for (int32_t i = 0; i < w * h; ++i) steps.pixels[size_t(i)] = (i % w) < w / 2 ? 3 : 250;
        frames.push_back(std::move(noise));
        frames.push_back(std::move(steps));
        frames.push_back({w, h, std::vector<uint8_t>(size_t(w * h), 200)});
    }
    if (!kvrtest::dataDir().empty())
        for (const kvrtest::FrameEntry& e : kvrtest::frameManifest())
            if (e.db == "fvc2000-db1" && e.finger <= 103) {
                kvrtest::GreyImage image = kvrtest::readPgm(e.file);
                frames.push_back({image.width, image.height, std::move(image.pixels)});
            }
    // Besides the defaults: a 3x3 window whose spread is floored at 100, so
    // that 128 + (pixel - mean) / 2 lands on many exact halves.
    // One scratch also serves frames of every size in turn, as a detector's does.
    const kvr::ContrastOptions halves{1, 50.0, 10000.0};
    kvr::ContrastScratch scratch;
    for (const kvr::ContrastOptions& options : {kvr::ContrastOptions{}, halves})
        for (const Frame& f : frames) {
            std::vector<uint8_t> fast, portable;
            kvr::normaliseContrast(f.pixels.data(), f.width, f.height, options, fast, scratch);
            kvr::normaliseContrast(f.pixels.data(), f.width, f.height, options, portable, true);
            ASSERT_EQ(fast, portable) << f.width << "x" << f.height << " radius " << options.radius;
        }
}

}  // namespace
