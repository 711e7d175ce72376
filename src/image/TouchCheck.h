// TouchCheck: whether a frame shows a finger at all, measured before any
// matching so that a host can ask for another touch instead of reporting
// "not you". Three measures over square blocks of the frame: the share of
// blocks that carry grey-level variation (the finger's foreground), the ridge
// contrast of those blocks, and the share of blocks whose local spectrum has
// most of its energy at ridge periods (5 to 15 pixels at 500 dpi). A blank,
// saturated or smoothly shaded frame has no foreground; random noise spreads
// its energy over every frequency; stripes far from ridge periods keep
// theirs outside the band. Regular stripes at ridge periods are told apart
// from ridges by their coherence: every block of a stripe pattern has one
// clean orientation, while a finger's ridges curve, break and carry pores
// and sensor noise within each block, even where they run nearly parallel.
#pragma once

#include <cstdint>

namespace kvr {

struct TouchMeasures {
    int32_t foregroundPercent = 0;  // blocks with variation, per cent of all blocks
    int32_t contrast = 0;           // median grey-level standard deviation of those blocks
    int32_t ridgePercent = 0;       // foreground blocks with ridge-period energy, per cent of all blocks
    int32_t coherence = 0;          // median orientation coherence of the foreground blocks, per mille
};

// The least values a touch must reach; the defaults lie below every real
// frame of the shared data that gives keypoints (see TouchCheck.cpp).
struct TouchLimits {
    int32_t minForegroundPercent = 50;
    int32_t minContrast = 5;
    int32_t minRidgePercent = 10;
    int32_t maxCoherence = 965;  // above it the foreground is a stripe pattern, not ridges
};

// Measures an 8-bit grey frame (rows without gaps). Frames smaller than one
// block measure as all zero.
TouchMeasures measureTouch(const uint8_t* pixels, int32_t width, int32_t height);

bool touchPasses(const TouchMeasures& measures, const TouchLimits& limits = TouchLimits{});
// touchPasses(measureTouch(...), limits) for a caller that needs only the
// answer: the ridge spectrum stops once enough blocks show ridges.
bool touchPasses(const uint8_t* pixels, int32_t width, int32_t height, const TouchLimits& limits = TouchLimits{});

}  // namespace kvr
