// Filters and drawing: kernel normalisation and taps, the direction and edge
// replication of the column pass, resampling, the anti-aliased line and the
// fill-and-shrink mask operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "image/ImageFilters.h"
#include "image/ImgProcessing.h"

using namespace kvr;

namespace {

// Builds a test image whose rows lie `stride` floats apart. The padding past `width` stays at
// -1000, far from the pixel values, so a filter that reads padding distorts its result, and one
// that writes there can be caught. The (x * y) % 7 term keeps the image from being a plain plane,
// on which a mixed-up row or column could go unnoticed.
std::vector<float> ramp(int32_t width, int32_t height, int32_t stride) {
    std::vector<float> image(static_cast<size_t>(stride) * height, -1000.0f);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) image[y * stride + x] = static_cast<float>(10 * y + x + (x * y) % 7);
    return image;
}

}  // namespace

TEST(GaussianKernel, LengthSymmetryAndNormalisation) {
    struct Case {
        double sigma;
        size_t length;
    };
    // The expected lengths are odd, 2R + 1, and fit a radius R of 3 sigma rounded up: 3.2 gives
    // 9.6, so R = 10 and 21 taps. Zero and negative sigmas fall back to a single tap.
    for (const Case c : {Case{0.0, 1}, Case{-1.0, 1}, Case{0.3, 3}, Case{1.0, 7}, Case{2.0, 13}, Case{3.2, 21}}) {
        SCOPED_TRACE(c.sigma);
        const std::vector<float> k = gaussianKernel(c.sigma);
        ASSERT_EQ(k.size(), c.length);
        const double sum = std::accumulate(k.begin(), k.end(), 0.0);
        EXPECT_NEAR(sum, 1.0, 1e-6);
        // Mirrored taps must be the same float, not merely close; the left-right equality in the
        // smoothing test further down relies on it.
        for (size_t i = 0; i < k.size(); ++i) EXPECT_EQ(k[i], k[k.size() - 1 - i]);
        // Runs over i < size / 2, so the taps must rise strictly up to the centre. A one-tap
        // kernel gives no iterations.
        for (size_t i = 0; i + 1 < k.size() / 2 + 1; ++i) EXPECT_LT(k[i], k[i + 1]);
    }
    EXPECT_EQ(gaussianKernel(0.0)[0], 1.0f);
}

TEST(GaussianKernel, TapsAreUnnormalisedExponentialsOverTheirSum) {
    // sigma 1: sum = 1 + 2 (e^-0.5 + e^-2 + e^-4.5).
    const std::vector<float> k = gaussianKernel(1.0);
    // The divisor is the sum of the seven sampled taps, about 2.50595, which makes the centre
    // 0.39905. Dividing by the continuous integral sqrt(2 pi) would give 0.39894, well outside the
    // 1e-7 tolerance.
    const double sum = 1.0 + 2.0 * (std::exp(-0.5) + std::exp(-2.0) + std::exp(-4.5));
    // Index 3 is the centre of the seven taps, so indices 4 and 6 lie one and three pixels away
    // from it.
    EXPECT_NEAR(k[3], 1.0 / sum, 1e-7);
    EXPECT_NEAR(k[4], std::exp(-0.5) / sum, 1e-7);
    EXPECT_NEAR(k[6], std::exp(-4.5) / sum, 1e-7);
}

// The kernels here are one-sided on purpose: a symmetric Gaussian gives the same sums whichever
// way it is applied, so it could not reveal a reversed direction.
TEST(ConvolveColumns, ReadsRowYMinusKReplicatesEdgesAndTransposes) {
    // Kernel (1, 0, 0) with R = 1 picks s(y + 1): the next row, the last row
    // replicated at the bottom.
    const int32_t w = 3, h = 4, stride = 5;
    const std::vector<float> src = ramp(w, h, stride);
    const float kernel[3] = {1.0f, 0.0f, 0.0f};
    // Both strides exceed what they hold, 5 against a width of 3 and 6 against a height of 4, so
    // swapping a stride with a dimension changes the result.
    const int32_t dstStride = 6;
    std::vector<float> dst(static_cast<size_t>(dstStride) * w, -1.0f);
    convolveColumns(dst.data(), dstStride, src.data(), w, h, stride, kernel, 1);
    // Source column c comes out as destination row c, which is why dst needs w rows of at least h
    // floats. At the bottom, y = 3 reads min(4, 3) = 3, the last row again.
    for (int32_t c = 0; c < w; ++c)
        for (int32_t y = 0; y < h; ++y) EXPECT_EQ(dst[c * dstStride + y], src[std::min(y + 1, h - 1) * stride + c]);
    // The other end tap picks the previous row, the first row replicated.
    const float back[3] = {0.0f, 0.0f, 1.0f};
    convolveColumns(dst.data(), dstStride, src.data(), w, h, stride, back, 1);
    for (int32_t c = 0; c < w; ++c)
        for (int32_t y = 0; y < h; ++y) EXPECT_EQ(dst[c * dstStride + y], src[std::max(y - 1, 0) * stride + c]);
}

// Whatever vector loop the processor runs (AVX2, SSE2, NEON), every sum is the
// one of the plain loop below, bit for bit: float multiply then add, k from
// -R to R. Heights cover each block width of the vector loops and their
// tails; the values include subnormals and mixed signs, where flushing or a
// fused multiply-add would show.
TEST(ConvolveColumns, EqualsThePlainLoopBitForBit) {
    // A fixed seed keeps the values the same on each run, so a reported mismatch can be
    // reproduced.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> value(-300.0f, 300.0f);
    for (const int32_t h : {1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 40, 63, 88, 177}) {
        for (const double sigma : {0.8, 1.6, 3.2}) {
            const std::vector<float> kernel = gaussianKernel(sigma);
            // Sigma 3.2 gives a radius of 10, larger than the heights up to 8, so one sum there
            // can run past both the top and the bottom edge.
            const int32_t radius = static_cast<int32_t>(kernel.size() / 2);
            // Widths below, at and beyond the eight-column blocks.
            for (const int32_t w : {3, 8, 19}) {
                std::vector<float> src(static_cast<size_t>(w) * h);
                // Multiples of 1e-41 lie below the smallest normal float, about 1.2e-38. At height
                // 1 and width 19, column 13 holds 3e-41 and each tap clamps to that one row, so
                // the whole sum is subnormal and flushing would turn it into 0.
                for (size_t i = 0; i < src.size(); ++i)
                    src[i] = i % 13 == 0 ? 1e-41f * static_cast<float>(i % 5) : value(rng);
                std::vector<float> dst(static_cast<size_t>(w) * h);
                convolveColumns(dst.data(), h, src.data(), w, h, w, kernel.data(), radius);
                for (int32_t c = 0; c < w; ++c)
                    for (int32_t y = 0; y < h; ++y) {
                        float sum = 0.0f;
                        for (int32_t k = -radius; k <= radius; ++k) {
                            // The product is rounded before the addition rounds again; a fused
                            // operation rounds once and can differ in the last bit. The order of k
                            // matters as well, because float addition is not associative.
                            const float product = kernel[k + radius] * src[std::clamp(y - k, 0, h - 1) * w + c];
                            sum = sum + product;
                        }
                        // Comparing bit patterns also tells +0 from -0, which a float comparison
                        // treats as equal.
                        ASSERT_EQ(std::bit_cast<uint32_t>(dst[c * h + y]), std::bit_cast<uint32_t>(sum))
                            << "height " << h << " sigma " << sigma << " width " << w << " column " << c << " row "
                            << y;
                    }
            }
        }
    }
}

TEST(SmoothGaussian, ConstantStaysConstantZeroSigmaCopiesInPlaceMatches) {
    const int32_t w = 23, h = 17, stride = 29;
    std::vector<float> constant(static_cast<size_t>(stride) * h, 93.0f);
    std::vector<float> out(static_cast<size_t>(stride) * h, 0.0f);
    // Only replicated edges keep a constant image constant: zeros taken from outside would darken
    // the border. The tolerance covers kernel sums that are 1 only up to rounding.
    smoothGaussian(out.data(), stride, constant.data(), w, h, stride, 1.3, 3.7);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) EXPECT_NEAR(out[y * stride + x], 93.0f, 1e-3f) << x << "," << y;

    const std::vector<float> src = ramp(w, h, stride);
    // With both sigmas 0 each pass has the single tap 1.0, so the copy must be exact and no
    // tolerance is allowed.
    smoothGaussian(out.data(), stride, src.data(), w, h, stride, 0.0, 0.0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) EXPECT_EQ(out[y * stride + x], src[y * stride + x]);

    // This result, written to a separate buffer, is the reference for the in-place call. Source
    // and destination may be the same pointer only if no pixel is overwritten while a later sum
    // still needs its old value.
    smoothGaussian(out.data(), stride, src.data(), w, h, stride, 2.0, 1.1);
    std::vector<float> inPlace = src;
    smoothGaussian(inPlace.data(), stride, inPlace.data(), w, h, stride, 2.0, 1.1);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) EXPECT_EQ(inPlace[y * stride + x], out[y * stride + x]);
    // The padding between rows is never written.
    EXPECT_EQ(inPlace[w], -1000.0f);
}

TEST(SmoothGaussian, SmoothsEachDirectionWithItsOwnSigma) {
    // A single bright column spreads only horizontally under (sigmaX, 0).
    const int32_t w = 15, h = 9;
    std::vector<float> image(static_cast<size_t>(w) * h, 0.0f);
    for (int32_t y = 0; y < h; ++y) image[y * w + 7] = 100.0f;
    std::vector<float> out(image.size());
    smoothGaussian(out.data(), w, image.data(), w, h, w, 1.5, 0.0);
    for (int32_t y = 0; y < h; ++y) {
        // Columns 6 and 8 lie at equal distances from the bright column 7, so symmetric taps give
        // them identical sums.
        EXPECT_EQ(out[y * w + 6], out[y * w + 8]);
        EXPECT_GT(out[y * w + 6], 0.0f);
        EXPECT_LT(out[y * w + 7], 100.0f);
        // Each row matches row 0, since a vertical sigma of 0 mixes nothing between rows.
        EXPECT_EQ(out[y * w + 7], out[7]);
    }
    // Down each column the image is constant, so vertical smoothing must leave it as it was, up to
    // rounding. Swapped sigmas would fail both halves of this test.
    smoothGaussian(out.data(), w, image.data(), w, h, w, 0.0, 1.5);
    for (size_t i = 0; i < image.size(); ++i) EXPECT_NEAR(out[i], image[i], 1e-4f);
}

TEST(Upsample2x, BilinearWithReplicatedLastColumnAndRow) {
    const float one = 42.5f;
    float four[4] = {};
    upsample2x(four, &one, 1, 1);
    for (float v : four) EXPECT_EQ(v, 42.5f);

    const float src[4] = {0.0f, 4.0f, 8.0f, 16.0f};  // 2 x 2
    float out[16] = {};
    upsample2x(out, src, 2, 2);
    // Even positions copy the source, odd ones average it with the next pixel: 2 = (0 + 4) / 2 and
    // 7 = (0 + 4 + 8 + 16) / 4. The last column and row have no next pixel and repeat themselves,
    // so 10 = (4 + 16) / 2 appears twice.
    const float expected[16] = {0, 2, 4, 4,  //
                                4, 7, 10, 10,
                                8, 12, 16, 16,
                                8, 12, 16, 16};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], expected[i]) << i;

    // These values give means of 1.5 and 1.75, where rounding to nearest would yield 2 and
    // truncation yields 1.
    const uint8_t bytes[4] = {1, 2, 2, 2};
    uint8_t outBytes[16] = {};
    upsample2x(outBytes, bytes, 2, 2);
    EXPECT_EQ(outBytes[0], 1);
    EXPECT_EQ(outBytes[1], 1);  // 3 * 0.5 truncated
    EXPECT_EQ(outBytes[4], 1);  // (1 + 2) * 0.5
    EXPECT_EQ(outBytes[5], 1);  // 7 * 0.25 truncated
    EXPECT_EQ(outBytes[15], 2);
}

TEST(Downsample, KeepsEveryStepthPixelAndCopiesAtOctaveZero) {
    const int32_t w = 5, h = 5;
    const std::vector<float> src = ramp(w, h, w);
    std::vector<float> dst(25, -1.0f);
    downsample(dst.data(), src.data(), w, h, 0);
    EXPECT_EQ(dst, src);
    std::fill(dst.begin(), dst.end(), -1.0f);
    // Octave 1 keeps each second pixel and packs the result tightly: 5 >> 1 = 2, so 2 x 2 values
    // come from columns and rows 0 and 2, and row 4 and column 4 are dropped. dst[4] shows that
    // nothing is written beyond those four.
    downsample(dst.data(), src.data(), w, h, 1);
    EXPECT_EQ(dst[0], src[0]);
    EXPECT_EQ(dst[1], src[2]);
    EXPECT_EQ(dst[2], src[10]);
    EXPECT_EQ(dst[3], src[12]);
    EXPECT_EQ(dst[4], -1.0f);
    std::fill(dst.begin(), dst.end(), -1.0f);
    // Octave 2 has a step of 4 and 5 >> 2 = 1, which leaves a single pixel even though column 4
    // exists.
    downsample(dst.data(), src.data(), w, h, 2);
    EXPECT_EQ(dst[0], src[0]);
    EXPECT_EQ(dst[1], -1.0f);
    downsample(dst.data(), src.data(), w, h, 3);  // empty result, nothing written
    EXPECT_EQ(dst[1], -1.0f);
}

namespace {

// A white drawing surface that owns its bytes. `canvas` points into `pixels`, so a copied Canvas
// would still draw into the buffer of the first one; the tests pass the address of `canvas`
// instead. The caps are left at their defaults.
struct Canvas {
    Canvas(int32_t w, int32_t h, DrawColour colour) : pixels(static_cast<size_t>(w) * h, 255) {
        canvas.width = w;
        canvas.height = h;
        canvas.colour = colour;
        canvas.pixels = pixels.data();
    }
    uint8_t at(int32_t x, int32_t y) const { return pixels[static_cast<size_t>(y) * canvas.width + x]; }
    // Counts pixels that are no longer 255, so drawing in pure white goes unseen.
    int changed() const { return static_cast<int>(std::count_if(pixels.begin(), pixels.end(), [](uint8_t v) { return v != 255; })); }
    std::vector<uint8_t> pixels;
    DrawCanvas canvas;
};

// The components run blue, green, red, alpha. Opaque red has the grey value 77 * 255 >> 8 = 76,
// the number expected throughout the drawing tests.
constexpr DrawColour kRed{0, 0, 255, 255};

}  // namespace

TEST(DrawLine, AxisAlignedLinesSetExactlyTheirPixelsToGrey76) {
    ImgProcessing draw;
    Canvas horizontal(16, 12, kRed);
    draw.drawLine(&horizontal.canvas, 0, 5, 10, 5);
    for (int32_t x = 0; x <= 10; ++x) EXPECT_EQ(horizontal.at(x, 5), 76) << x;
    // Both end points belong to the line, 0 to 10 making 11 pixels, and the count also rules out
    // faint neighbours beside it.
    EXPECT_EQ(horizontal.changed(), 11);

    Canvas vertical(12, 16, kRed);
    draw.drawLine(&vertical.canvas, 5, 10, 5, 0);  // drawn upward
    for (int32_t y = 0; y <= 10; ++y) EXPECT_EQ(vertical.at(5, y), 76) << y;
    EXPECT_EQ(vertical.changed(), 11);
}

TEST(DrawLine, ZeroLengthDrawsNothingNotEvenCaps) {
    ImgProcessing draw;
    Canvas c(10, 10, kRed);
    // The caps are switched on so that a zero-length line which still drew them would leave marks.
    c.canvas.startCap = kCapSquare;
    c.canvas.endCap = kCapCross;
    EXPECT_FALSE(draw.drawLineAA(&c.canvas, 4, 4, 4, 4, kRed));
    draw.drawLine(&c.canvas, 4, 4, 4, 4);
    EXPECT_EQ(c.changed(), 0);
    draw.drawLine(nullptr, 0, 0, 5, 5);  // no canvas: nothing happens
}

TEST(DrawLine, CapsAreDrawnAtTheirEndsClippedAtTheBorder) {
    ImgProcessing draw;
    Canvas c(20, 20, kRed);
    c.canvas.startCap = kCapSquare;
    c.canvas.endCap = kCapCross;
    draw.drawLine(&c.canvas, 1, 10, 15, 10);
    // Square cap at (1, 10): columns -2 ... 4 clipped to 0 ... 4, rows 7 ... 13.
    for (int32_t y = 7; y <= 13; ++y)
        for (int32_t x = 0; x <= 4; ++x) EXPECT_EQ(c.at(x, y), 76) << x << "," << y;
    // These two pixels lie just outside the square cap, right of column 4 and above row 7, and
    // clear of the line itself.
    EXPECT_EQ(c.at(5, 9), 255);
    EXPECT_EQ(c.at(2, 6), 255);
    // Cross cap at (15, 10) with arms of two pixels.
    for (int32_t i = -2; i <= 2; ++i) {
        EXPECT_EQ(c.at(15 + i, 10), 76);
        EXPECT_EQ(c.at(15, 10 + i), 76);
    }
    // The diagonal neighbour stays white, which tells a cross from a filled square; (18, 10) is
    // one past the arm's end.
    EXPECT_EQ(c.at(16, 9), 255);
    EXPECT_EQ(c.at(18, 10), 255);
}

TEST(DrawLine, CapsBlendWithTheCanvasAlphaTheLineWithItsOwn) {
    ImgProcessing draw;
    const DrawColour halfRed{0, 0, 255, 127};
    Canvas c(20, 20, halfRed);
    c.canvas.endCap = kCapCross;
    draw.drawLine(&c.canvas, 2, 2, 2, 9);
    EXPECT_EQ(c.at(2, 5), 76);  // the line replaces the colour's alpha
    // One cap blend of alpha 127 over 255: trunc(128.0 + 37.85) = 165.
    for (const auto& [x, y] : {std::pair{4, 9}, std::pair{3, 9}, std::pair{0, 9}, std::pair{2, 10}, std::pair{2, 11}})
        EXPECT_EQ(c.at(x, y), 165) << x << "," << y;
    // The pixels checked above lie off the line, where the cap blends over white. A second blend
    // of the same pixel would darken 165 to about 120, so the value also proves that each was
    // blended once.
    EXPECT_EQ(c.at(2, 12), 255);
    EXPECT_EQ(c.at(5, 9), 255);
}

TEST(DrawLine, DiagonalLineBlendsNeighboursWithPartialAlpha) {
    ImgProcessing draw;
    Canvas c(30, 30, kRed);
    EXPECT_TRUE(draw.drawLineAA(&c.canvas, 2, 3, 25, 14, kRed));
    int partial = 0;
    for (uint8_t v : c.pixels) partial += v > 76 && v < 255;
    EXPECT_GT(partial, 10);
    EXPECT_EQ(c.at(2, 3), 76);   // exact on the ideal line
    EXPECT_EQ(c.at(25, 14), 76);
    // Every column between the end points holds a pixel of the line.
    for (int32_t x = 2; x <= 25; ++x) {
        // Where the ideal line runs midway between two rows, each gets about half the coverage:
        // 255 - 179 / 2 = 165.5. The bound of 166 permits that even split but not a gap.
        int32_t darkest = 255;
        for (int32_t y = 0; y < 30; ++y) darkest = std::min<int32_t>(darkest, c.at(x, y));
        EXPECT_LT(darkest, 166) << x;
    }
}

TEST(BlendPixel, GreyFromColourAndClipping) {
    ImgProcessing draw;
    Canvas c(4, 4, kRed);
    // Without clipping, x = 4 in row 0 would land on the first pixel of row 1 and show up in
    // changed(), while the other two would leave the buffer.
    draw.blendPixel(&c.canvas, -1, 0, kRed);
    draw.blendPixel(&c.canvas, 0, 4, kRed);
    draw.blendPixel(&c.canvas, 4, 0, kRed);
    EXPECT_EQ(c.changed(), 0);
    // The three weights add up to 256, which is what keeps white at 255 after the shift; a total
    // of 255 would give 254.
    draw.blendPixel(&c.canvas, 1, 1, DrawColour{255, 255, 255, 255});  // (151+77+28)*255 >> 8 = 255
    EXPECT_EQ(c.at(1, 1), 255);
    draw.blendPixel(&c.canvas, 2, 2, DrawColour{0, 255, 0, 255});  // green: 151*255 >> 8 = 150
    EXPECT_EQ(c.at(2, 2), 150);
    draw.blendPixel(&c.canvas, 3, 3, DrawColour{0, 0, 255, 0});  // alpha 0 keeps the pixel
    EXPECT_EQ(c.at(3, 3), 255);
}

TEST(FillAndShrink, AllWhiteMaskGetsNoZeroByte) {
    ImgProcessing draw;
    for (const auto& [w, h] : {std::pair{88, 88}, std::pair{96, 176}, std::pair{7, 5}}) {
        std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 255);
        draw.fillAndShrink(mask.data(), w, h, 0.99f, 0.99f);
        // A difference of one is allowed for rounding in the resampling. White rows hold no
        // outline pixel, so there is nothing to fill.
        for (uint8_t v : mask) EXPECT_GE(v, 254);
    }
}

TEST(FillAndShrink, UnitFactorsReturnTheFilledMaskExceptTopRowsAndLeftColumn) {
    ImgProcessing draw;
    for (const auto& [w, h] : {std::pair{24, 20}, std::pair{23, 19}}) {
        SCOPED_TRACE(w);
        Canvas c(w, h, kRed);
        draw.drawLine(&c.canvas, 3, 4, 18, 2);
        draw.drawLine(&c.canvas, 18, 2, 15, 16);
        draw.drawLine(&c.canvas, 15, 16, 3, 4);
        std::vector<uint8_t> filled = c.pixels;
        // Plain version of the fill: in each row, everything from the first pixel below 255 up to,
        // but not including, the last becomes 0. The last keeps its outline grey, and a row with a
        // single such pixel or none is unchanged.
        for (int32_t y = 0; y < h; ++y) {
            int32_t first = -1, last = -1;
            for (int32_t x = 0; x < w; ++x)
                if (filled[y * w + x] < 255) {
                    if (first < 0) first = x;
                    last = x;
                }
            for (int32_t x = first; first >= 0 && x < last; ++x) filled[y * w + x] = 0;
        }
        std::vector<uint8_t> mask = c.pixels;
        draw.fillAndShrink(mask.data(), w, h, 1.0f, 1.0f);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                // For odd sides 2 * (w / 2) drops the last column: width 23 gives 22, so column 22
                // stays 255. With even sides that part of the condition is never true.
                const bool border = y < 2 || x == 0 || x >= 2 * (w / 2) || y >= 2 * (h / 2);
                EXPECT_EQ(mask[y * w + x], border ? 255 : filled[y * w + x]) << x << "," << y;
            }
    }
}

// The point form must give the whole mask's byte at every pixel, also where
// the shrink leaves 255 (odd sides' last row and column, cells outside) and
// for points off the frame.
TEST(FillAndShrink, PointFormEqualsTheWholeMaskEverywhere) {
    ImgProcessing draw;
    struct Case {
        int32_t w, h;
        float sx, sy;
    };
    // The cases mix odd sides, unequal factors and an enlarging 1.3. The factor 0 has no inverse
    // to sample with, yet both forms must still agree on it.
    for (const Case& k : {Case{88, 88, 0.99f, 0.99f}, Case{23, 19, 1.0f, 1.0f}, Case{96, 175, 0.9f, 0.8f},
                          Case{31, 40, 1.3f, 0.99f}, Case{12, 12, 0.0f, 0.99f}}) {
        SCOPED_TRACE(testing::Message() << k.w << "x" << k.h << " " << k.sx << "," << k.sy);
        Canvas c(k.w, k.h, kRed);
        draw.drawLine(&c.canvas, 2, k.h / 3, k.w - 3, 1);
        draw.drawLine(&c.canvas, k.w - 3, 1, k.w / 2, k.h - 2);
        draw.drawLine(&c.canvas, k.w / 2, k.h - 2, 2, k.h / 3);
        std::vector<uint8_t> whole = c.pixels;
        draw.fillAndShrink(whole.data(), k.w, k.h, k.sx, k.sy);
        std::vector<std::pair<int32_t, int32_t>> points;
        // The points include a ring one pixel outside the frame, where the expected value is 255.
        for (int32_t y = -1; y <= k.h; ++y)
            for (int32_t x = -1; x <= k.w; ++x) points.emplace_back(x, y);
        // The whole-mask call has overwritten `whole`, so the point form needs its own copy of the
        // outline. `values` starts empty and must come back with one byte per point, in the order
        // of `points`.
        std::vector<uint8_t> mask = c.pixels, values;
        draw.fillAndShrinkAt(mask.data(), k.w, k.h, k.sx, k.sy, points, values);
        ASSERT_EQ(values.size(), points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            const auto [x, y] = points[i];
            const bool inside = x >= 0 && y >= 0 && x < k.w && y < k.h;
            ASSERT_EQ(values[i], inside ? whole[static_cast<size_t>(y) * k.w + x] : 255) << x << "," << y;
        }
    }
}

TEST(FillAndShrink, FactorsBelowOneShrinkTheFilledRegionTowardTheCentre) {
    ImgProcessing draw;
    const int32_t w = 60, h = 60;
    std::vector<uint8_t> mask(w * h, 255);
    // Only the two sides are drawn. The fill works row by row and needs no top or bottom edge.
    for (int32_t y = 5; y < 55; ++y) {
        mask[y * w + 5] = 100;
        mask[y * w + 54] = 100;
    }
    draw.fillAndShrink(mask.data(), w, h, 0.9f, 0.9f);
    // The filled block, columns 5 ... 53 and rows 5 ... 54, now spans columns
    // 8 ... 50 and rows 8 ... 51: output
    // offset d from the centre 30 samples the work buffer near 30 + d / 0.9.
    EXPECT_EQ(mask[30 * w + 30], 0);
    // Column 7 samples at 30 - 23 / 0.9 = 4.4, between white column 4 and filled column 5, so some
    // white remains. Column 8 samples at 5.6, between two filled columns.
    EXPECT_NE(mask[30 * w + 7], 0);
    EXPECT_EQ(mask[30 * w + 8], 0);
    EXPECT_EQ(mask[30 * w + 50], 0);
    EXPECT_EQ(mask[30 * w + 51], 33);  // a third of the outline column (100) weighed in
    EXPECT_NE(mask[7 * w + 30], 0);
    EXPECT_EQ(mask[8 * w + 30], 0);
    EXPECT_EQ(mask[51 * w + 30], 0);
    // Row 52 samples at about 54.4 and takes in white row 55. The block reaches one row further
    // than it does columns because row 54 is filled, while column 54 keeps its outline value.
    EXPECT_NE(mask[52 * w + 30], 0);
}
