// BitmapUtil: the 8-bit grey image that passes between the sensor models, the
// feature detectors and the quality measure. Consumers read pixelData(),
// width() and height(); a Windows-BMP layout copy is kept beside the grey
// buffer for hosts and tools that want to dump a frame.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace kvr {

#pragma pack(push, 1)
struct BmpFileHeader {
    uint16_t type = 0x4D42;  // "BM"
    uint32_t fileSize = 0;
    uint32_t reserved = 0;
    uint32_t dataOffset = 0;
};
struct BmpInfoHeader {
    uint32_t size = 40;
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitsPerPixel = 8;
    uint32_t compression = 0;
    uint32_t imageSize = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    uint32_t coloursUsed = 0;
    uint32_t importantColours = 0;
};
#pragma pack(pop)
static_assert(sizeof(BmpFileHeader) == 14);
static_assert(sizeof(BmpInfoHeader) == 40);

class BitmapUtil {
public:
    static constexpr int32_t kFormatGrey = 1;
    static constexpr int32_t kFormatColour = 2;

    BitmapUtil();
    virtual ~BitmapUtil();
    BitmapUtil(const BitmapUtil&) = delete;
    BitmapUtil& operator=(const BitmapUtil&) = delete;

    // Takes `pixels` without copying; with `owns` the image frees it (it must
    // come from new[]). Fills the BMP headers and the BMP pixel copy.
    void setImage(uint8_t* pixels, int32_t width, int32_t height, int32_t format, bool owns);
    void release();

    const uint8_t* pixelData() const { return pixels_; }
    int32_t width() const { return infoHeader_.width; }
    int32_t height() const { return infoHeader_.height; }
    int32_t format() const { return format_; }

    const BmpFileHeader& fileHeader() const { return fileHeader_; }
    const BmpInfoHeader& infoHeader() const { return infoHeader_; }
    const std::vector<uint8_t>& bmpPixels() const { return bmpPixels_; }
    int32_t bmpStride() const;

private:
    BmpFileHeader fileHeader_;
    BmpInfoHeader infoHeader_;
    std::array<uint8_t, 256 * 4> palette_{};
    std::vector<uint8_t> bmpPixels_;
    uint8_t* pixels_ = nullptr;
    int32_t format_ = kFormatGrey;
    bool ownsPixels_ = false;
};

}  // namespace kvr
