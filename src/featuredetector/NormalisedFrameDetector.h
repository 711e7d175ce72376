// NormalisedFrameDetector: runs another detector on a contrast-normalised
// copy of each frame (ContrastNormalisation). The accurate matching profile
// detects through it, so that keypoints depend less on one sensor's contrast,
// noise and saturation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "featuredetector/FeatureDetector.h"
#include "image/ContrastNormalisation.h"

namespace kvr {

class NormalisedFrameDetector : public FeatureDetector {
public:
    NormalisedFrameDetector(std::unique_ptr<FeatureDetector> inner, const ContrastOptions& options);

    using FeatureDetector::detect;
    int32_t detect(const uint8_t* pixels, int32_t width, int32_t height) override;
    std::string name() const override { return inner_->name(); }

private:
    std::unique_ptr<FeatureDetector> inner_;
    ContrastOptions options_;
    std::vector<uint8_t> frame_;
    ContrastScratch scratch_;
};

}  // namespace kvr
