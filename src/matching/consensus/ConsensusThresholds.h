// ConsensusThresholds: the scores at which the accurate profile
// accepts a match, per security level, for each frame geometry. They are not
// chosen by hand: scripts/calibrate_consensus.py recomputes them from the
// impostor scores of `kvr eval` (pairs, and attempts against stores), and the
// README lists the counts behind them.
//
// Two kinds of threshold come out of it. Enrolment compares one new touch
// with one earlier touch, so its thresholds hold per comparison (level 0 at
// a false match rate of 1 in 10,000 comparisons, level 1 at 1 in 50,000,
// level 2 at 1 in 200,000). Verification compares a touch with every kept
// sample of every enrolled finger and accepts if any comparison passes, so
// its rate per attempt grows with the number of comparisons. Its threshold
// therefore comes from fitted tails of the best score per attempt: over
// impostor attempts against stores of 5 tuning fingers, those whose best score
// reaches `from` number `share` times the comparisons made, and beyond it the
// best scores fall off exponentially with mean excess `scale`. An attempt of n
// comparisons is taken to reach t >= from with probability
// n * share * exp(-(t - from) / scale), so that a store of more fingers or
// samples asks for more, and the threshold is the t that keeps this at the
// level's target. Two tails are fitted, one on real impostor touches and one
// on synthetic ones against the same stores; neither source alone shows the
// whole tail of an unseen sensor, so a level must hold against both and the
// threshold is the higher of the two.
#pragma once

#include <cstdint>

namespace kvr {

// The fitted tail of the impostor attempts' best scores of one frame geometry.
struct ImpostorTail {
    float from;    // lower end of the fitted tail
    double share;  // attempts whose best score reaches `from`, per comparison made
    float scale;   // mean excess over `from` of those attempts' best scores
};

struct ConsensusLevels {
    float accept[3];  // least score of one accepted comparison at security levels 0, 1, 2 (enrolment)
    float merge;      // least score before a match may be merged
    ImpostorTail tails[2];  // fitted on real impostor attempts, and on synthetic ones
};

// The false match rate per verification attempt that security levels 0, 1
// and 2 aim at.
inline constexpr double kAttemptTargets[3] = {1e-4, 2e-5, 5e-6};

// The levels of a frame geometry; unknown geometries get the strictest set.
ConsensusLevels consensusLevels(int32_t width, int32_t height);

// The least score that accepts one of `comparisons` comparisons of a
// verification attempt at `level` (0 to 2): the higher of the fitted tails'
// quantiles at the level's target divided by the comparisons, and never below
// the level's threshold for a single comparison.
float attemptThreshold(const ConsensusLevels& levels, int32_t level, int64_t comparisons);

}  // namespace kvr
