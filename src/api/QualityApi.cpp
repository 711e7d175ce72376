// KVR_GetImageQuality: scores one frame, taken without the frame conditioning
// that enrolment and verification apply.
#include <memory>

#include "api/ApiSupport.h"
#include "image/BitmapUtil.h"
#include "image/ImageQuality.h"

extern "C" {

// A score and an error status share the return value, so the host tells them apart by the code it
// gets.
KVR_API int32_t KVR_GetImageQuality(SensorContext* context, const uint8_t* capture, int32_t size) {
    return kvr::guarded([&]() -> int32_t {
        if (!context || !capture) return KVR_ERR_NULL_POINTER;
        if (size < 1) return KVR_ERR_INVALID_PARAMETER;
        kvr::SensorContext& sensor = *kvr::fromHandle(context);
        kvr::BitmapUtil image;
        int32_t status = sensor.attachCapture(capture, size);
        if (status < 0) return status;
        if (sensor.frameCount() < 1) return KVR_ERR_NO_IMAGE;
        const std::unique_ptr<kvr::ImageQuality> quality = std::make_unique<kvr::CSImageQuality>();
        // Only frame 0 is scored, however many frames the capture holds; verifyTouch passes true
        // as the last argument where this passes false.
        status = sensor.getFrame(image, 0, false);
        if (status != 0) return status;
        // A zero status is not enough: without pixels or with an empty side the call ends before
        // compute gets the buffer.
        if (!image.pixelData() || image.width() < 1 || image.height() < 1) return KVR_ERR_NO_IMAGE;
        int32_t score = 0;
        status = quality->compute(image.pixelData(), image.width(), image.height(), &score);
        if (status != 0) return status;
        return score;
    });
}

}  // extern "C"
