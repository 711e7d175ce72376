/*
 * Keeps a caller's one-byte-per-pixel buffer and builds a BMP-layout copy beside it. setImage
 * fills the info header first, because bmpStride reads width and depth from it to size the rows.
 * The ownership flag it stores decides whether release, which the destructor also calls, frees the
 * caller's buffer.
 */
#include "image/BitmapUtil.h"

#include <cstring>

namespace kvr {

BitmapUtil::BitmapUtil() = default;

BitmapUtil::~BitmapUtil() { release(); }

// Rounds the row's bits up to whole 32-bit words, as BMP requires: 10 grey pixels are 80 bits, so
// 12 bytes; 10 colour pixels are 240 bits, so 32 bytes.
int32_t BitmapUtil::bmpStride() const {
    return ((infoHeader_.bitsPerPixel * infoHeader_.width + 31) / 32) * 4;
}

void BitmapUtil::setImage(uint8_t* pixels, int32_t width, int32_t height, int32_t format, bool owns) {
    pixels_ = pixels;
    format_ = format;
    ownsPixels_ = owns;

    const bool grey = format == kFormatGrey;
    infoHeader_.width = width;
    infoHeader_.height = height;
    infoHeader_.bitsPerPixel = grey ? 8 : 24;
    const uint32_t headerBytes = grey ? 1078 : 54;
    const int32_t stride = bmpStride();
    infoHeader_.imageSize = static_cast<uint32_t>(stride) * static_cast<uint32_t>(height);
    infoHeader_.coloursUsed = grey ? 256 : 0;
    infoHeader_.importantColours = grey ? 256 : 0;
    fileHeader_.dataOffset = headerBytes;
    fileHeader_.fileSize = infoHeader_.imageSize + headerBytes;
    if (grey) {
        for (int i = 0; i < 256; ++i) {
            palette_[4 * i + 0] = static_cast<uint8_t>(i);
            palette_[4 * i + 1] = static_cast<uint8_t>(i);
            palette_[4 * i + 2] = static_cast<uint8_t>(i);
            palette_[4 * i + 3] = 0;
        }
    }

    const int bytesPerPixel = grey ? 1 : 3;
    bmpPixels_.assign(width > 0 && height > 0 ? static_cast<size_t>(stride) * height : 0, 0);
    for (int32_t y = 0; y < height; ++y) {
        if (grey && pixels) {
            // One byte a pixel: the row as it is.
            std::memcpy(bmpPixels_.data() + static_cast<size_t>(y) * stride, pixels + static_cast<size_t>(y) * width,
                        static_cast<size_t>(width));
            continue;
        }
        for (int32_t x = 0; x < width; ++x) {
            // Without a source buffer the copy is white; in colour the one grey value fills all
            // three channels.
            const uint8_t v = pixels ? pixels[static_cast<size_t>(y) * width + x] : 255;
            for (int b = 0; b < bytesPerPixel; ++b)
                bmpPixels_[static_cast<size_t>(y) * stride + x * bytesPerPixel + b] = v;
        }
    }
}

void BitmapUtil::release() {
    bmpPixels_.clear();
    bmpPixels_.shrink_to_fit();
    if (ownsPixels_) delete[] pixels_;
    // With pointer and flag cleared, a second release, such as the destructor's, frees nothing
    // twice.
    pixels_ = nullptr;
    ownsPixels_ = false;
}

}  // namespace kvr
