// Reading grey images for the tools: the file is checked and its header read
// (format and dimensions) before anything is decoded, and every refusal is
// told in plain words. Also the frame sizes of the sensor models.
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

struct ImageHeader {
    const char* format = "";  // "PNG", "PGM", ...
    int32_t width = 0;
    int32_t height = 0;
};

// Images with a longer side are refused from their header, before decoding.
inline constexpr int32_t kMaxImageSide = 8192;

// The formats the tools read, for messages and help texts.
const char* readableFormats();

// Checks that `path` is a non-empty file in a format the tools read and reads
// its dimensions from the header. On failure: false and the reason in words
// ("no such file", "is a directory", "is empty", ...).
bool readImageHeader(const std::string& path, ImageHeader& header, std::string& error);

// readImageHeader, the size limit, then decoding and conversion to 8-bit grey.
bool loadGreyImage(const std::string& path, GreyImage& image, std::string& error);

// The model whose frame has this size ("vq20c", ...), or null.
const char* modelForSize(int32_t width, int32_t height);
bool modelSize(const std::string& model, int32_t& width, int32_t& height);
// "88x88 (vq20c), 160x160 (vq40c) or 96x176 (vq60c)"
std::string expectedSizes();

}  // namespace kvrtool
