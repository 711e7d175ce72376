/*
 * Rates an image by how much of it is usable and how well exposed the usable blocks are. The image
 * is segmented into a block map, each block with a non-negative entry is rated for contrast and
 * brightness, and the ratings are averaged. The share of usable blocks then picks a score band,
 * and the average places the score within it.
 */
#include "image/ImageQuality.h"

#include <cmath>
#include <cstdlib>

#include "kvr.h"

namespace kvr {
namespace {

constexpr double kMidGrey = 127.0;
constexpr double kFullContrastDeviation = 64.0;
// Largest radius whose sum of squares fits the unsigned 32-bit accumulator.
constexpr int32_t kMaxRadius = 127;

// The score value is mean * weight + base. For a mean of 0 to 1 the bands don't overlap: 0.75 to
// 0.99, then 0.5 to 0.74, so coverage outweighs block quality.
struct ScoreRow {
    double minRatio;
    double weight;
    double base;
};
// Tried from the top; the first row whose ratio holds applies.
constexpr ScoreRow kScoreRows[] = {
    {0.75, 0.24, 0.75}, {0.5, 0.24, 0.5}, {0.25, 0.24, 0.25}, {0.1, 0.14, 0.1}, {0.05, 0.04, 0.05},
};
constexpr double kLeastValue = 0.01;

}  // namespace

double blockQuality(const uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y, int32_t r) {
    if (!pixels || r < 0 || r > kMaxRadius) return 0.0;
    // The whole window must lie inside the image; otherwise the block rates 0.
    if (x < r || x > width - r - 1 || y < r || y > height - r - 1) return 0.0;
    uint32_t sum = 0;
    uint32_t sumSquares = 0;
    for (int32_t yy = y - r; yy <= y + r; ++yy) {
        const uint8_t* row = pixels + static_cast<size_t>(yy) * width;
        for (int32_t xx = x - r; xx <= x + r; ++xx) {
            const uint32_t v = row[xx];
            sum += v;
            sumSquares += v * v;
        }
    }
    const double n = static_cast<double>((2 * r + 1) * (2 * r + 1));
    const double mean = sum / n;
    const double variance = sumSquares / n - mean * mean;
    // Rounding can push the variance of a flat block just below zero, which the square root must
    // not see.
    const double deviation = variance > 0.0 ? std::sqrt(variance) : 0.0;
    // Not clamped: a mean above 254 gives a slightly negative brightness.
    const double brightness = 1.0 - std::fabs(mean - kMidGrey) / kMidGrey;
    const double contrast = deviation > kFullContrastDeviation ? 1.0 : deviation / kFullContrastDeviation;
    // The weaker property decides: a mean of 127 with a deviation of 32 gives 0.5.
    return contrast < brightness ? contrast : brightness;
}

int32_t scoreBlockMap(const BlockMap& map, const uint8_t* pixels, int32_t width, int32_t height) {
    const int64_t blocks = static_cast<int64_t>(map.columns) * map.rows;
    if (blocks <= 0 || static_cast<int64_t>(map.entries.size()) < blocks) return 0;
    const int32_t s = map.blockSize;
    double sum = 0.0;
    int64_t valid = 0;
    for (int32_t i = 0; i < map.rows; ++i) {
        for (int32_t j = 0; j < map.columns; ++j) {
            if (map.entries[static_cast<size_t>(i) * map.columns + j] < 0) continue;
            sum += blockQuality(pixels, width, height, s * j + s / 2, s * i + s / 2, s / 2);
            // A block whose window doesn't fit adds 0 but still counts, lowering the mean.
            ++valid;
        }
    }
    // A map of fewer than five blocks passes the fifth test with no usable
    // block at all; it scores 0 rather than averaging over nothing.
    if (valid == 0 || valid < blocks / 5) return 0;
    const double ratio = static_cast<double>(valid) / static_cast<double>(blocks);
    const double mean = sum / static_cast<double>(valid);
    double value = kLeastValue;
    for (const ScoreRow& row : kScoreRows) {
        if (ratio >= row.minRatio) {
            value = mean * row.weight + row.base;
            break;
        }
    }
    // Truncates: a ratio of 0.6 and a mean of 0.3 give 0.572, hence 57.
    return static_cast<int32_t>(value * 100.0);
}

int32_t CSImageQuality::compute(const uint8_t* pixels, int32_t width, int32_t height, int32_t* score) {
    if (!score) return KVR_ERR_NULL_POINTER;
    *score = 0;
    BlockMap map;
    // The score is already 0 here, so a failed segmentation leaves a defined value.
    if (ImageSegmentation().segment(pixels, width, height, map) != 0) return KVR_ERR_BLOCK_MAPS;
    *score = scoreBlockMap(map, pixels, width, height);
    return 0;
}

}  // namespace kvr
