// NewFastFeatureDetector: the alternative, box-filter keypoint detector,
// chosen by createFeatureDetector when the context's detectorKind is 1. On an
// integral image it scores how strongly the mean intensity changes between
// roughly circular regions of growing radius around each pixel, keeps local
// maxima with a one-pass suppression, and describes each keypoint from a patch
// of weighted box means whose sizes follow the keypoint's radius. The
// descriptor and the peripheral removal are those of the default detector.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "featuredetector/FeatureDetector.h"
#include "featuredetector/NewFastFilters.h"

namespace kvr {

class FeatureDescriptor;

class NewFastFeatureDetector : public FeatureDetector {
public:
    explicit NewFastFeatureDetector(const SensorContext& context);
    ~NewFastFeatureDetector() override;

    // Returns 0, or KVR_ERR_NO_MEMORY (with an empty feature set) when the
    // working buffers cannot be allocated.
    int32_t detect(const uint8_t* pixels, int32_t width, int32_t height) override;
    std::string name() const override;

    int32_t patchRadius() const { return patchRadius_; }
    int32_t firstOctave() const { return firstOctave_; }

private:
    void describeKeypoints(const IntegralImage& image, const ScoreMaps& maps, bool doubled);

    int32_t patchRadius_;
    int32_t patchSide_;
    int32_t firstOctave_;  // negative: detect on the doubled frame
    int32_t suppressionMask_[kSuppressionSide * kSuppressionSide];
    std::unique_ptr<FeatureDescriptor> descriptor_;
};

}  // namespace kvr
