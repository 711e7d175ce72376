// ConsensusThresholds: the scores at which the accurate profile
// accepts a match, per security level, for each frame geometry. They are not
// chosen by hand: scripts/calibrate_consensus.py recomputes them from the
// impostor scores of the pairs protocol of `kvr eval` (level 0 at a false
// match rate of 1 in 10,000 comparisons, level 1 at 1 in 50,000, level 2 at
// 1 in 200,000), and the README lists the counts behind them.
#pragma once

#include <cstdint>

namespace kvr {

struct ConsensusLevels {
    float accept[3];  // least score accepted at security levels 0, 1, 2
    float merge;      // least score before a match may be merged
};

// The levels of a frame geometry; unknown geometries get the strictest set.
ConsensusLevels consensusLevels(int32_t width, int32_t height);

}  // namespace kvr
