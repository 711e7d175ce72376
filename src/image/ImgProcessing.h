// Raster drawing on 8-bit canvases: an anti-aliased line with optional end
// caps, alpha blending of one pixel, and fillAndShrink, which fills the inside
// of a drawn outline row by row and shrinks the mask about its centre. The
// peripheral keypoint removal of the feature detectors draws the keypoint
// hull with these and keeps the keypoints that land on the filled part.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kvr {

// Drawing colour in byte order blue, green, red, alpha.
struct DrawColour {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t alpha = 255;
};
static_assert(sizeof(DrawColour) == 4);

inline constexpr int32_t kCapNone = 0;
inline constexpr int32_t kCapSquare = 1;  // 7 x 7 square on the end point
inline constexpr int32_t kCapCross = 2;   // arms of two pixels each way

inline constexpr int32_t kCanvasGrey = 0;  // one byte per pixel; the only format drawn

struct DrawCanvas {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = kCanvasGrey;
    DrawColour colour;
    int32_t startCap = kCapNone;
    int32_t endCap = kCapNone;
    uint8_t* pixels = nullptr;  // not owned; width * height bytes
};

class ImgProcessing {
public:
    virtual ~ImgProcessing() = default;

    // Anti-aliased line in the canvas colour; the caps are drawn only when a
    // line was drawn. A null canvas draws nothing.
    void drawLine(DrawCanvas* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1) const;
    // Integer error-diffusion line: every step blends its main pixel and one
    // neighbour with an alpha that falls with the distance from the ideal
    // line. False for a zero-length line.
    bool drawLineAA(DrawCanvas* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1, DrawColour colour) const;
    // Blends the colour's grey value into one pixel; positions outside the
    // canvas are ignored.
    void blendPixel(DrawCanvas* canvas, int32_t x, int32_t y, DrawColour colour) const;
    // Fills each row between its first and last pixel below 255 with 0, then
    // resamples the mask about its centre by the factors (below 1 shrinks).
    void fillAndShrink(uint8_t* mask, int32_t width, int32_t height, float scaleX, float scaleY) const;
    // The bytes fillAndShrink would leave at the given (x, y) pixels (255
    // off the frame), without resampling the rest; the mask is left filled,
    // not shrunk.
    void fillAndShrinkAt(uint8_t* mask, int32_t width, int32_t height, float scaleX, float scaleY,
                         const std::vector<std::pair<int32_t, int32_t>>& points, std::vector<uint8_t>& values) const;
};

}  // namespace kvr
