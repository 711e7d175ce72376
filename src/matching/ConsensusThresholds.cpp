#include "matching/ConsensusThresholds.h"

namespace kvr {
namespace {

struct GeometryLevels {
    int32_t width, height;
    ConsensusLevels levels;
};

// Recomputed by scripts/calibrate_consensus.py; see the README for the counts.
constexpr GeometryLevels kCalibrated[] = {
    {88, 88, {{15, 17, 17}, 17}},
    {160, 160, {{16, 17, 17}, 17}},
    {96, 176, {{16, 18, 18}, 18}},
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
