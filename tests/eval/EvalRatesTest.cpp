// The rate arithmetic of evaluations on small tables of known scores.
#include <gtest/gtest.h>

#include "EvalRates.h"

namespace {

using kvreval::proportion;
using kvreval::ScoreSamples;

// The bounds are 95 % Wilson intervals: for 10 of 10 the low bound is 10 / (10 + 1.96 * 1.96) =
// 0.7225. With k = 0 and n above 0 the high bound is 3 / n instead, 0.3 for n = 10, and only then
// is ruleOfThree set.
TEST(EvalRates, ProportionIntervals) {
    struct Case {
        int64_t k, n;
        double rate, low, high;
        bool ruleOfThree;
    } cases[] = {
        {5, 10, 0.5, 0.236593, 0.763407, false},   // Wilson, symmetric
        {1, 100, 0.01, 0.001767, 0.054486, false},  // Wilson, skewed
        {10, 10, 1.0, 0.722467, 1.0, false},        // all observed: Wilson still
        {0, 10, 0.0, 0.0, 0.3, true},               // nothing observed: 3 / n
        {0, 1000, 0.0, 0.0, 0.003, true},
        {0, 2, 0.0, 0.0, 1.0, true},                // 3 / n capped at 1
        {0, 0, 0.0, 0.0, 1.0, false},               // nothing measured: no knowledge
    };
    for (const Case& c : cases) {
        const kvreval::Proportion p = proportion(c.k, c.n);
        EXPECT_NEAR(p.rate, c.rate, 1e-9) << c.k << "/" << c.n;
        // The table gives the bounds to six decimals, hence a wider tolerance than for the rate.
        EXPECT_NEAR(p.low, c.low, 1e-6) << c.k << "/" << c.n;
        EXPECT_NEAR(p.high, c.high, 1e-6) << c.k << "/" << c.n;
        EXPECT_EQ(p.ruleOfThree, c.ruleOfThree) << c.k << "/" << c.n;
    }
}

TEST(EvalRates, RatesAtThresholdCountTiesAsAccepted) {
    // A score equal to the threshold is accepted. At 0.5 only the genuine 0.2 is refused, while
    // the impostors 0.5 and 0.6 pass; at 0.51 both genuine 0.5 are refused as well and one
    // impostor is left.
    const ScoreSamples s({0.2, 0.5, 0.5, 0.9}, {0.0, 0.1, 0.5, 0.6});
    struct Case {
        double threshold;
        int64_t refused, accepted;
    } cases[] = {{0.0, 0, 4}, {0.5, 1, 2}, {0.51, 3, 1}, {0.95, 4, 0}};
    for (const Case& c : cases) {
        const kvreval::ErrorRates r = s.ratesAt(c.threshold);
        EXPECT_EQ(r.fnmr.count, c.refused) << c.threshold;
        EXPECT_EQ(r.fmr.count, c.accepted) << c.threshold;
        EXPECT_EQ(r.fnmr.total, 4);
    }
}

// In the third case, FNMR and FMR are both 1/4 at threshold 0.5. In the last, no threshold makes
// them equal: at 0.9 FMR is 0 and FNMR 0.5, and the expected rate is their mean, 0.25, not the 1/3
// where a straight line between the two points would cross.
TEST(EvalRates, EqualErrorRate) {
    struct Case {
        std::vector<double> genuine, impostor;
        double eer;
    } cases[] = {
        {{0.6, 0.7, 0.8}, {0.1, 0.2, 0.3}, 0.0},                           // apart
        {{0.1, 0.2, 0.3}, {0.6, 0.7, 0.8}, 1.0},                           // the wrong way round
        {{0.3, 0.6, 0.7, 0.8}, {0.1, 0.2, 0.4, 0.5}, 0.25},                // one crossing each way
        {{0.2, 0.6, 0.8, 0.9, 0.95}, {0.1, 0.3, 0.4, 0.5, 0.7}, 0.2},      // crossing between points
        {{0.0, 0.0, 0.9, 0.9}, {0.0, 0.0, 0.0, 0.0}, 0.25},                // ties at 0: a step from (1,0) to (0,0.5)
    };
    for (const Case& c : cases) {
        const kvreval::EqualErrorRate e = ScoreSamples(c.genuine, c.impostor).equalErrorRate();
        EXPECT_NEAR(e.rate, c.eer, 1e-9) << "case with first genuine " << c.genuine[0];
        EXPECT_LE(e.low, e.rate);
        EXPECT_GE(e.high, e.rate);
    }
}

TEST(EvalRates, FnmrAtFmrNeedsEnoughImpostors) {
    // 300 impostor scores 0.00 .. 0.299, 10 genuine scores spread over them.
    std::vector<double> impostor, genuine;
    for (int i = 0; i < 300; ++i) impostor.push_back(i / 1000.0);
    for (int i = 0; i < 10; ++i) genuine.push_back(0.25 + i * 0.01);
    const ScoreSamples s(genuine, impostor);

    // 1 % of 300 is 3 impostors: the threshold is the 297th score, 0.297.
    const kvreval::FnmrAtFmr onePercent = s.fnmrAtFmr(0.01);
    // By the rule of three, an FMR of 0.01 needs 3 / 0.01 = 300 impostors, exactly the number
    // given here.
    ASSERT_TRUE(onePercent.supported);
    EXPECT_NEAR(onePercent.threshold, 0.297, 1e-12);
    EXPECT_NEAR(onePercent.fmr, 0.01, 1e-12);
    EXPECT_EQ(onePercent.fnmr.count, 5);  // 0.25 .. 0.29 are refused

    // At 0.001 the 300 scores would allow 0.3 of an impostor, so the rate is reported as
    // unsupported, with the 3 / 0.001 = 3000 scores it would take.
    const kvreval::FnmrAtFmr tight = s.fnmrAtFmr(0.001);
    EXPECT_FALSE(tight.supported);
    EXPECT_EQ(tight.neededImpostors, 3000);
    EXPECT_EQ(s.fnmrAtFmr(0.00002).neededImpostors, 150000);
}

TEST(EvalRates, DetCurveRunsFromAllAcceptedToAllRefused) {
    // The thresholds are the distinct scores, so the shared 0.4 gives one point. As (FMR, FNMR)
    // the curve runs (1, 0), (0.5, 0), (0, 0.5), (0, 1).
    const ScoreSamples s({0.4, 0.8}, {0.1, 0.4});
    const std::vector<kvreval::DetPoint> det = s.detCurve();
    ASSERT_EQ(det.size(), 4u);  // 0.1, 0.4, 0.8 and one above
    EXPECT_EQ(det.front().fmr, 1.0);
    EXPECT_EQ(det.front().fnmr, 0.0);
    EXPECT_EQ(det[1].fmr, 0.5);  // at 0.4 the tied impostor is accepted
    EXPECT_EQ(det[1].fnmr, 0.0);
    EXPECT_EQ(det.back().fmr, 0.0);
    EXPECT_EQ(det.back().fnmr, 1.0);
    // Raising the threshold can only refuse more, so neither rate may turn back along the curve.
    for (size_t i = 1; i < det.size(); ++i) {
        EXPECT_LE(det[i].fmr, det[i - 1].fmr);
        EXPECT_GE(det[i].fnmr, det[i - 1].fnmr);
    }
}

// The inverse of the standard normal distribution function: 97.5 % of the mass lies below
// 1.959964, and p and 1 - p give opposite signs.
TEST(EvalRates, NormalDeviate) {
    const std::pair<double, double> cases[] = {
        {0.5, 0.0}, {0.975, 1.959964}, {0.025, -1.959964}, {0.001, -3.090232}, {1e-5, -4.264891}, {0.9, 1.281552}};
    for (const auto& [p, z] : cases) EXPECT_NEAR(kvreval::normalDeviate(p), z, 1e-5) << p;
}

}  // namespace
