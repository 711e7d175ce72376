// One image file turned into one sensor frame. The model comes from --model
// or from the image size; an image larger than a frame is refused unless
// --crop cuts a frame of the model's size out of it, at the centre of the
// print's foreground or with its top-left corner at a given place.
#pragma once

#include <cstdint>
#include <string>

#include "ImageFile.h"

namespace kvrtool {

struct CropRequest {
    bool enabled = false;
    bool centre = false;  // else the corner below
    int32_t x = 0, y = 0;
};

// "centre" (or "center") or "X,Y" with whole numbers X, Y >= 0.
bool parseCrop(const std::string& text, CropRequest& crop);

// The model a crop cuts for when --model is not given.
inline constexpr const char* kDefaultCropModel = "vq40c";

struct FrameRequest {
    std::string model;  // empty: from the image size
    CropRequest crop;
};

struct Frame {
    GreyImage image;
    std::string model;
    bool cropped = false;
    int32_t cropX = 0, cropY = 0;  // top-left corner of the cut inside the image
};

// Reads `path` as a frame for `request`; the size is checked from the header
// before decoding. False with a message in words.
bool loadFrame(const std::string& path, const FrameRequest& request, Frame& frame, std::string& error);

// Top-left corner of the frame-sized cut centred on the foreground of
// `image` (the image centre when no block is foreground).
void foregroundCentreCut(const GreyImage& image, int32_t width, int32_t height, int32_t& x, int32_t& y);

}  // namespace kvrtool
