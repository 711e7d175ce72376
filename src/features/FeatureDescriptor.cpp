#include "features/FeatureDescriptor.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "sensor/SensorContext.h"

namespace kvr {
namespace {

constexpr double kPi = 3.141592653589793;
// Larger patches than this are never cut; keeps the tables bounded.
constexpr int32_t kMaxPatchSide = 1023;
// Two samples count as different when they differ by more than this share of
// the patch's value range.
constexpr float kDifferenceShare = 0.05f;
constexpr float kMinNorm = 1e-12f;

}  // namespace

FeatureDescriptor::FeatureDescriptor(const SensorContext& context, int32_t patchSide)
    : neighbourRadius(context.neighbourRadius),
      intensityClasses(context.intensityClasses),
      neighbourCount(context.neighbourCount),
      brightLimit(context.brightLimit),
      darkLimit(context.darkLimit),
      maxOutOfRange(context.maxOutOfRange),
      side_(std::clamp(patchSide, 1, kMaxPatchSide)),
      half_(side_ / 2),
      area_(side_ * side_),
      tableX_(static_cast<size_t>(kNeighbourCount) * area_, 0.0f),
      tableY_(static_cast<size_t>(kNeighbourCount) * area_, 0.0f) {
    const float reach = static_cast<float>(half_) - neighbourRadius;
    const float limitSq = reach * reach;  // single precision, then truncated
    const int32_t limit = std::isfinite(limitSq) && limitSq < 2e9f ? static_cast<int32_t>(limitSq) : 0;
    for (int32_t row = 0; row < side_; ++row) {
        for (int32_t col = 0; col < side_; ++col) {
            const int32_t dy = row - half_, dx = col - half_;
            if (dx * dx + dy * dy >= limit) continue;
            const float theta = static_cast<float>(std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
            for (int32_t k = 0; k < kNeighbourCount; ++k) {
                // Angle, cosine and the whole position in double, rounded once.
                const double phi = k * kPi * 0.5 + static_cast<double>(theta);
                const size_t at = static_cast<size_t>(k) * area_ + static_cast<size_t>(row) * side_ + col;
                tableX_[at] = static_cast<float>(std::cos(phi) * static_cast<double>(neighbourRadius) + col);
                tableY_[at] = static_cast<float>(std::sin(phi) * static_cast<double>(neighbourRadius) + row);
            }
        }
    }

    // The sampling cells, prepared once so that describing does no table work.
    const auto cell = [&](int32_t x, int32_t y) -> int32_t {
        return x >= 0 && y >= 0 && x < side_ && y < side_ ? y * side_ + x : -1;
    };
    for (int32_t i = 0; i < area_; ++i) {
        if (tableX_[i] == 0.0f) continue;  // outside the disc
        DiscPixel pixel{};
        pixel.index = i;
        for (int32_t k = 0; k < kNeighbourCount; ++k) {
            const float x = tableX_[static_cast<size_t>(k) * area_ + i];
            const float y = tableY_[static_cast<size_t>(k) * area_ + i];
            const int32_t x0 = static_cast<int32_t>(x);
            const int32_t y0 = static_cast<int32_t>(y);
            NeighbourSample& s = pixel.samples[k];
            s.p = cell(x0, y0);
            s.q = cell(x0 + 1, y0);
            s.r = cell(x0, y0 + 1);
            s.t = cell(x0 + 1, y0 + 1);
            s.fx = x - static_cast<float>(x0);
            s.fy = y - static_cast<float>(y0);
        }
        disc_.push_back(pixel);
    }
}

FeatureDescriptor::~FeatureDescriptor() = default;

int32_t FeatureDescriptor::patternCode(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    if (a > b) {
        if (c > d) {
            if (b > c) return 0;
            if (d > a) return 1;
            if (d > b) return a < c ? 2 : 3;
            return a < c ? 4 : 5;
        }
        if (b > d) return 6;
        if (c > a) return 7;
        if (c > b) return a < d ? 8 : 9;
        return a < d ? 10 : 11;
    }
    if (c > d) {
        if (a > c) return 12;
        if (d > b) return 13;
        if (b > c) return a < d ? 14 : 15;
        return a < d ? 16 : 17;
    }
    if (a > d) return 18;
    if (c > b) return 19;
    if (c > a) return d < b ? 20 : 21;
    return d < b ? 22 : 23;
}

int32_t FeatureDescriptor::computeDescriptor(const uint8_t* patch, uint8_t* out) const {
    if (!patch || !out) return kDescriptorRejected;

    // A counting sort gives the same order statistics as sorting the bytes.
    std::array<int32_t, 256> counts{};
    for (int32_t i = 0; i < area_; ++i) ++counts[patch[i]];
    const auto sortedAt = [&](int32_t index) -> int32_t {
        int32_t seen = 0;
        for (int32_t v = 0; v < 256; ++v) {
            seen += counts[v];
            if (seen > index) return v;
        }
        return 255;
    };
    const int32_t minimum = sortedAt(0);
    const int32_t maximum = sortedAt(area_ - 1);
    const int32_t threshold = static_cast<int32_t>(static_cast<float>(maximum - minimum) * kDifferenceShare);
    const int32_t step = area_ / kIntensityClasses;
    int32_t q[kIntensityClasses - 1];
    for (int32_t k = 0; k < kIntensityClasses - 1; ++k) q[k] = sortedAt((k + 1) * step);

    int32_t histogram[kDescriptorBytes] = {};
    int32_t outOfRange = 0;
    for (const DiscPixel& pixel : disc_) {
        const int32_t c = patch[pixel.index];
        int32_t base;
        if (c < q[0]) base = 0;
        else if (c >= q[4]) base = 5 * kPatternCount;
        else if (c < q[2]) base = c < q[1] ? kPatternCount : 2 * kPatternCount;
        else base = c < q[3] ? 3 * kPatternCount : 4 * kPatternCount;

        if (c > brightLimit || c < darkLimit) {
            if (++outOfRange > maxOutOfRange) return kDescriptorRejected;
        }

        uint8_t s[kNeighbourCount];
        for (int32_t k = 0; k < kNeighbourCount; ++k) {
            const NeighbourSample& n = pixel.samples[k];
            const int32_t p = n.p >= 0 ? patch[n.p] : 0;
            const int32_t qv = n.q >= 0 ? patch[n.q] : 0;
            const int32_t r = n.r >= 0 ? patch[n.r] : 0;
            const int32_t t = n.t >= 0 ? patch[n.t] : 0;
            const float top = static_cast<float>(qv - p) * n.fx + static_cast<float>(p);
            const float bottom = static_cast<float>(t - r) * n.fx + static_cast<float>(r);
            const float value = top * (1.0f - n.fy) + bottom * n.fy;
            s[k] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(value), 0, 255));
        }

        int32_t weight = 0;
        for (int32_t j = 0; j < kNeighbourCount; ++j)
            for (int32_t k = j + 1; k < kNeighbourCount; ++k)
                weight += (s[j] > s[k] + threshold || s[k] > s[j] + threshold) ? 1 : 0;
        histogram[base + patternCode(s[0], s[1], s[2], s[3])] += weight;
    }

    float sum = 0.0f;
    for (int32_t h : histogram) sum += static_cast<float>(static_cast<int64_t>(h) * h);
    const float norm = std::max(std::sqrt(sum), kMinNorm);
    for (int32_t i = 0; i < kDescriptorBytes; ++i) {
        const float scaled = static_cast<float>(histogram[i]) / norm * 255.0f + 0.5f;
        out[i] = static_cast<uint8_t>(std::min(scaled, 255.0f));
    }
    return 0;
}

}  // namespace kvr
