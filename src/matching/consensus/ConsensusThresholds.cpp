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
constexpr GeometryLevels kCalibrated[] = {
    {88, 88, {{5.65f, 6.95f, 7.75f}, 7.75f, {5.60f, 9.47e-05, 0.62f}}},
    {160, 160, {{3.25f, 4.25f, 4.50f}, 4.50f, {3.05f, 9.74e-05, 0.45f}}},
    {96, 176, {{3.80f, 4.40f, 5.05f}, 5.05f, {3.98f, 9.62e-05, 0.40f}}},
};

}  // namespace

ConsensusLevels consensusLevels(int32_t width, int32_t height) {
    ConsensusLevels strictest{{0, 0, 0}, 0, {0, 0, 0}};
    for (const GeometryLevels& g : kCalibrated) {
        if (g.width == width && g.height == height) return g.levels;
        for (int i = 0; i < 3; ++i) strictest.accept[i] = std::max(strictest.accept[i], g.levels.accept[i]);
        strictest.merge = std::max(strictest.merge, g.levels.merge);
        // The tail that asks the most of a score at every count.
        strictest.tail.from = std::max(strictest.tail.from, g.levels.tail.from);
        strictest.tail.share = std::max(strictest.tail.share, g.levels.tail.share);
        strictest.tail.scale = std::max(strictest.tail.scale, g.levels.tail.scale);
    }
    return strictest;
}

float attemptThreshold(const ConsensusLevels& levels, int32_t level, int64_t comparisons) {
    const int32_t l = std::clamp(level, 0, 2);
    const double n = static_cast<double>(std::max<int64_t>(comparisons, 1));
    const ImpostorTail& tail = levels.tail;
    double t = levels.accept[l];
    if (tail.share > 0 && tail.scale > 0) {
        // share * exp(-(t - from) / scale) * n = target
        const double fitted = tail.from + tail.scale * std::log(n * tail.share / kAttemptTargets[l]);
        t = std::max(t, fitted);
    }
    return static_cast<float>(t);
}

}  // namespace kvr
