// Reading grey images (PNG, PGM, BMP, ...) for the tools, and matching an
// image's size to a sensor model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvrtool {

struct GreyImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Loads and converts to 8-bit grey; on failure returns false with a message.
bool loadGreyImage(const std::string& path, GreyImage& image, std::string& error);

// The model whose frame has this size ("vq20c", ...), or null.
const char* modelForSize(int32_t width, int32_t height);
bool modelSize(const std::string& model, int32_t& width, int32_t& height);
// "88x88 (vq20c), 160x160 (vq40c) or 96x176 (vq60c)"
std::string expectedSizes();

}  // namespace kvrtool
