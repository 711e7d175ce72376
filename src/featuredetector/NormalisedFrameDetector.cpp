/*
 * Normalises each frame into a reused buffer, passes it to the wrapped detector and takes over its
 * result code and features.
 */
#include "featuredetector/NormalisedFrameDetector.h"

#include <utility>

namespace kvr {

NormalisedFrameDetector::NormalisedFrameDetector(std::unique_ptr<FeatureDetector> inner,
                                                 const ContrastOptions& options)
    : inner_(std::move(inner)), options_(options) {}

int32_t NormalisedFrameDetector::detect(const uint8_t* pixels, int32_t width, int32_t height) {
    normaliseContrast(pixels, width, height, options_, frame_, scratch_);
    // An empty normalised frame makes the detector read the original pixels.
    const int32_t r = inner_->detect(frame_.empty() ? pixels : frame_.data(), width, height);
    features_ = inner_->features();
    return r;
}

}  // namespace kvr
