// BitmapUtil: headers, BMP row layout and ownership.
#include <gtest/gtest.h>

#include "image/BitmapUtil.h"

namespace {

// Feeds small grey images to setImage and compares the headers, padded rows and pixel pointer it
// produces with worked values. The inputs cover a null source, both output formats and both
// ownership modes, which the last argument selects. Every test builds its own BitmapUtil, so no
// state passes between tests.
TEST(Bitmap, NullPixelsGiveWhiteBmpCopy) {
    kvr::BitmapUtil image;
    image.setImage(nullptr, 6, 3, kvr::BitmapUtil::kFormatGrey, false);
    EXPECT_EQ(image.pixelData(), nullptr);
    EXPECT_EQ(image.bmpStride(), 8);
    ASSERT_EQ(image.bmpPixels().size(), 24u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(image.bmpPixels()[y * 8 + x], 255);
}

TEST(Bitmap, HeadersForBothFormats) {
    struct Case {
        int32_t format;
        int32_t width, height;
        uint16_t bits;
        // Pixel data follows 14 + 40 header bytes, and at 8 bits also a palette of 256 four-byte
        // entries: 54 + 1024 = 1078.
        uint32_t offset, colours;
        // Rows are padded to a multiple of four bytes: 6 pixels take 6 bytes and become 8, or 18
        // at 24 bits and become 20, while 88 needs no padding.
        int32_t stride;
    } cases[] = {{1, 6, 3, 8, 1078, 256, 8}, {1, 88, 88, 8, 1078, 256, 88}, {2, 6, 3, 24, 54, 0, 20}};
    for (const Case& c : cases) {
        std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i);
        kvr::BitmapUtil image;
        image.setImage(pixels.data(), c.width, c.height, c.format, false);
        EXPECT_EQ(image.width(), c.width);
        EXPECT_EQ(image.height(), c.height);
        EXPECT_EQ(image.fileHeader().type, 0x4D42);
        EXPECT_EQ(image.infoHeader().bitsPerPixel, c.bits);
        EXPECT_EQ(image.fileHeader().dataOffset, c.offset);
        EXPECT_EQ(image.infoHeader().coloursUsed, c.colours);
        EXPECT_EQ(image.infoHeader().importantColours, c.colours);
        EXPECT_EQ(image.bmpStride(), c.stride);
        EXPECT_EQ(image.infoHeader().imageSize, static_cast<uint32_t>(c.stride * c.height));
        EXPECT_EQ(image.fileHeader().fileSize, image.infoHeader().imageSize + c.offset);
        // Rows keep their order; every byte of a pixel holds the grey value.
        const int bpp = c.bits / 8;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                for (int b = 0; b < bpp; ++b)
                    ASSERT_EQ(image.bmpPixels()[y * c.stride + x * bpp + b], pixels[y * c.width + x]);
        EXPECT_EQ(image.pixelData(), pixels.data());  // not copied
    }
}

TEST(Bitmap, ReleaseFreesOwnedPixels) {
    kvr::BitmapUtil image;
    // Passing true hands the array over to the image, so the test must not delete it itself.
    image.setImage(new uint8_t[4]{1, 2, 3, 4}, 2, 2, kvr::BitmapUtil::kFormatGrey, true);
    EXPECT_EQ(image.pixelData()[3], 4);
    image.release();
    EXPECT_EQ(image.pixelData(), nullptr);
    EXPECT_TRUE(image.bmpPixels().empty());
    image.setImage(new uint8_t[1]{9}, 1, 1, kvr::BitmapUtil::kFormatGrey, true);  // freed by the destructor
}

}  // namespace
