// Building blocks of the box-filter (NewFast) detector, kept apart from the
// detector class so each rule can be exercised on small images: the integral
// image, the roughly circular region means, the per-pixel score with its
// one-pass suppression, the weighted three-box patch and the position rounding
// of doubled images. NewFastFeatureDetector::detect strings them together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace kvr {

// Summed-area table of an 8-bit image: (width + 1) x (height + 1) entries,
// first row and column 0. Entries are kept modulo 2^32 so that a large frame
// cannot overflow; every box sum (at most 255 x box area) comes out exact.
class IntegralImage {
public:
    IntegralImage() = default;
    // Throws std::bad_alloc when the table cannot be allocated.
    IntegralImage(const uint8_t* pixels, int32_t width, int32_t height);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

    // Sum over columns [x0, x1) and rows [y0, y1). The box must lie inside the
    // image; an empty or inverted box fails the internal check and sums to 0.
    int32_t boxSum(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const;

    // Integral row y (0 ... height), width + 1 entries, for callers that read
    // many boxes along one row; entries are modulo 2^32, so only differences
    // of four of them are meaningful.
    const uint32_t* row(int32_t y) const {
        return table_.data() + static_cast<std::size_t>(y) * (static_cast<std::size_t>(width_) + 1);
    }

private:
    uint32_t at(int32_t y, int32_t x) const { return row(y)[x]; }

    int32_t width_ = 0;
    int32_t height_ = 0;
    std::vector<uint32_t> table_;
};

// Region sizes scored around every pixel, smallest first; radius = size / 2.
inline constexpr int32_t kNewFastRegionSizes[] = {3, 5, 7, 9, 11, 13};
inline constexpr int32_t kNewFastRegionCount = 6;
inline constexpr int32_t kNewFastMaxRadius = 13 / 2;
// Pixels closer than this to a border are never scored; it also keeps every
// region and every suppression neighbour inside the image.
inline constexpr int32_t kNewFastMargin = 13 / 2;
// Relative change of the mean that a radius step must exceed to count.
inline constexpr double kNewFastScoreThreshold = 0.01;

// The digital disc of radius `radius`: a central square of half-side `core`
// and, when 1 <= slabThickness < core, four side slabs of that thickness and
// of length slabLength, centred on the square's sides and touching them.
struct RegionShape {
    int32_t core = 0;
    int32_t slabThickness = 0;  // 0 when the region has no slabs
    int32_t slabLength = 0;
    int32_t area = 0;
};
RegionShape regionShape(int32_t radius);

// Mean intensity of the region of `radius` (1 ... 6) centred on (x, y); the
// caller keeps the region inside the image (see kNewFastMargin).
float regionMean(const IntegralImage& image, int32_t x, int32_t y, int32_t radius);

struct PixelScore {
    float score = 0;     // 0: the pixel is no keypoint candidate
    int32_t radius = 0;  // radius of the last size step that passed the threshold
};

// The strongest relative change of the region mean between consecutive sizes,
// stopping where the change reverses its direction.
PixelScore scorePixel(const IntegralImage& image, int32_t x, int32_t y);

// Score and radius per pixel of the working image; 0 where nothing is stored.
struct ScoreMaps {
    ScoreMaps(int32_t width, int32_t height);

    float& score(int32_t x, int32_t y) { return scores[index(x, y)]; }
    float score(int32_t x, int32_t y) const { return scores[index(x, y)]; }
    int32_t& radius(int32_t x, int32_t y) { return radii[index(x, y)]; }
    int32_t radius(int32_t x, int32_t y) const { return radii[index(x, y)]; }

    std::size_t index(int32_t x, int32_t y) const {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
    }

    int32_t width = 0;
    int32_t height = 0;
    std::vector<float> scores;
    std::vector<int32_t> radii;
};

// Side of the square suppression window and its disc of radius 5 (1 = part of
// the disc), rows top to bottom.
inline constexpr int32_t kSuppressionSide = 11;
inline constexpr int32_t kSuppressionHalf = kSuppressionSide / 2;
extern const int32_t kSuppressionMask[kSuppressionSide * kSuppressionSide];

// One-pass suppression of pixel (x, y) with score `best` and radius
// `bestRadius` against the already scored half of its disc (the rows above it
// and the pixels to its left), walked from row 0 upwards and, within a row,
// from the right. A neighbour that scores higher, or as high with a larger
// radius, wins and ends the walk (false); every other scored neighbour met is
// cleared. When the walk completes the pixel is stored in the maps (true).
// (x, y) must be at least kSuppressionHalf away from every border.
bool suppressAndStore(ScoreMaps& maps, const int32_t* mask, int32_t x, int32_t y, float best, int32_t bestRadius);

// Scores every pixel at least kNewFastMargin inside the image, row by row,
// and suppresses as it goes. `maps` must have the image's size and be zero.
void scoreImage(const IntegralImage& image, ScoreMaps& maps, const int32_t* mask);

// The three patch boxes: base sizes, weights (normalised by their sum in
// single precision) and the half-sizes that follow a keypoint's radius.
inline constexpr int32_t kPatchBoxCount = 3;
inline constexpr int32_t kPatchBoxBaseSizes[kPatchBoxCount] = {76, 46, 23};
inline constexpr float kPatchBoxWeights[kPatchBoxCount] = {0.1618f, 0.5502f, 0.9495f};
struct PatchBoxes {
    int32_t half[kPatchBoxCount] = {};
    float weight[kPatchBoxCount] = {};
};
PatchBoxes patchBoxes(int32_t radius, bool doubled);

// Fills the (2 patchRadius + 1)^2 patch around (x, y), sampled at one-pixel
// spacing: each byte is the weighted sum of the box means around it, boxes
// not wholly inside the image left out, 0 outside the image.
void buildPatch(const IntegralImage& image, int32_t x, int32_t y, const PatchBoxes& boxes, int32_t patchRadius,
                uint8_t* patch);

// Frame position of a keypoint found at working position (x, y): halved and
// rounded in single precision when the working image is the doubled frame.
std::pair<int32_t, int32_t> framePosition(int32_t x, int32_t y, bool doubled);

}  // namespace kvr
