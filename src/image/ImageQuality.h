// Quality of one frame, 0 to 99, for KVR_GetImageQuality: how much of the frame
// shows ridge flow (the foreground block map) combined with the brightness and
// contrast of the blocks that do. It rates flow and contrast; it does not
// decide whether the frame shows a finger.
#pragma once

#include <cstdint>

#include "image/ImageSegmentation.h"

namespace kvr {

class ImageQuality {
public:
    virtual ~ImageQuality() = default;
    virtual const char* name() const = 0;
    // 0 with *score set, or a negative code (then *score is 0).
    virtual int32_t compute(const uint8_t* pixels, int32_t width, int32_t height, int32_t* score) = 0;
};

class CSImageQuality final : public ImageQuality {
public:
    const char* name() const override { return "CSImageQualityComputer"; }
    // KVR_ERR_BLOCK_MAPS when the frame cannot be segmented.
    int32_t compute(const uint8_t* pixels, int32_t width, int32_t height, int32_t* score) override;
};

// Brightness and contrast of the (2r + 1)^2 window centred on (x, y), 0 to 1;
// 0 when the window does not fit the image. r must lie in 0 ... 127.
double blockQuality(const uint8_t* pixels, int32_t width, int32_t height, int32_t x, int32_t y, int32_t r);

// The score of a frame from its block map: the share of usable blocks and
// their mean blockQuality.
int32_t scoreBlockMap(const BlockMap& map, const uint8_t* pixels, int32_t width, int32_t height);

}  // namespace kvr
