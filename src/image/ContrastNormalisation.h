// ContrastNormalisation: evens out a frame before keypoint detection. A light
// 3x3 binomial blur takes off pixel noise, then each pixel is set relative to
// the mean and spread of its neighbourhood, so that dry, wet, pale and
// saturated touches all reach the detector with ridges of about the same
// contrast. The accurate matching profile detects on the result.
#pragma once

#include <cstdint>
#include <vector>

namespace kvr {

struct ContrastOptions {
    int32_t radius = 6;       // the neighbourhood is (2 radius + 1) squared, about two ridge periods
    double spread = 40.0;     // grey levels per standard deviation of the neighbourhood
    double minVariance = 1.0; // keeps flat areas from blowing up
};

// Working storage of one normalisation, kept by a caller that normalises
// frame after frame so that it is allocated once.
struct ContrastScratch {
    std::vector<uint8_t> blurred;
    std::vector<int64_t> sum, squares;  // integral images of the edge-extended frame
};

// out receives width x height bytes; borders repeat the edge pixels. Where
// the processor has AVX2 the last step runs four pixels at a time (with NEON
// on 64-bit ARM two), with the same result; `portable` forces the scalar one
// (for tests).
void normaliseContrast(const uint8_t* pixels, int32_t width, int32_t height, const ContrastOptions& options,
                       std::vector<uint8_t>& out, bool portable = false);
void normaliseContrast(const uint8_t* pixels, int32_t width, int32_t height, const ContrastOptions& options,
                       std::vector<uint8_t>& out, ContrastScratch& scratch, bool portable = false);

}  // namespace kvr
