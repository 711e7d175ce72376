// Error-rate arithmetic of an evaluation, independent of the library: the
// share of a count with its 95 % confidence interval, and the figures of two
// score samples (genuine and impostor comparisons, higher = more similar)
// where a comparison is accepted when its score is at or above the
// threshold: FNMR and FMR at a threshold, the equal error rate, FNMR at a
// target FMR and the points of a DET curve.
#pragma once

#include <cstdint>
#include <vector>

namespace kvreval {

// k of n, with a 95 % interval: Wilson's score interval, or [0, 3/n] (the
// rule of three) when nothing was observed. n == 0 gives rate 0 and the
// interval [0, 1].
struct Proportion {
    int64_t count = 0;
    int64_t total = 0;
    double rate = 0;
    double low = 0;
    double high = 1;
    bool ruleOfThree = false;
};
Proportion proportion(int64_t count, int64_t total);

struct ErrorRates {
    Proportion fnmr;  // genuine comparisons refused
    Proportion fmr;   // impostor comparisons accepted
};

struct DetPoint {
    double threshold = 0;
    double fmr = 0;
    double fnmr = 0;
};

// FNMR at a target FMR, or the number of impostor comparisons the target
// needs (3 / FMR, by the rule of three) when there are fewer.
struct FnmrAtFmr {
    double targetFmr = 0;
    bool supported = false;
    int64_t neededImpostors = 0;
    double threshold = 0;   // the lowest threshold whose FMR is at most the target
    double fmr = 0;         // reached there
    Proportion fnmr;
};

// Equal error rate the way the benchmark campaigns define it on step
// curves: between the last threshold where FNMR <= FMR and the first where
// FNMR >= FMR, the midpoint of the tighter of the two bracketing intervals.
struct EqualErrorRate {
    double rate = 0;
    double low = 0;
    double high = 0;
    double threshold = 0;
};

class ScoreSamples {
public:
    ScoreSamples(std::vector<double> genuine, std::vector<double> impostor);

    int64_t genuineCount() const { return static_cast<int64_t>(genuine_.size()); }
    int64_t impostorCount() const { return static_cast<int64_t>(impostor_.size()); }

    ErrorRates ratesAt(double threshold) const;
    EqualErrorRate equalErrorRate() const;
    FnmrAtFmr fnmrAtFmr(double targetFmr) const;
    // One point per distinct score (used as threshold), ascending threshold,
    // plus one above every score (FMR 0, FNMR 1).
    std::vector<DetPoint> detCurve() const;

private:
    int64_t genuineBelow(double threshold) const;
    int64_t impostorAtOrAbove(double threshold) const;
    std::vector<double> candidateThresholds() const;

    std::vector<double> genuine_;   // sorted ascending
    std::vector<double> impostor_;  // sorted ascending
};

// The standard normal deviate of a probability (the axes of a DET plot);
// p is clamped to [1e-9, 1 - 1e-9].
double normalDeviate(double p);

}  // namespace kvreval
