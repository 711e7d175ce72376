// Capture attach, frame extraction and the 96x176 model's conditioning.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "image/BitmapUtil.h"
#include "kvr.h"
#include "sensor/FrameConditioning.h"
#include "sensor/SensorModels.h"

namespace {

TEST(Capture, AttachSizes) {
    struct Case {
        int32_t size;
        int32_t result;
        int32_t frames;
    } cases[] = {
        {7744, 0, 1},
        {7743, KVR_ERR_INVALID_PARAMETER, 0},  // too short: nothing recorded
        {15488, KVR_ERR_INVALID_PARAMETER, 2}, // whole frames, refused but counted
        {7745, KVR_ERR_INVALID_PARAMETER, 1},
        {0, KVR_ERR_INVALID_PARAMETER, 0},
        {-1, KVR_ERR_INVALID_PARAMETER, 0},
    };
    std::vector<uint8_t> buffer(15488, 7);
    for (const Case& c : cases) {
        kvr::VQ20CSensor sensor;
        EXPECT_EQ(sensor.attachCapture(buffer.data(), c.size), c.result) << c.size;
        EXPECT_EQ(sensor.frameCount(), c.frames) << c.size;
    }
    kvr::VQ20CSensor sensor;
    EXPECT_EQ(sensor.attachCapture(nullptr, 7744), KVR_ERR_NULL_POINTER);
    EXPECT_EQ(sensor.captureBuffer, nullptr);
}

TEST(Capture, GetFrameCopiesTheCapture) {
    kvr::VQ20CSensor sensor;
    kvr::BitmapUtil image;
    EXPECT_EQ(sensor.getFrame(image, 0, false), KVR_ERR_INVALID_PARAMETER);  // nothing attached
    std::vector<uint8_t> capture(7744);
    std::iota(capture.begin(), capture.end(), 0);
    ASSERT_EQ(sensor.attachCapture(capture.data(), 7744), 0);
    EXPECT_EQ(sensor.getFrame(image, 1, false), KVR_ERR_INVALID_PARAMETER);
    EXPECT_EQ(sensor.getFrame(image, -1, false), KVR_ERR_INVALID_PARAMETER);
    ASSERT_EQ(sensor.getFrame(image, 0, true), 0);
    EXPECT_EQ(image.width(), 88);
    EXPECT_EQ(image.height(), 88);
    ASSERT_NE(image.pixelData(), capture.data());  // a private copy
    EXPECT_TRUE(std::equal(capture.begin(), capture.end(), image.pixelData()));
    capture[0] ^= 0xff;
    EXPECT_NE(image.pixelData()[0], capture[0]);
}

TEST(Capture, WideModelGeometryAndConditioningSwitch) {
    kvr::VQ60CSensor sensor;
    std::vector<uint8_t> capture(16896, 255);
    ASSERT_EQ(sensor.attachCapture(capture.data(), 16896), 0);
    kvr::BitmapUtil image;
    ASSERT_EQ(sensor.getFrame(image, 0, true), 0);
    EXPECT_EQ(image.width(), 96);
    EXPECT_EQ(image.height(), 176);
    EXPECT_EQ(image.pixelData()[0], 255);  // conditionFrames is off by default
    sensor.conditionFrames = true;
    ASSERT_EQ(sensor.getFrame(image, 0, false), 0);
    EXPECT_EQ(image.pixelData()[0], 255);  // the quality path asks for no conditioning
    ASSERT_EQ(sensor.getFrame(image, 0, true), 0);
    // All white: darkness 0 everywhere; 16896 / (16896 / 255.0f) is 254 in float.
    for (int i = 0; i < 16896; ++i) ASSERT_EQ(image.pixelData()[i], 1) << i;
    EXPECT_EQ(capture[0], 255);  // the host's buffer is never touched
}

TEST(Conditioning, RowGain) {
    const int w = 4, h = 3;
    // Darkness rows: 10 (x4), 20 (x4), 30 (x4): mean 20, so row 0 doubles, row 2 is scaled by 2/3.
    std::vector<uint8_t> frame = {245, 245, 245, 245, 235, 235, 235, 235, 225, 225, 225, 225};
    kvr::applyRowGain(frame.data(), w, h);
    EXPECT_EQ(frame[0], 255 - 20);
    EXPECT_EQ(frame[4], 255 - 20);
    EXPECT_EQ(frame[8], 255 - 20);  // 30 * (20 / 30) truncated in float

    // Rows of equal mean darkness keep their pixels; all-white rows are left alone.
    std::vector<uint8_t> even = {200, 100, 255, 255, 150, 150, 255, 255, 255, 255, 255, 255};
    std::vector<uint8_t> before = even;
    kvr::applyRowGain(even.data(), w, h);
    EXPECT_EQ(even, before);

    std::vector<uint8_t> twice = {255 - 10, 255 - 10, 255 - 30, 255 - 30, 255 - 10, 255 - 10,
                                  255 - 10, 255 - 10, 255 - 10, 255 - 10, 255 - 10, 255 - 10};
    // Row means 20, 10, 10: average 13.333334f; row 0's gain 0.6666666f takes 10 to 6 and
    // 30 to 19 (19.9999995 truncated: single precision decides).
    kvr::applyRowGain(twice.data(), w, h);
    EXPECT_EQ(twice[0], 255 - 6);
    EXPECT_EQ(twice[2], 255 - 19);
    EXPECT_EQ(twice[4], 255 - 13);  // 10 * 1.3333334f
}

TEST(Conditioning, EqualisationSpreadsDarkness) {
    // Two darkness values, 0 and 10, half each: 0 maps to 127 and 10 to 254, not 255
    // (16 / (16 / 255.0f) is just below 255 in single precision).
    std::vector<uint8_t> frame(16, 255);
    for (int i = 8; i < 16; ++i) frame[i] = 245;
    kvr::equaliseDarkness(frame.data(), 4, 4);
    EXPECT_EQ(frame[0], 255 - 127);
    EXPECT_EQ(frame[15], 1);
}

}  // namespace
