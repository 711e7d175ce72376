// FeatureDescriptor: the 144-byte intensity-order descriptor of a square 8-bit
// patch around a keypoint. The patch pixels fall into six intensity classes
// (quantiles of the patch); every pixel of the central disc samples four
// neighbours on a small circle that starts pointing away from the patch
// centre (so the code does not depend on the patch rotation), and votes into
// the bin (class, order pattern of the four samples) with the number of
// clearly different sample pairs. The histogram is normalised to unit length
// and quantised to bytes. Both detectors describe their patches with it;
// matching compares the bytes.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "features/FeatureSet.h"

namespace kvr {

class SensorContext;

// Result of computeDescriptor for a patch with too many out-of-range pixels.
inline constexpr int32_t kDescriptorRejected = 700001;

class FeatureDescriptor {
public:
    // The layout of the 144 bytes fixes six classes of 24 order patterns.
    static constexpr int32_t kIntensityClasses = 6;
    static constexpr int32_t kNeighbourCount = 4;
    static constexpr int32_t kPatternCount = 24;
    static_assert(kIntensityClasses * kPatternCount == kDescriptorBytes);

    // Builds the neighbour tables for patches of patchSide x patchSide bytes.
    FeatureDescriptor(const SensorContext& context, int32_t patchSide);
    virtual ~FeatureDescriptor();

    // Writes 144 bytes and returns 0, or returns kDescriptorRejected (out
    // untouched) when more than maxOutOfRange disc pixels are brighter than
    // brightLimit or darker than darkLimit.
    int32_t computeDescriptor(const uint8_t* patch, uint8_t* out) const;
    // Whether computeDescriptor would reject the patch (a cheap test).
    bool rejects(const uint8_t* patch) const;
    // computeDescriptor for a patch that rejects() has already passed.
    void describeAccepted(const uint8_t* patch, uint8_t* out) const;

    // Code 0 ... 23 of the order of four samples.
    static int32_t patternCode(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

    int32_t patchSide() const { return side_; }
    int32_t discPixelCount() const { return static_cast<int32_t>(disc_.size()); }
    // Neighbour k of patch pixel i (row-major) lies at (neighbourX(k, i),
    // neighbourY(k, i)); both are 0 outside the disc.
    float neighbourX(int32_t k, int32_t i) const { return tableX_[static_cast<size_t>(k) * area_ + i]; }
    float neighbourY(int32_t k, int32_t i) const { return tableY_[static_cast<size_t>(k) * area_ + i]; }

    float neighbourRadius;
    int32_t intensityClasses;
    int32_t neighbourCount;
    int32_t brightLimit;
    int32_t darkLimit;
    int32_t maxOutOfRange;

private:
    static const std::array<uint8_t, 4096>& patternTable();
    // The histogram bin of a disc pixel's key (its pairwise orders and its
    // intensity class << 12).
    static constexpr size_t kBinKeys = static_cast<size_t>(kIntensityClasses) << 12;
    static const std::array<uint8_t, kBinKeys>& binTable();

    int32_t side_;
    int32_t half_;
    int32_t area_;
    std::vector<float> tableX_;
    std::vector<float> tableY_;
    // The disc pixels in row order and, for neighbour k of disc pixel m at
    // entry k n + m (n disc pixels), the patch indices of its 2 x 2 cell (area_ where the
    // cell leaves the patch: a padding value 0) and its fractions,
    // prepared once so that describing does no table work.
    std::vector<int32_t> disc_;
    std::vector<uint8_t> discMask_;  // per patch pixel: 1 inside the disc, else 0
    // disc_ as runs of consecutive patch indices: (first index, length).
    std::vector<std::pair<int32_t, int32_t>> discRuns_;
    std::vector<int32_t> cellP_, cellQ_, cellR_, cellT_;
    std::vector<float> fracX_, fracY_, restY_;
    bool interiorCells_ = false;
    mutable std::vector<float> padded_;  // the patch as floats, a 0 after its end
    mutable std::vector<uint8_t> samples_;
    // Per disc pixel: the pairwise orders as the pattern table's index
    // (greater bits | smaller bits << 6), the weight and the pixel's value.
    mutable std::vector<uint16_t> orders_;
    mutable std::vector<uint8_t> weights_, discValues_;
};

}  // namespace kvr
