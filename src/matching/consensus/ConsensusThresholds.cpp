#include "matching/consensus/ConsensusThresholds.h"

#include <algorithm>
#include <cmath>

namespace kvr {
namespace {

struct GeometryLevels {
    int32_t width, height;
    ConsensusLevels levels;
};

// Recomputed by scripts/calibrate_consensus.py; see the README for the counts.
// Each row: the per-comparison levels, the merge threshold, then the tail
// fitted on real impostor attempts and the one fitted on synthetic ones.
constexpr GeometryLevels kCalibrated[] = {
    {88, 88, {{5.65f, 6.95f, 7.75f}, 7.75f, {{5.60f, 9.47e-05, 0.62f}, {5.48f, 9.5e-05, 0.55f}}}},
    {160, 160, {{3.25f, 4.25f, 4.50f}, 4.50f, {{3.05f, 9.74e-05, 0.45f}, {3.08f, 9.82e-05, 0.36f}}}},
    {96, 176, {{3.80f, 4.40f, 5.05f}, 5.05f, {{3.98f, 9.62e-05, 0.40f}, {3.94f, 0.000102, 0.47f}}}},
};

}  // namespace

ConsensusLevels consensusLevels(int32_t width, int32_t height) {
    ConsensusLevels strictest{{0, 0, 0}, 0, {{0, 0, 0}, {0, 0, 0}}};
    for (const GeometryLevels& g : kCalibrated) {
        if (g.width == width && g.height == height) return g.levels;
        for (int i = 0; i < 3; ++i) strictest.accept[i] = std::max(strictest.accept[i], g.levels.accept[i]);
        strictest.merge = std::max(strictest.merge, g.levels.merge);
        // Tails that ask the most of a score at every count.
        for (int k = 0; k < 2; ++k) {
            ImpostorTail& s = strictest.tails[k];
            const ImpostorTail& t = g.levels.tails[k];
            s.from = std::max(s.from, t.from);
            s.share = std::max(s.share, t.share);
            s.scale = std::max(s.scale, t.scale);
        }
    }
    return strictest;
}

float attemptThreshold(const ConsensusLevels& levels, int32_t level, int64_t comparisons) {
    const int32_t l = std::clamp(level, 0, 2);
    const double n = static_cast<double>(std::max<int64_t>(comparisons, 1));
    double t = levels.accept[l];
    for (const ImpostorTail& tail : levels.tails) {
        if (tail.share > 0 && tail.scale > 0) {
            // share * exp(-(t - from) / scale) * n = target
            const double fitted = tail.from + tail.scale * std::log(n * tail.share / kAttemptTargets[l]);
            t = std::max(t, fitted);
        }
    }
    return static_cast<float>(t);
}

}  // namespace kvr
