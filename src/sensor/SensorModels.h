// The three sensor models. Each knows its frame geometry, accepts a capture
// buffer of exactly one frame and copies frames out of it into BitmapUtil
// images. VQ60CSensor can also condition its frames (row gain and darkness
// equalisation) when the context's conditionFrames flag is set.
#pragma once

#include "sensor/SensorContext.h"

namespace kvr {

// Shared frame handling; the models differ only in name and geometry.
class SensorModel : public SensorContext {
public:
    int32_t reservedStatus() const override { return 0; }
    int32_t frameCount() const override { return captureFrameCount; }
    int32_t getFrame(BitmapUtil& image, int32_t index, bool condition) override;
    int32_t frameSize() const override { return frameWidth() * frameHeight(); }
    void reservedHook() override {}
    int32_t attachCapture(const uint8_t* capture, int32_t size) override;

    const uint8_t* captureBuffer = nullptr;  // the host's, valid during one call
    int32_t captureFrameCount = 0;

protected:
    // Called on the private frame copy when conditioning is asked for.
    virtual void conditionFrame(uint8_t* /*frame*/) {}
};

class VQ20CSensor final : public SensorModel {
public:
    const char* modelName() const override { return "vq20c"; }
    int32_t frameWidth() const override { return 88; }
    int32_t frameHeight() const override { return 88; }
};

class VQ40CSensor final : public SensorModel {
public:
    VQ40CSensor() { consensusAligned = kAligned160x160; }
    const char* modelName() const override { return "vq40c"; }
    int32_t frameWidth() const override { return 160; }
    int32_t frameHeight() const override { return 160; }
};

class VQ60CSensor final : public SensorModel {
public:
    // Verification accepts a turn of up to 30 degrees here (enrolment keeps
    // 45): it thins the impostor tail and refused no more genuine touches on
    // the tuning sets (docs/settings.md, "The turn verification accepts").
    VQ60CSensor() { consensusVerifyRotation = 30.0; }
    const char* modelName() const override { return "VQ60C"; }
    int32_t frameWidth() const override { return 96; }
    int32_t frameHeight() const override { return 176; }

protected:
    void conditionFrame(uint8_t* frame) override;
};

}  // namespace kvr
