// FeatureDetector: the interface of both keypoint detectors. A detector is
// made per call from the context (it copies the parameters it needs), run on
// each prepared frame, and owns the FeatureSet of the last frame: records
// sorted by (y, x), with keypoints on the outline of the keypoint cloud
// removed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "features/FeatureSet.h"

namespace kvr {

class BitmapUtil;
class SensorContext;

class FeatureDetector {
public:
    virtual ~FeatureDetector() = default;

    // Runs detection on an 8-bit grey image (rows without gaps) and replaces
    // the feature set. Always 0; callers treat a negative value as failure.
    virtual int32_t detect(const uint8_t* pixels, int32_t width, int32_t height) = 0;
    virtual std::string name() const = 0;

    int32_t detect(const BitmapUtil& image);
    FeatureSet& features() { return features_; }
    const FeatureSet& features() const { return features_; }

protected:
    // Drops keypoints on or near the outline of the keypoint cloud (they come
    // from the border of the contact area), then sorts the rest by position.
    void removePeripheralKeypoints(int32_t width, int32_t height);

    FeatureSet features_;
};

// The detector chosen by the context's detectorKind; null when it cannot be
// allocated.
std::unique_ptr<FeatureDetector> createFeatureDetector(const SensorContext& context);
// The same with the scale-space detector's edge limit given instead of the
// context's (the box-filter detector has none).
std::unique_ptr<FeatureDetector> createFeatureDetector(const SensorContext& context, double edgeThreshold);

// The context's detector for the flows: made by `make` on first use and again
// whenever a parameter it copies (the matching profile's included) has
// changed, so its tables and buffers are built once instead of on every call.
// A detection depends only on the frame and the parameters, never on the
// frames before it. Null when it cannot be allocated.
FeatureDetector* contextDetector(SensorContext& context,
                                 const std::function<std::unique_ptr<FeatureDetector>()>& make);

}  // namespace kvr
