#include "image/ImgProcessing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kvr {
namespace {

// Scaled length of the line's major axis in the error-diffusion line; the
// alpha is taken from bits 16 to 23 of the scaled error.
constexpr double kLineScale = 16777087.0;
constexpr int64_t kNeighbourLimit = 0xFF0000;

// Sizes as 64-bit values so that no intermediate overflows; with the int16
// keypoint coordinates the library draws, every value fits 32 bits and the
// results equal 32-bit arithmetic.
int32_t lineAlpha(int64_t v) { return 255 - static_cast<int32_t>((v >> 16) & 0xFF); }

DrawColour withAlpha(DrawColour colour, int32_t alpha) {
    colour.alpha = static_cast<uint8_t>(alpha);
    return colour;
}

}  // namespace

void ImgProcessing::drawLine(DrawCanvas* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
    if (!canvas) return;
    if (!drawLineAA(canvas, x0, y0, x1, y1, canvas->colour)) return;
    const auto drawCap = [&](int32_t cap, int32_t x, int32_t y) {
        if (cap == kCapSquare) {
            for (int32_t dy = -3; dy <= 3; ++dy)
                for (int32_t dx = -3; dx <= 3; ++dx) blendPixel(canvas, x + dx, y + dy, canvas->colour);
        } else if (cap == kCapCross) {
            for (int32_t i = 0; i <= 2; ++i) {
                blendPixel(canvas, x - i, y, canvas->colour);
                blendPixel(canvas, x + i, y, canvas->colour);
            }
            for (int32_t i = 0; i <= 2; ++i) {
                blendPixel(canvas, x, y - i, canvas->colour);
                blendPixel(canvas, x, y + i, canvas->colour);
            }
        }
    };
    drawCap(canvas->startCap, x0, y0);
    drawCap(canvas->endCap, x1, y1);
}

bool ImgProcessing::drawLineAA(DrawCanvas* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                               DrawColour colour) const {
    const int64_t sx = x0 < x1 ? 1 : -1;
    const int64_t sy = y0 < y1 ? 1 : -1;
    const int64_t dx = std::llabs(static_cast<int64_t>(x1) - x0);
    const int64_t dy = std::llabs(static_cast<int64_t>(y1) - y0);
    const int64_t lengthSq = dx * dx + dy * dy;
    if (lengthSq == 0) return false;
    const double ed = std::sqrt(static_cast<double>(lengthSq));
    const int64_t k = static_cast<int64_t>(kLineScale / ed);
    const int64_t scaledX = dx * k;
    const int64_t scaledY = dy * k;
    int64_t err = scaledX - scaledY;
    int64_t x = x0, y = y0;
    for (;;) {
        blendPixel(canvas, static_cast<int32_t>(x), static_cast<int32_t>(y),
                   withAlpha(colour, lineAlpha(std::llabs(err - scaledX + scaledY))));
        const int64_t e2 = err;
        const int64_t x2 = x;
        if (2 * e2 >= -scaledX) {
            if (x == x1) return true;
            if (e2 + scaledY < kNeighbourLimit)
                blendPixel(canvas, static_cast<int32_t>(x), static_cast<int32_t>(y + sy),
                           withAlpha(colour, lineAlpha(e2 + scaledY)));
            err -= scaledY;
            x += sx;
        }
        if (2 * e2 <= scaledY) {
            if (y == y1) return true;
            if (scaledX - e2 < kNeighbourLimit)
                blendPixel(canvas, static_cast<int32_t>(x2 + sx), static_cast<int32_t>(y),
                           withAlpha(colour, lineAlpha(scaledX - e2)));
            err += scaledX;
            y += sy;
        }
    }
}

void ImgProcessing::blendPixel(DrawCanvas* canvas, int32_t x, int32_t y, DrawColour colour) const {
    if (!canvas || !canvas->pixels) return;
    if (x < 0 || y < 0 || x >= canvas->width || y >= canvas->height) return;
    if (canvas->format != kCanvasGrey) return;  // colour canvases are never drawn on
    const float a = static_cast<float>(colour.alpha) / 255.0f;
    const int32_t grey = std::min((151 * colour.green + 77 * colour.red + 28 * colour.blue) >> 8, 255);
    uint8_t& pixel = canvas->pixels[static_cast<size_t>(y) * canvas->width + x];
    const float blended = (1.0f - a) * static_cast<float>(pixel) + static_cast<float>(grey) * a;
    pixel = static_cast<uint8_t>(std::clamp(blended, 0.0f, 255.0f));
}

namespace {

// Fills each row of the mask from its first pixel below 255 up to, not
// including, its last.
void fillRows(uint8_t* mask, int32_t width, int32_t height) {
    for (int32_t row = 0; row < height; ++row) {
        uint8_t* line = mask + static_cast<size_t>(row) * width;
        int32_t first = -1, last = -1;
        for (int32_t col = 0; col < width; ++col) {
            if (line[col] < 255) {
                if (first < 0) first = col;
                last = col;
            }
        }
        if (first >= 0 && last > first) std::memset(line + first, 0, static_cast<size_t>(last - first));
    }
}

// The source cell of an offset from the centre: floor-like (an offset at or
// below 0 takes the cell one further out with full weight on its second
// pixel), or none when it falls outside [low, high). Compared as floats first,
// so a zero or non-finite factor gives no cell.
struct ShrinkCell {
    int32_t index;
    float fraction;
    bool inside;
};

ShrinkCell shrinkCell(int32_t offset, float scale, int32_t low, int32_t high, bool lowInclusive) {
    const float position = static_cast<float>(offset) / scale;
    const float whole = position > 0.0f ? std::trunc(position) : std::trunc(position - 1.0f);
    const bool inside = (lowInclusive ? whole >= static_cast<float>(low) : whole > static_cast<float>(low)) &&
                        whole < static_cast<float>(high);
    return ShrinkCell{inside ? static_cast<int32_t>(whole) : 0, position - whole, inside};
}

// One output byte of the shrink from the filled mask, for cells inside;
// block pixels beyond the last column or row count as 255.
uint8_t shrunkByte(const uint8_t* filled, int32_t width, int32_t height, int32_t halfW, int32_t halfH,
                   const ShrinkCell& rowCell, const ShrinkCell& columnCell) {
    const auto at = [&](int32_t row, int32_t col) -> double {
        if (row >= height || col >= width) return 255.0;
        return filled[static_cast<size_t>(row) * width + col];
    };
    const int32_t row = rowCell.index + halfH;
    const double ry = rowCell.fraction;
    const double fy = 1.0 - ry;
    const int32_t col = columnCell.index + halfW;
    const float rx = columnCell.fraction;
    const double p = at(row, col), q = at(row, col + 1);
    const double r = at(row + 1, col), t = at(row + 1, col + 1);
    // Only these two products are single precision.
    const double qx = static_cast<float>(q) * rx;
    const double tx = static_cast<float>(t) * rx;
    const double fx = 1.0 - static_cast<double>(rx);
    const double v = (qx + p * fx) * fy + (tx + r * fx) * ry;
    return v > 0.0 ? (v < 255.0 ? static_cast<uint8_t>(static_cast<int32_t>(v)) : 255) : 0;
}

}  // namespace

void ImgProcessing::fillAndShrink(uint8_t* mask, int32_t width, int32_t height, float scaleX, float scaleY) const {
    if (!mask || width <= 0 || height <= 0) return;
    const size_t size = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<uint8_t> work(mask, mask + size);
    std::vector<uint8_t> out(size, 255);
    fillRows(work.data(), width, height);

    // Shrink about the centre.
    const int32_t halfW = width / 2;
    const int32_t halfH = height / 2;
    // Columns do not depend on the row: their cells are found once.
    std::vector<ShrinkCell> columns(static_cast<size_t>(2 * halfW));
    for (int32_t dx = -halfW; dx < halfW; ++dx) columns[dx + halfW] = shrinkCell(dx, scaleX, -halfW, halfW, true);
    for (int32_t dy = -halfH; dy < halfH; ++dy) {
        const ShrinkCell rowCell = shrinkCell(dy, scaleY, -halfH, halfH, false);
        uint8_t* line = out.data() + static_cast<size_t>(dy + halfH) * width;
        if (!rowCell.inside) continue;  // stays 255
        for (int32_t dx = -halfW; dx < halfW; ++dx) {
            const ShrinkCell& columnCell = columns[dx + halfW];
            if (!columnCell.inside) continue;
            line[dx + halfW] = shrunkByte(work.data(), width, height, halfW, halfH, rowCell, columnCell);
        }
    }
    std::memcpy(mask, out.data(), size);
}

void ImgProcessing::fillAndShrinkAt(uint8_t* mask, int32_t width, int32_t height, float scaleX, float scaleY,
                                    const std::vector<std::pair<int32_t, int32_t>>& points,
                                    std::vector<uint8_t>& values) const {
    values.assign(points.size(), 255);
    if (!mask || width <= 0 || height <= 0) return;
    fillRows(mask, width, height);
    const int32_t halfW = width / 2;
    const int32_t halfH = height / 2;
    for (size_t i = 0; i < points.size(); ++i) {
        const auto [x, y] = points[i];
        // Pixels off the frame, and the last column or row of an odd side,
        // are never written by the shrink: they stay 255.
        if (x < 0 || y < 0 || x >= 2 * halfW || y >= 2 * halfH) continue;
        const ShrinkCell rowCell = shrinkCell(y - halfH, scaleY, -halfH, halfH, false);
        const ShrinkCell columnCell = shrinkCell(x - halfW, scaleX, -halfW, halfW, true);
        if (rowCell.inside && columnCell.inside)
            values[i] = shrunkByte(mask, width, height, halfW, halfH, rowCell, columnCell);
    }
}

}  // namespace kvr
