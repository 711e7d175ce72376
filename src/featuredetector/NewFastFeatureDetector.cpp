/*
 * Scores every pixel of an integral image of the frame and turns positively scored positions into
 * described keypoint records. With a negative first octave the frame is first upsampled to twice
 * its size, so scores and patches live in doubled coordinates while records hold frame
 * coordinates. Scoring must fill the maps before description reads them, and peripheral removal
 * runs last, over the finished records.
 */
#include "featuredetector/NewFastFeatureDetector.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "features/FeatureDescriptor.h"
#include "image/ImageFilters.h"
#include "kvr.h"
#include "sensor/SensorContext.h"
#include "stream/MessageTable.h"

namespace kvr {

NewFastFeatureDetector::NewFastFeatureDetector(const SensorContext& context)
    : patchRadius_(context.patchRadius),
      patchSide_(2 * context.patchRadius + 1),
      firstOctave_(context.firstOctave),
      descriptor_(std::make_unique<FeatureDescriptor>(context, 2 * context.patchRadius + 1)) {
    std::copy(std::begin(kSuppressionMask), std::end(kSuppressionMask), suppressionMask_);
}

// Destroying the unique_ptr needs the complete FeatureDescriptor type, which this file includes.
NewFastFeatureDetector::~NewFastFeatureDetector() = default;

std::string NewFastFeatureDetector::name() const { return decodeMessage(kMessageNewFastDetector); }

int32_t NewFastFeatureDetector::detect(const uint8_t* pixels, int32_t width, int32_t height) {
    features_.clear();
    if (!pixels || width <= 0 || height <= 0) return 0;
    const bool doubled = firstOctave_ < 0;
    // Doubling must fit in int32_t: a side of 1073741823 still passes, 1073741824 would overflow
    // and is refused before any allocation.
    if (doubled && (width > std::numeric_limits<int32_t>::max() / 2 || height > std::numeric_limits<int32_t>::max() / 2))
        return KVR_ERR_NO_MEMORY;
    try {
        std::vector<uint8_t> doubledImage;
        const uint8_t* work = pixels;
        const int32_t workWidth = doubled ? 2 * width : width;
        const int32_t workHeight = doubled ? 2 * height : height;
        if (doubled) {
            doubledImage.resize(static_cast<size_t>(workWidth) * static_cast<size_t>(workHeight));
            upsample2x(doubledImage.data(), pixels, width, height);
            work = doubledImage.data();
        }
        const IntegralImage integral(work, workWidth, workHeight);
        ScoreMaps maps(workWidth, workHeight);
        scoreImage(integral, maps, suppressionMask_);
        describeKeypoints(integral, maps, doubled);
        // Takes the original frame size, not the doubled one, because record positions are already
        // mapped back.
        removePeripheralKeypoints(width, height);
    } catch (const std::bad_alloc&) {
        // Drops records stored before the allocation failed, so callers never see a partial set.
        features_.clear();
        return KVR_ERR_NO_MEMORY;
    }
    return 0;
}

void NewFastFeatureDetector::describeKeypoints(const IntegralImage& image, const ScoreMaps& maps, bool doubled) {
    constexpr int32_t kMaxPosition = std::numeric_limits<int16_t>::max();
    const int32_t m = kNewFastMargin;
    std::vector<uint8_t> patch(static_cast<size_t>(patchSide_) * static_cast<size_t>(patchSide_));  // local_patch
    // An image no larger than twice the margin on either side runs no iterations and yields no
    // keypoints.
    for (int32_t y = m; y < image.height() - m; ++y) {
        for (int32_t x = m; x < image.width() - m; ++x) {
            // The negated comparison also skips a NaN score.
            if (!(maps.score(x, y) > 0.0f)) continue;
            const auto [fx, fy] = framePosition(x, y, doubled);
            // Records hold 16-bit positions; a keypoint beyond them cannot be kept.
            if (fx > kMaxPosition || fy > kMaxPosition) continue;
            buildPatch(image, x, y, patchBoxes(maps.radius(x, y), doubled), patchRadius_, patch.data());
            KeypointRecord record;
            // A nonzero result drops the keypoint; the patch buffer is reused for the next one.
            if (descriptor_->computeDescriptor(patch.data(), record.descriptor) != 0) continue;
            record.x = static_cast<int16_t>(fx);
            record.y = static_cast<int16_t>(fy);
            record.count = 1;
            record.status = 0;
            features_.push_back(record);
        }
    }
}

}  // namespace kvr
