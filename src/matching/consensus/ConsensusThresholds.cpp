#include "matching/consensus/ConsensusThresholds.h"

namespace kvr {
namespace {

struct GeometryLevels {
    int32_t width, height;
    ConsensusLevels levels;
};

// Recomputed by scripts/calibrate_consensus.py; see the README for the counts.
constexpr GeometryLevels kCalibrated[] = {
    {88, 88, {{5.65f, 6.95f, 7.75f}, 7.75f}},
    {160, 160, {{3.25f, 4.25f, 4.50f}, 4.50f}},
    {96, 176, {{3.80f, 4.40f, 5.05f}, 5.05f}},
};

}  // namespace

ConsensusLevels consensusLevels(int32_t width, int32_t height) {
    ConsensusLevels strictest{{0, 0, 0}, 0};
    for (const GeometryLevels& g : kCalibrated) {
        if (g.width == width && g.height == height) return g.levels;
        for (int i = 0; i < 3; ++i)
            if (g.levels.accept[i] > strictest.accept[i]) strictest.accept[i] = g.levels.accept[i];
        if (g.levels.merge > strictest.merge) strictest.merge = g.levels.merge;
    }
    return strictest;
}

}  // namespace kvr
