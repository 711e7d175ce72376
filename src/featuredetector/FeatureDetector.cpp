#include "featuredetector/FeatureDetector.h"

#include <algorithm>
#include <new>
#include <vector>

#include "featuredetector/KvrfFeatureDetector.h"
#include "featuredetector/NewFastFeatureDetector.h"
#include "features/ConvexHull.h"
#include "image/BitmapUtil.h"
#include "image/ImgProcessing.h"
#include "sensor/SensorContext.h"

namespace kvr {
namespace {

// The outline is drawn in red (grey 76 where fully covered); the alpha only
// matters for caps, and none are drawn.
constexpr DrawColour kOutlineColour{0, 0, 255, 127};
// Shrinking the filled hull slightly also drops keypoints just inside it.
constexpr float kMaskShrink = 0.99f;

}  // namespace

int32_t FeatureDetector::detect(const BitmapUtil& image) {
    return detect(image.pixelData(), image.width(), image.height());
}

void FeatureDetector::removePeripheralKeypoints(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        features_.clear();
        return;
    }
    ConvexHull hull;
    hull.build(features_);  // leaves no vertices for fewer than three records
    const FeatureSet& outline = hull.vertices();

    std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height), 255);
    DrawCanvas canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.format = kCanvasGrey;
    canvas.colour = kOutlineColour;
    canvas.startCap = kCapNone;
    canvas.endCap = kCapNone;
    canvas.pixels = mask.data();
    ImgProcessing drawing;
    // The vertex list is closed, so consecutive pairs give every edge.
    for (size_t i = 0; i + 1 < outline.size(); ++i)
        drawing.drawLine(&canvas, outline[i].x, outline[i].y, outline[i + 1].x, outline[i + 1].y);
    drawing.fillAndShrink(mask.data(), width, height, kMaskShrink, kMaskShrink);

    // Keep the records on the filled part, in their order (positions outside
    // the frame have no mask byte and go as well).
    const auto peripheral = [&](const KeypointRecord& r) {
        if (r.x < 0 || r.y < 0 || r.x >= width || r.y >= height) return true;
        return mask[static_cast<size_t>(r.y) * width + r.x] != 0;
    };
    features_.erase(std::remove_if(features_.begin(), features_.end(), peripheral), features_.end());
    sortByPosition(features_);
}

std::unique_ptr<FeatureDetector> createFeatureDetector(const SensorContext& context) {
    try {
        if (context.detectorKind == 1) return std::make_unique<NewFastFeatureDetector>(context);
        return std::make_unique<KvrfFeatureDetector>(context);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace kvr
