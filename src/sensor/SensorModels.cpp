/*
 * Holds one borrowed capture and hands out private copies of its frames. attachCapture must run
 * first, since getFrame rejects each index while the frame count is still 0. Conditioning works in
 * place on the copy before a BitmapUtil receives it, so the host's bytes stay as they were.
 */
#include "sensor/SensorModels.h"

#include <cstring>
#include <memory>
#include <new>

#include "image/BitmapUtil.h"
#include "kvr.h"
#include "sensor/FrameConditioning.h"

namespace kvr {

int32_t SensorModel::attachCapture(const uint8_t* capture, int32_t size) {
    if (!capture) return KVR_ERR_NULL_POINTER;
    if (size < frameSize()) return KVR_ERR_INVALID_PARAMETER;
    captureBuffer = capture;
    captureFrameCount = size / frameSize();
    // Only a capture of exactly one frame is accepted, although the count of
    // whole frames has been recorded.
    return size != frameSize() ? KVR_ERR_INVALID_PARAMETER : 0;
}

int32_t SensorModel::getFrame(BitmapUtil& image, int32_t index, bool condition) {
    if (index < 0 || index >= captureFrameCount) return KVR_ERR_INVALID_PARAMETER;
    if (!captureBuffer) return KVR_ERR_NULL_POINTER;
    const uint8_t* frame = captureBuffer + static_cast<size_t>(index) * frameSize();
    // The copy is made before image.release(), so a failed allocation returns with the caller's
    // image still as it was.
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[frameSize()]);
    if (!copy) return KVR_ERR_NO_MEMORY;
    std::memcpy(copy.get(), frame, frameSize());
    if (condition && conditionFrames) conditionFrame(copy.get());
    image.release();
    image.setImage(copy.release(), frameWidth(), frameHeight(), BitmapUtil::kFormatGrey, true);
    return 0;
}

void VQ60CSensor::conditionFrame(uint8_t* frame) {
    conditionDarkness(frame, frameWidth(), frameHeight());
}

}  // namespace kvr
