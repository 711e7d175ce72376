// The intensity-order descriptor: neighbour geometry, order pattern codes,
// the out-of-range rejection, normalisation and rotation behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <set>
#include <vector>

#include "features/FeatureDescriptor.h"
#include "sensor/SensorModels.h"

using namespace kvr;

namespace {

constexpr int32_t kSide = 41;

std::vector<uint8_t> texturedPatch(uint32_t seed, int32_t side = kSide) {
    // Smooth random texture: a few sinusoids plus noise.
    std::vector<uint8_t> patch(static_cast<size_t>(side) * side);
    uint32_t state = seed;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            state = state * 1664525u + 1013904223u;
            const double v = 110 + 50 * std::sin(0.37 * x + 0.21 * y + seed) + 30 * std::cos(0.19 * x - 0.43 * y) +
                             static_cast<double>(state >> 28);
            patch[static_cast<size_t>(y) * side + x] = static_cast<uint8_t>(std::clamp(v, 0.0, 230.0));
        }
    return patch;
}

}  // namespace

class DescriptorTest : public ::testing::Test {
protected:
    VQ20CSensor context;
    FeatureDescriptor descriptor{context, kSide};
};

TEST_F(DescriptorTest, DiscAndNeighbourTables) {
    EXPECT_EQ(descriptor.discPixelCount(), 609);  // dx^2 + dy^2 < 196
    const int32_t centreRow = 20;
    // Pixel five to the right of the centre: first neighbour further right,
    // the next ones 90 degrees on.
    const int32_t i = centreRow * kSide + 25;
    EXPECT_FLOAT_EQ(descriptor.neighbourX(0, i), 31.0f);
    EXPECT_FLOAT_EQ(descriptor.neighbourY(0, i), 20.0f);
    EXPECT_FLOAT_EQ(descriptor.neighbourX(1, i), 25.0f);
    EXPECT_FLOAT_EQ(descriptor.neighbourY(1, i), 26.0f);
    EXPECT_FLOAT_EQ(descriptor.neighbourX(2, i), 19.0f);
    EXPECT_FLOAT_EQ(descriptor.neighbourY(3, i), 14.0f);
    // The centre itself: atan2(0, 0) = 0.
    EXPECT_FLOAT_EQ(descriptor.neighbourX(0, centreRow * kSide + 20), 26.0f);
    // Outside the disc everything is 0; inside every neighbour stays in the patch.
    EXPECT_EQ(descriptor.neighbourX(0, 0), 0.0f);
    EXPECT_EQ(descriptor.neighbourY(3, 20 * kSide + 6), 0.0f);  // dx = -14: on the limit, outside
    int32_t inside = 0;
    for (int32_t p = 0; p < kSide * kSide; ++p) {
        if (descriptor.neighbourX(0, p) == 0.0f) continue;
        ++inside;
        for (int32_t k = 0; k < 4; ++k) {
            EXPECT_GE(descriptor.neighbourX(k, p), 1.0f);
            EXPECT_LT(descriptor.neighbourX(k, p), kSide - 1.0f);
            EXPECT_GE(descriptor.neighbourY(k, p), 1.0f);
            EXPECT_LT(descriptor.neighbourY(k, p), kSide - 1.0f);
        }
    }
    EXPECT_EQ(inside, 609);
}

TEST(DescriptorPattern, CodesOfKnownOrdersAndAllPermutationsDistinct) {
    EXPECT_EQ(FeatureDescriptor::patternCode(3, 2, 1, 0), 0);
    EXPECT_EQ(FeatureDescriptor::patternCode(0, 1, 2, 3), 19);
    EXPECT_EQ(FeatureDescriptor::patternCode(1, 0, 3, 2), 1);
    EXPECT_EQ(FeatureDescriptor::patternCode(7, 7, 7, 7), 23);
    // Permutes ints, not bytes: GCC 12 for aarch64 takes its own vectorised
    // swap of four bytes for an overflow (-Wstringop-overflow).
    std::array<int, 4> v = {10, 20, 30, 40};
    std::set<int32_t> codes;
    do {
        const int32_t code = FeatureDescriptor::patternCode(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                                                            static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3]));
        EXPECT_GE(code, 0);
        EXPECT_LT(code, 24);
        codes.insert(code);
    } while (std::next_permutation(v.begin(), v.end()));
    EXPECT_EQ(codes.size(), 24u);
}

TEST_F(DescriptorTest, AllZeroPatchGivesZeroBytes) {
    const std::vector<uint8_t> zero(kSide * kSide, 0);
    uint8_t out[kDescriptorBytes];
    std::fill(std::begin(out), std::end(out), 0xAB);
    EXPECT_EQ(descriptor.computeDescriptor(zero.data(), out), 0);
    for (uint8_t b : out) EXPECT_EQ(b, 0);
}

TEST_F(DescriptorTest, BrightDiscPixelsRejectAfterTheFiftiethLeavingOutputUntouched) {
    uint8_t out[kDescriptorBytes];
    std::fill(std::begin(out), std::end(out), 0xAB);
    const std::vector<uint8_t> bright(kSide * kSide, 250);
    EXPECT_EQ(descriptor.computeDescriptor(bright.data(), out), kDescriptorRejected);
    for (uint8_t b : out) EXPECT_EQ(b, 0xAB);

    // Exactly 50 or 51 bright pixels in the disc; any number outside it.
    for (const int32_t brightCount : {50, 51}) {
        std::vector<uint8_t> patch = texturedPatch(3);
        int32_t marked = 0;
        for (int32_t i = 0; i < kSide * kSide; ++i) {
            if (descriptor.neighbourX(0, i) == 0.0f) patch[i] = 255;
            else if (marked < brightCount) {
                patch[i] = 241;
                ++marked;
            }
        }
        EXPECT_EQ(descriptor.computeDescriptor(patch.data(), out), brightCount == 50 ? 0 : kDescriptorRejected)
            << brightCount;
    }
    // 240 itself is not out of range.
    const std::vector<uint8_t> limit(kSide * kSide, 240);
    EXPECT_EQ(descriptor.computeDescriptor(limit.data(), out), 0);
}

TEST_F(DescriptorTest, TexturedPatchIsUnitLengthAndDeterministic) {
    const std::vector<uint8_t> patch = texturedPatch(11);
    uint8_t a[kDescriptorBytes], b[kDescriptorBytes];
    ASSERT_EQ(descriptor.computeDescriptor(patch.data(), a), 0);
    ASSERT_EQ(descriptor.computeDescriptor(patch.data(), b), 0);
    EXPECT_TRUE(std::equal(std::begin(a), std::end(a), std::begin(b)));
    double sumSq = 0;
    int32_t nonZero = 0;
    for (uint8_t v : a) {
        sumSq += (v / 255.0) * (v / 255.0);
        nonZero += v != 0;
    }
    EXPECT_NEAR(sumSq, 1.0, 0.03);
    EXPECT_GT(nonZero, 40);
    // A uniform patch below the bright limit: every sample equal, weight 0.
    const std::vector<uint8_t> grey(kSide * kSide, 128);
    ASSERT_EQ(descriptor.computeDescriptor(grey.data(), a), 0);
    for (uint8_t v : a) EXPECT_EQ(v, 0);
}

TEST_F(DescriptorTest, QuarterTurnOfThePatchBarelyChangesTheDescriptor) {
    const std::vector<uint8_t> patch = texturedPatch(5);
    std::vector<uint8_t> turned(patch.size());
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) turned[x * kSide + (kSide - 1 - y)] = patch[y * kSide + x];
    uint8_t a[kDescriptorBytes], b[kDescriptorBytes], other[kDescriptorBytes];
    ASSERT_EQ(descriptor.computeDescriptor(patch.data(), a), 0);
    ASSERT_EQ(descriptor.computeDescriptor(turned.data(), b), 0);
    ASSERT_EQ(descriptor.computeDescriptor(texturedPatch(99).data(), other), 0);
    int32_t turnedDistance = 0, otherDistance = 0;
    for (int32_t i = 0; i < kDescriptorBytes; ++i) {
        turnedDistance += std::abs(a[i] - b[i]);
        otherDistance += std::abs(a[i] - other[i]);
    }
    EXPECT_LT(turnedDistance * 5, otherDistance);
}

TEST_F(DescriptorTest, OtherPatchSidesStayInsideTheirPatch) {
    // Sides whose disc reaches past the patch edge must not read outside it
    // (the sanitizer build checks the reads).
    for (const int32_t side : {1, 5, 13, 15, 21}) {
        FeatureDescriptor small(context, side);
        std::vector<uint8_t> patch(static_cast<size_t>(side) * side, 77);
        uint8_t out[kDescriptorBytes];
        EXPECT_EQ(small.computeDescriptor(patch.data(), out), 0) << side;
    }
}

namespace {

// Disc pixels out of range, counted the plain way.
int32_t outOfRangeCount(const FeatureDescriptor& d, const std::vector<uint8_t>& patch) {
    int32_t count = 0;
    for (int32_t i = 0; i < kSide * kSide; ++i)
        if (d.neighbourX(0, i) != 0.0f && (patch[i] > d.brightLimit || patch[i] < d.darkLimit)) ++count;
    return count;
}

}  // namespace

// The rejection test over the whole patch at once must count exactly the disc
// pixels outside [dark, bright], for limits inside and outside the byte range.
TEST_F(DescriptorTest, RejectionCountsDiscPixelsOutOfRangeForEveryLimit) {
    const struct {
        int32_t bright, dark;
    } limits[] = {{240, 0}, {255, 0}, {254, 1}, {-1, 0}, {300, -5}, {100, 200}, {0, 256}, {128, 128}, {127, 127}};
    std::vector<uint8_t> patch = texturedPatch(11);
    // Extremes spread over the patch, its first and last rows included.
    for (int32_t i = 0; i < kSide * kSide; i += 37) patch[i] = static_cast<uint8_t>(i % 2 ? 255 : 0);
    for (const auto& l : limits) {
        descriptor.brightLimit = l.bright;
        descriptor.darkLimit = l.dark;
        const int32_t count = outOfRangeCount(descriptor, patch);
        for (const int32_t allowed : {count - 1, count, count + 1}) {
            descriptor.maxOutOfRange = allowed;
            EXPECT_EQ(descriptor.rejects(patch.data()), count > allowed)
                << "bright " << l.bright << " dark " << l.dark << " allowed " << allowed;
        }
    }
}

namespace {

// The descriptor worked out the plain way, one disc pixel after another:
// sorted quantiles, bilinear samples in single precision with 0 outside the
// patch, the pattern code of the four samples, the clearly different pairs,
// and the sequential float norm. `squares` receives the histogram's sum of
// squares.
std::array<uint8_t, kDescriptorBytes> plainDescriptor(const FeatureDescriptor& d, const std::vector<uint8_t>& patch,
                                                      int32_t side, uint64_t& squares) {
    const int32_t area = side * side;
    std::vector<uint8_t> sorted(patch);
    std::sort(sorted.begin(), sorted.end());
    const int32_t step = area / FeatureDescriptor::kIntensityClasses;
    int32_t bounds[FeatureDescriptor::kIntensityClasses];
    for (int32_t k = 0; k < FeatureDescriptor::kIntensityClasses; ++k) bounds[k] = sorted[static_cast<size_t>(k * step)];
    const int32_t threshold = static_cast<int32_t>(static_cast<float>(sorted.back() - sorted.front()) * 0.05f);
    const auto at = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < side && y < side ? static_cast<float>(patch[static_cast<size_t>(y * side + x)])
                                                        : 0.0f;
    };
    std::array<int64_t, kDescriptorBytes> histogram{};
    for (int32_t i = 0; i < area; ++i) {
        if (d.neighbourX(0, i) == 0.0f) continue;
        uint8_t s[4];
        for (int32_t k = 0; k < 4; ++k) {
            const float x = d.neighbourX(k, i), y = d.neighbourY(k, i);
            const int32_t x0 = static_cast<int32_t>(x), y0 = static_cast<int32_t>(y);
            const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
            const float top = (at(x0 + 1, y0) - at(x0, y0)) * fx + at(x0, y0);
            const float bottom = (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * fx + at(x0, y0 + 1);
            const float value = top * (1.0f - fy) + bottom * fy;
            s[k] = static_cast<uint8_t>(std::min(static_cast<int32_t>(value), 255));
        }
        int32_t weight = 0;
        for (int32_t u = 0; u < 4; ++u)
            for (int32_t w = u + 1; w < 4; ++w) weight += std::abs(s[u] - s[w]) > threshold ? 1 : 0;
        int32_t level = 0;
        for (int32_t k = 1; k < FeatureDescriptor::kIntensityClasses; ++k) level += patch[static_cast<size_t>(i)] >= bounds[k];
        histogram[static_cast<size_t>(level * FeatureDescriptor::kPatternCount +
                                      FeatureDescriptor::patternCode(s[0], s[1], s[2], s[3]))] += weight;
    }
    float sum = 0.0f;
    squares = 0;
    for (const int64_t h : histogram) {
        sum += static_cast<float>(h * h);
        squares += static_cast<uint64_t>(h * h);
    }
    const float norm = std::max(std::sqrt(sum), 1e-12f);
    std::array<uint8_t, kDescriptorBytes> out{};
    for (size_t h = 0; h < out.size(); ++h)
        out[h] = static_cast<uint8_t>(std::min(static_cast<float>(histogram[h]) / norm * 255.0f + 0.5f, 255.0f));
    return out;
}

}  // namespace

// The vector loops (interior samples, orders, counts, histogram) and the
// norm must give the plain computation's bytes. The usual 41-pixel patch
// keeps the sum of squares below 2^24, where the norm comes from the integer
// total; the 201-pixel one passes it, so the sequential float sum runs too;
// the 15-pixel one has cells outside the patch.
TEST(FeatureDescriptor, EqualsThePlainComputation) {
    VQ20CSensor context;
    for (const int32_t side : {41, 201, 15}) {
        FeatureDescriptor d(context, side);
        bool below = false, above = false;
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            const std::vector<uint8_t> patch = texturedPatch(seed, side);
            uint64_t squares = 0;
            const std::array<uint8_t, kDescriptorBytes> expected = plainDescriptor(d, patch, side, squares);
            std::array<uint8_t, kDescriptorBytes> got{};
            d.describeAccepted(patch.data(), got.data());
            EXPECT_EQ(got, expected) << "side " << side << " seed " << seed;
            (squares < (uint64_t{1} << 24) ? below : above) = true;
        }
        if (side == 41) {
            EXPECT_TRUE(below);
        }
        if (side == 201) {
            EXPECT_TRUE(above);
        }
    }
}
