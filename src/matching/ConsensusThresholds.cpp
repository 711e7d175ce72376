/*
 * Looks up the levels for an exact frame size and falls back to the highest of each level for any
 * other size.
 */
#include "matching/ConsensusThresholds.h"

namespace kvr {
namespace {

struct GeometryLevels {
    int32_t width, height;
    ConsensusLevels levels;
};

// Recomputed by scripts/calibrate_consensus.py; see the README for the counts.
constexpr GeometryLevels kCalibrated[] = {
    {88, 88, {{7.1f, 7.9f, 7.9f}, 7.9f}},
    {160, 160, {{3.8f, 4.7f, 4.7f}, 4.7f}},
    {96, 176, {{5.0f, 5.8f, 5.8f}, 5.8f}},
};

}  // namespace

ConsensusLevels consensusLevels(int32_t width, int32_t height) {
    ConsensusLevels strictest{{0, 0, 0}, 0};
    for (const GeometryLevels& g : kCalibrated) {
        if (g.width == width && g.height == height) return g.levels;
        // Each level is raised on its own; an unlisted size ends with 7.1, 7.9, 7.9 and merge 7.9.
        // Width and height are not interchangeable, so 176x96 counts as unlisted.
        for (int i = 0; i < 3; ++i)
            if (g.levels.accept[i] > strictest.accept[i]) strictest.accept[i] = g.levels.accept[i];
        if (g.levels.merge > strictest.merge) strictest.merge = g.levels.merge;
    }
    return strictest;
}

}  // namespace kvr
