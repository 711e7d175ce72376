/*
 * Chooses and keeps a keypoint detector, and drops the keypoints that lie on the rim of the
 * detected cloud. For the rim, the convex hull of the records is drawn as a dark outline on a
 * white frame, which ImgProcessing then fills and shrinks; a record that reads back nonzero counts
 * as peripheral. The result is available as a full mask, as one flag per record, or applied
 * directly to a detector's own features. The context holds one detector next to a snapshot of its
 * parameters, and a changed snapshot causes a rebuild.
 */
#include "featuredetector/FeatureDetector.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "featuredetector/KvrfFeatureDetector.h"
#include "featuredetector/NewFastFeatureDetector.h"
#include "featuredetector/PeripheralMask.h"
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

namespace {

// The hull's anti-aliased outline on a white frame.
std::vector<uint8_t> hullOutline(const FeatureSet& records, int32_t width, int32_t height) {
    ConvexHull hull;
    hull.build(records);  // leaves no vertices for fewer than three records
    const FeatureSet& outline = hull.vertices();

    // Each factor is widened before multiplying, so a large frame cannot overflow int32_t. With
    // fewer than three records no edge is drawn and the frame stays entirely 255.
    std::vector<uint8_t> mask(static_cast<size_t>(width) * static_cast<size_t>(height), 255);
    DrawCanvas canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.format = kCanvasGrey;
    canvas.colour = kOutlineColour;
    canvas.startCap = kCapNone;
    canvas.endCap = kCapNone;
    // The canvas only borrows the buffer, so mask must not be resized while lines are being drawn.
    canvas.pixels = mask.data();
    ImgProcessing drawing;
    // The vertex list is closed, so consecutive pairs give every edge.
    for (size_t i = 0; i + 1 < outline.size(); ++i)
        drawing.drawLine(&canvas, outline[i].x, outline[i].y, outline[i + 1].x, outline[i + 1].y);
    return mask;
}

}  // namespace

std::vector<uint8_t> peripheralMask(const FeatureSet& records, int32_t width, int32_t height) {
    // An unusable size gives an empty vector, not a blank frame, so check for that before indexing
    // by pixel.
    if (width <= 0 || height <= 0) return {};
    std::vector<uint8_t> mask = hullOutline(records, width, height);
    ImgProcessing().fillAndShrink(mask.data(), width, height, kMaskShrink, kMaskShrink);
    return mask;
}

std::vector<uint8_t> peripheralFlags(const FeatureSet& records, int32_t width, int32_t height) {
    // Flags start at 1, so an unusable size marks every record as peripheral, in line with
    // removePeripheralKeypoints(), which then clears the set.
    std::vector<uint8_t> flags(records.size(), 1);
    if (width <= 0 || height <= 0) return flags;
    std::vector<uint8_t> mask = hullOutline(records, width, height);
    std::vector<std::pair<int32_t, int32_t>> points;
    points.reserve(records.size());
    // Points are added in record order because values is read back below with the record's index.
    for (const KeypointRecord& r : records) points.emplace_back(r.x, r.y);
    std::vector<uint8_t> values;
    ImgProcessing().fillAndShrinkAt(mask.data(), width, height, kMaskShrink, kMaskShrink, points, values);
    for (size_t i = 0; i < records.size(); ++i) flags[i] = values[i] != 0 ? 1 : 0;
    return flags;
}

void FeatureDetector::removePeripheralKeypoints(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        features_.clear();
        return;
    }
    // Flags are computed before anything moves, since they are matched to records by index.
    // Compaction in place is then sound because kept never exceeds i: flags 0, 1, 0 move record 2
    // into slot 1 and leave kept at 2.
    const std::vector<uint8_t> peripheral = peripheralFlags(features_, width, height);
    // The survivors keep their order before the (stable) sort.
    size_t kept = 0;
    for (size_t i = 0; i < features_.size(); ++i)
        if (!peripheral[i]) features_[kept++] = features_[i];
    features_.resize(kept);
    sortByPosition(features_);
}

std::unique_ptr<FeatureDetector> createFeatureDetector(const SensorContext& context) {
    try {
        // Any kind other than 1 selects the Kvrf detector. Only a failed allocation becomes null;
        // other exceptions reach the caller.
        if (context.detectorKind == 1) return std::make_unique<NewFastFeatureDetector>(context);
        return std::make_unique<KvrfFeatureDetector>(context);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<FeatureDetector> createFeatureDetector(const SensorContext& context, double edgeThreshold) {
    try {
        if (context.detectorKind == 1) return std::make_unique<NewFastFeatureDetector>(context);
        return std::make_unique<KvrfFeatureDetector>(context, edgeThreshold);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// Every context parameter a detector copies when it is made.
struct DetectorParameters {
    int32_t detectorKind, levelsPerOctave, firstOctave, lastOctave, patchRadius, intensityClasses, neighbourCount,
        brightLimit, darkLimit, maxOutOfRange;
    bool warpPatches;
    double peakThreshold, edgeThreshold, suppressionTolerance, patchExtent, patchSmoothing;
    float neighbourRadius;
    // What the matching profile's own detection adds.
    int32_t matchingProfile;
    double consensusEdgeThreshold;
    bool consensusNormalise;
    bool operator==(const DetectorParameters&) const = default;
};

DetectorParameters parametersOf(const SensorContext& c) {
    // The initialiser is positional, so its order must match the fields of DetectorParameters.
    // Swapping two values of the same type would still compile. A new parameter that a detector
    // copies belongs in both places, or a change to it would leave a stale detector in use.
    return {c.detectorKind,    c.levelsPerOctave, c.firstOctave,   c.lastOctave,
            c.patchRadius,     c.intensityClasses, c.neighbourCount, c.brightLimit,
            c.darkLimit,       c.maxOutOfRange,   c.warpPatches,   c.peakThreshold,
            c.edgeThreshold,   c.suppressionTolerance, c.patchExtent, c.patchSmoothing,
            c.neighbourRadius, c.matchingProfile, c.consensusEdgeThreshold, c.consensusNormalise};
}

}  // namespace

// The kept detector with the parameters it was made with.
struct KeptDetector {
    DetectorParameters parameters;
    std::unique_ptr<FeatureDetector> detector;
};

FeatureDetector* contextDetector(SensorContext& context,
                                 const std::function<std::unique_ptr<FeatureDetector>()>& make) {
    const DetectorParameters now = parametersOf(context);
    KeptDetector* kept = context.detector.get();
    if (!kept || !(kept->parameters == now)) {
        // The old detector is released before the new one is made, so this context does not hold
        // both sets of buffers. If make() then returns null, the slot stays empty and the next
        // call tries again.
        context.detector.reset();
        std::unique_ptr<FeatureDetector> made = make();
        if (!made) return nullptr;
        auto fresh = std::make_shared<KeptDetector>(KeptDetector{now, std::move(made)});
        kept = fresh.get();
        context.detector = std::move(fresh);
    }
    // The context keeps ownership; do not hold this pointer across a later call, which may replace
    // the detector.
    return kept->detector.get();
}

}  // namespace kvr
