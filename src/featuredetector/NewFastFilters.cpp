/*
 * Turns an 8-bit image into a summed-area table, from which any box sum costs four reads, and
 * builds the detection steps on it. scoreImage walks the pixels row by row; scorePixel compares
 * the means of growing regions around each one, and suppressAndStore lets the result compete with
 * the neighbours already in the shared ScoreMaps. That competition relies on the row order,
 * because it looks only up and left. For a kept keypoint, patchBoxes derives box sizes from its
 * radius, buildPatch samples the table with them, and framePosition maps working coordinates back
 * to the frame.
 */
#include "featuredetector/NewFastFilters.h"

#include <algorithm>

#include "stream/MessageTable.h"

namespace kvr {
namespace {

constexpr int32_t kCheckLogLevel = 1;
constexpr const char* kCheckSource = "src/featuredetector";

// Only logs; the caller carries on and supplies its own fallback, such as a sum of 0.
void reportCheck(const char* text) { logMessage(kCheckLogLevel, "%s: check failed: %s", kCheckSource, text); }

// The shapes of radii 1 ... 6, built once: scoring needs them for every pixel.
struct RegionShapeTable {
    // One slot more than the largest radius, so a radius indexes it directly; slot 0 keeps the
    // empty default shape.
    RegionShape shapes[kNewFastMaxRadius + 1];
    RegionShapeTable() {
        for (int32_t r = 1; r <= kNewFastMaxRadius; ++r) shapes[r] = regionShape(r);
    }
};
const RegionShapeTable& regionShapes() {
    // Built on the first call; the language makes this initialisation happen once even with
    // concurrent callers.
    static const RegionShapeTable table;
    return table;
}

// Region areas of the scoring, pi r^2 with pi taken as 3.14, single precision.
float regionWeight(int32_t size) { return static_cast<float>(size * size) * 3.14f * 0.25f; }

}  // namespace

// clang-format off
const int32_t kSuppressionMask[kSuppressionSide * kSuppressionSide] = {
    0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0,
    0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
    0, 0, 1, 1, 1, 1, 1, 1, 1, 0, 0,
    0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0,
};
// clang-format on

IntegralImage::IntegralImage(const uint8_t* pixels, int32_t width, int32_t height)
    : width_(std::max(width, 0)), height_(std::max(height, 0)) {
    const size_t stride = static_cast<size_t>(width_) + 1;
    // The zero fill also supplies row 0 and column 0, which the loops never write and boxes
    // touching the top or left border read.
    table_.assign(stride * (static_cast<size_t>(height_) + 1), 0u);
    // Without pixels the table keeps its size and stays zero, so every box inside it sums to 0.
    if (!pixels) return;
    // II(y+1, x+1) = pixel + II(y+1, x) + II(y, x+1) - II(y, x), built as the
    // running row sum plus the entry above: the same values, one read fewer.
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(width_);
        const uint32_t* above = table_.data() + static_cast<size_t>(y) * stride;
        uint32_t* out = table_.data() + (static_cast<size_t>(y) + 1) * stride;
        uint32_t rowSum = 0;
        for (int32_t x = 0; x < width_; ++x) {
            rowSum += row[x];
            out[x + 1] = above[x + 1] + rowSum;
        }
    }
}

// Only the order of the edges is checked, not that they lie inside the table; callers guarantee
// that.
int32_t IntegralImage::boxSum(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    if (!(x1 > x0)) {
        reportCheck("right > left");
        return 0;
    }
    if (!(y0 < y1)) {
        reportCheck("top < bottom");
        return 0;
    }
    // Modular arithmetic: the wrapped terms cancel, the true sum fits.
    const uint32_t sum = at(y0, x0) - at(y0, x1) - at(y1, x0) + at(y1, x1);
    // The signed result holds a full-white box of up to 8421504 pixels (2147483647 / 255).
    return static_cast<int32_t>(sum);
}

// Radius 3 gives 3 * 0.7 + 0.5 = 2.6, so core 2 and a 5 x 5 square; thickness 1 and length 3 add
// four slabs of 3 pixels, area 25 + 12 = 37.
RegionShape regionShape(int32_t radius) {
    RegionShape shape;
    shape.core = static_cast<int32_t>(static_cast<float>(radius) * 0.7f + 0.5f);
    const int32_t side = 2 * shape.core + 1;
    shape.area = side * side;
    const int32_t thickness = radius - shape.core;
    // Radius 1 leaves thickness 0, and radius 2 has core 1 and thickness 1, so both are the plain
    // 3 x 3 square.
    if (thickness >= 1 && thickness < shape.core) {
        shape.slabThickness = thickness;
        shape.slabLength = 4 * shape.core - 2 * radius + 1;
        shape.area += 4 * thickness * shape.slabLength;
    }
    return shape;
}

float regionMean(const IntegralImage& image, int32_t x, int32_t y, int32_t radius) {
    // One arm is a table entry and the other a temporary, so the reference binds to a temporary
    // copy that lives until the function returns.
    const RegionShape& shape = (radius >= 1 && radius <= kNewFastMaxRadius) ? regionShapes().shapes[radius]
                                                                            : regionShape(radius);
    const int32_t a = shape.core;
    int32_t sum = image.boxSum(x - a, y - a, x + a + 1, y + a + 1);
    if (shape.slabThickness > 0) {
        const int32_t t = shape.slabThickness;
        const int32_t half = (shape.slabLength - 1) / 2;  // 2a - r
        // The slabs touch the square without overlapping it, so each pixel counts once and the
        // divisor shape.area matches. They reach a + t = radius pixels from the centre.
        sum += image.boxSum(x - a - t, y - half, x - a, y + half + 1);          // left
        sum += image.boxSum(x + a + 1, y - half, x + a + 1 + t, y + half + 1);  // right
        sum += image.boxSum(x - half, y - a - t, x + half + 1, y - a);          // top
        sum += image.boxSum(x - half, y + a + 1, x + half + 1, y + a + 1 + t);  // bottom
    }
    return static_cast<float>(sum) / static_cast<float>(shape.area);
}

PixelScore scorePixel(const IntegralImage& image, int32_t x, int32_t y) {
    PixelScore best;
    // Means are never negative, so -1 marks that no smaller region has been measured yet.
    float previousMean = -1.0f;
    float previousWeight = 0.0f;
    int32_t previousSign = 0;
    for (int32_t size : kNewFastRegionSizes) {
        const int32_t radius = size / 2;
        const float weight = regionWeight(size);
        const float mean = regionMean(image, x, y, radius);
        int32_t sign = 0;
        if (previousMean >= 0.0f) {
            // The areas' constant cancels, leaving 1 - (previous size / size)^4: 0.870 from size 3
            // to 5, but 0.487 from 11 to 13. Equal relative changes thus score less at larger
            // radii.
            const float shrink = 1.0f - previousWeight * previousWeight / (weight * weight);
            float score;
            bool defined = true;
            // An equal mean counts as a rise, so a fall at the next size is a reversal.
            if (mean >= previousMean) {
                sign = 1;
                // Both means 0 would give 0/0; such a score never passes.
                defined = mean != 0.0f;
                score = defined ? shrink * (mean - previousMean) / mean : 0.0f;
            } else {
                sign = -1;
                score = shrink * (previousMean - mean) / previousMean;
            }
            // Leaves before the reversing step can score; what earlier steps found is kept. The
            // first comparison cannot stop here, as previousSign is still 0.
            if (sign * previousSign < 0) break;
            if (defined && score > kNewFastScoreThreshold) {
                best.score = std::max(score, best.score);
                best.radius = radius;
            }
        }
        // Updated after weak steps too, so each size is compared with the one directly before it.
        previousWeight = weight;
        previousMean = mean;
        previousSign = sign;
    }
    return best;
}

ScoreMaps::ScoreMaps(int32_t w, int32_t h)
    : width(std::max(w, 0)),
      height(std::max(h, 0)),
      scores(static_cast<size_t>(width) * static_cast<size_t>(height), 0.0f),
      radii(static_cast<size_t>(width) * static_cast<size_t>(height), 0) {}

bool suppressAndStore(ScoreMaps& maps, const int32_t* mask, int32_t x, int32_t y, float best, int32_t bestRadius) {
    const int32_t half = kSuppressionHalf;
    for (int32_t dy = 0; dy >= -half; --dy) {
        // In the pixel's own row only the columns to its left are scored yet.
        const int32_t lastColumn = dy == 0 ? -1 : half;
        // Points at the middle column so that dx can index it from -5 to 5; dy = -5 selects mask
        // row 0 and dy = 0 row 5.
        const int32_t* maskRow = mask + (dy + half) * kSuppressionSide + half;
        for (int32_t dx = lastColumn; dx >= -half; --dx) {
            if (maskRow[dx] == 0) continue;
            float& neighbour = maps.score(x + dx, y + dy);
            if (neighbour == 0.0f) continue;
            // Neighbours cleared before this return stay cleared although the pixel itself is not
            // stored. On a full tie the later pixel wins.
            if (neighbour > best || (neighbour == best && maps.radius(x + dx, y + dy) > bestRadius)) return false;
            neighbour = 0.0f;
        }
    }
    maps.score(x, y) = best;
    maps.radius(x, y) = bestRadius;
    return true;
}

void scoreImage(const IntegralImage& image, ScoreMaps& maps, const int32_t* mask) {
    // Sides of 12 pixels or fewer leave nothing to score; at 13 only position 6 remains.
    const int32_t m = kNewFastMargin;
    for (int32_t y = m; y < image.height() - m; ++y) {
        for (int32_t x = m; x < image.width() - m; ++x) {
            const PixelScore s = scorePixel(image, x, y);
            // Zero means an empty entry in the maps, so a pixel without a score must not clear its
            // neighbours.
            if (s.score == 0.0f) continue;
            suppressAndStore(maps, mask, x, y, s.score, s.radius);
        }
    }
}

// Radius 6 on the plain frame gives scale 2.64 and half-sizes 6, 4 and 2; on the doubled frame
// they are 13, 8 and 4. A half-size of 0 is valid and reads a single pixel.
PatchBoxes patchBoxes(int32_t radius, bool doubled) {
    PatchBoxes boxes;
    const float scale = static_cast<float>(radius) * (doubled ? 0.88f : 0.44f);
    const double factor = static_cast<double>(scale) / 31.831;
    float weightSum = 0.0f;
    for (float w : kPatchBoxWeights) weightSum += w;
    for (int32_t k = 0; k < kPatchBoxCount; ++k) {
        boxes.half[k] = static_cast<int32_t>(kPatchBoxBaseSizes[k] * factor + 0.5);
        boxes.weight[k] = kPatchBoxWeights[k] / weightSum;
    }
    return boxes;
}

void buildPatch(const IntegralImage& image, int32_t x, int32_t y, const PatchBoxes& boxes, int32_t patchRadius,
                uint8_t* patch) {
    const int32_t side = 2 * patchRadius + 1;
    const int32_t w = image.width();
    const int32_t h = image.height();
    // The boxes are the same for every patch byte, so their checks and areas
    // are settled once; a failing box contributes nothing.
    bool usable[kPatchBoxCount];
    float area[kPatchBoxCount];
    for (int32_t k = 0; k < kPatchBoxCount; ++k) {
        const int32_t r = boxes.half[k];
        usable[k] = r >= 0;
        if (!usable[k]) reportCheck("right > left");
        area[k] = static_cast<float>((2 * r + 1) * (2 * r + 1));
    }
    for (int32_t j = y - patchRadius; j <= y + patchRadius; ++j) {
        uint8_t* out = patch + static_cast<size_t>(j - y + patchRadius) * static_cast<size_t>(side);
        if (j < 0 || j >= h) {
            std::fill(out, out + side, uint8_t{0});
            continue;
        }
        // Integral rows of each box's top and bottom edge; null when the box
        // leaves the image vertically.
        const uint32_t* top[kPatchBoxCount];
        const uint32_t* bottom[kPatchBoxCount];
        for (int32_t k = 0; k < kPatchBoxCount; ++k) {
            const int32_t r = boxes.half[k];
            // The bottom edge may equal h because the table has one row more than the image.
            const bool inside = usable[k] && j - r >= 0 && j + r + 1 <= h;
            top[k] = inside ? image.row(j - r) : nullptr;
            bottom[k] = inside ? image.row(j + r + 1) : nullptr;
        }
        for (int32_t i = x - patchRadius; i <= x + patchRadius; ++i) {
            uint8_t& value = out[i - x + patchRadius];
            if (i < 0 || i >= w) {
                value = 0;
                continue;
            }
            float sum = 0.0f;
            // With half-sizes 6, 4 and 2, column 4 loses the largest box; the remaining weights
            // sum to about 0.903, so a uniform 200 becomes 180.
            for (int32_t k = 0; k < kPatchBoxCount; ++k) {
                const int32_t r = boxes.half[k];
                // A box that leaves the image is dropped, the others keep
                // their weights (no renormalisation).
                if (!top[k] || i - r < 0 || i + r + 1 > w) continue;
                const int32_t left = i - r, right = i + r + 1;
                const uint32_t boxSum = bottom[k][right] - bottom[k][left] - top[k][right] + top[k][left];
                const float mean = static_cast<float>(static_cast<int32_t>(boxSum)) / area[k];
                sum += boxes.weight[k] * mean;
            }
            // The weights add up to 1 within rounding; keep the byte in range.
            value = static_cast<uint8_t>(std::min(sum, 255.0f));
        }
    }
}

// Odd positions round up: 13 becomes 7, while 12 becomes 6.
std::pair<int32_t, int32_t> framePosition(int32_t x, int32_t y, bool doubled) {
    if (!doubled) return {x, y};
    return {static_cast<int32_t>(static_cast<float>(x) * 0.5f + 0.5f),
            static_cast<int32_t>(static_cast<float>(y) * 0.5f + 0.5f)};
}

}  // namespace kvr
