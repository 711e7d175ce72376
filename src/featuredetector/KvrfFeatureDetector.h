// KvrfFeatureDetector: the detector of every sensor model. It finds
// difference-of-Gaussians keypoints (DogDetector), cuts a patch around each
// one (resampled from the Gaussian pyramid at the keypoint's scale, or cropped
// from a smoothed copy of the frame), describes the patch (FeatureDescriptor),
// and drops the keypoints on the outline of the keypoint cloud. Created by
// createFeatureDetector; it copies its parameters from the context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "featuredetector/DogDetector.h"
#include "featuredetector/FeatureDetector.h"
#include "features/FeatureDescriptor.h"

namespace kvr {

class KvrfFeatureDetector : public FeatureDetector {
public:
    explicit KvrfFeatureDetector(const SensorContext& context);
    // With the engine's edge limit given instead of the context's.
    KvrfFeatureDetector(const SensorContext& context, double edgeThreshold);
    ~KvrfFeatureDetector() override;

    using FeatureDetector::detect;
    int32_t detect(const uint8_t* pixels, int32_t width, int32_t height) override;
    std::string name() const override;

    // The patches detect() cuts, side x side bytes, row-major. The warped
    // patch samples the engine's Gaussian pyramid (valid after detect() on
    // the same frame); false when there is no pyramid to sample. The cropped
    // patch copies the window around the keypoint from the smoothed frame,
    // or stays all zero near the border.
    bool warpedPatch(const ScaleFrame& frame, uint8_t* patch);
    void croppedPatch(const ScaleFrame& frame, const uint8_t* smoothed, int32_t width, int32_t height,
                      uint8_t* patch) const;

    const DogDetector& engine() const { return engine_; }
    int32_t patchSide() const { return patchSide_; }

    int32_t patchRadius;
    bool warpPatches;
    double patchExtent;
    double patchSmoothing;

private:
    int32_t patchSide_;
    DogDetector engine_;
    FeatureDescriptor descriptor_;
    // Scratch reused between keypoints and frames.
    std::vector<float> image_;
    std::vector<uint8_t> patch_;
    std::vector<uint8_t> patches_;  // one per keypoint while the periphery is found
    std::vector<size_t> patchOf_;
    std::vector<size_t> survivors_;
    std::vector<double> offsets_;
    std::vector<int32_t> columnLeft_, columnRight_, cellY_;
    std::vector<double> fracX_, fracY_, restX_;
    std::vector<double> rows_;
    std::vector<int32_t> spanBase_, spanLanes_;
    std::vector<int64_t> lineAt_;
    std::vector<uint8_t> rowNeeded_;
};

}  // namespace kvr
