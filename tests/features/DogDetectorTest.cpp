// The difference-of-Gaussians engine: pyramid geometry and reuse, the
// difference levels, sub-pixel refinement (offsets, moves, saddles, singular
// systems), duplicate suppression and the extrema of simple images.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "featuredetector/DogDetector.h"
#include "sensor/SensorModels.h"

using namespace kvr;

namespace {

// A w x h x n volume filled from f(x, y, z).
std::vector<float> volume(int32_t w, int32_t h, int32_t n, const std::function<double(double, double, double)>& f) {
    // x runs fastest, then y, then z: sample (x, y, z) is at (z * h + y) * w + x, the layout in
    // which the tests hand volumes to refine().
    std::vector<float> v(static_cast<size_t>(w) * h * n);
    for (int32_t z = 0; z < n; ++z)
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) v[(z * h + y) * w + x] = static_cast<float>(f(x, y, z));
    return v;
}

// A round Gaussian blob on a background of 40 that rises to 220 at its centre; one sigma away it
// is at 40 + 180 * 0.607 = 149. The centre may lie between pixels.
std::vector<float> blobImage(int32_t w, int32_t h, double cx, double cy, double sigma) {
    std::vector<float> image(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
            image[y * w + x] = static_cast<float>(40.0 + 180.0 * std::exp(-d2 / (2 * sigma * sigma)));
        }
    return image;
}

}  // namespace

TEST(ScalePyramid, DefaultGeometryLevelsAndSigmas) {
    VQ20CSensor context;
    DogDetector engine(context);
    const PyramidGeometry g = engine.gaussianGeometry(88, 88);
    EXPECT_EQ(g.firstLevel, -2);
    EXPECT_EQ(g.lastLevel, 2);
    EXPECT_EQ(g.firstOctave, 0);
    EXPECT_EQ(g.lastOctave, 0);
    // The base sigma belongs to level 0, and each level is a factor of root 2 from the next:
    // 2.2627 at level 0, 1.6 at -1 and 3.2 at 1.
    EXPECT_DOUBLE_EQ(g.baseSigma, 1.6 * std::sqrt(2.0));
    ScalePyramid pyramid(g);
    const double expected[5] = {1.1314, 1.6, 2.2627, 3.2, 4.5255};
    for (int32_t s = -2; s <= 2; ++s) EXPECT_NEAR(pyramid.sigma(0, s), expected[s + 2], 1e-4);
    EXPECT_EQ(pyramid.levelCount(), 5);
    // Levels lie directly behind one another in one buffer, 7744 floats apart here. A level or
    // octave outside the geometry gives a null pointer, not an address beyond the buffer.
    EXPECT_EQ(pyramid.level(0, 1) - pyramid.level(0, 0), 88 * 88);
    EXPECT_EQ(pyramid.level(0, 3), nullptr);
    EXPECT_EQ(pyramid.level(1, 0), nullptr);

    // Octave sizes shrink with positive octaves and double with negative ones.
    PyramidGeometry wide = g;
    // Each octave halves the size of the one before it: 88 pixels become 176 in octave -1 and 88 /
    // 4 = 22 in octave 2.
    wide.firstOctave = -1;
    wide.lastOctave = 2;
    ScalePyramid octaves(wide);
    EXPECT_EQ(octaves.octaveWidth(-1), 176);
    EXPECT_EQ(octaves.octaveHeight(2), 22);
    // Unusable geometries hold nothing.
    PyramidGeometry broken = g;
    broken.levelsPerOctave = 0;
    EXPECT_FALSE(ScalePyramid::valid(broken));
    broken = g;
    broken.firstOctave = 1;
    broken.lastOctave = 0;
    EXPECT_FALSE(ScalePyramid::valid(broken));
}

TEST(DogDetector, BuffersAreReusedWhileTheGeometryStays) {
    VQ20CSensor context;
    DogDetector engine(context);
    std::vector<float> image = blobImage(88, 88, 40, 40, 3);
    engine.putImage(image.data(), 88, 88);
    engine.detect();
    // These addresses are kept to see whether the second image of the same size is worked on in
    // the same memory, for the pyramid objects as well as for the samples in them.
    const ScalePyramid* gaussian = engine.gaussian();
    const ScalePyramid* difference = engine.difference();
    const float* level = gaussian->level(0, 0);
    engine.putImage(image.data(), 88, 88);
    engine.detect();
    EXPECT_EQ(engine.gaussian(), gaussian);
    EXPECT_EQ(engine.difference(), difference);
    EXPECT_EQ(engine.gaussian()->level(0, 0), level);
    // Another size needs another geometry. Both pyramids must follow it, as a difference pyramid
    // of the old height would no longer fit the Gaussian levels it is made from.
    std::vector<float> other = blobImage(96, 176, 40, 40, 3);
    engine.putImage(other.data(), 96, 176);
    engine.detect();
    EXPECT_EQ(engine.gaussian()->geometry().height, 176);
    EXPECT_EQ(engine.difference()->geometry().height, 176);
}

TEST(DogDetector, LevelsAreSmoothedAndDifferencesAreUpperMinusLower) {
    VQ20CSensor context;
    DogDetector engine(context);
    const std::vector<float> image = blobImage(64, 48, 30, 20, 2.5);
    engine.putImage(image.data(), 64, 48);
    engine.detect();
    const ScalePyramid& g = *engine.gaussian();
    const ScalePyramid& d = *engine.difference();
    // Index of the blob's centre pixel, row 20 and column 30 of a 64 pixel wide image: 1310.
    const size_t centre = 20 * 64 + 30;
    // Each level is smoother: the blob's peak falls from level to level.
    for (int32_t s = -2; s < 2; ++s) EXPECT_GT(g.level(0, s)[centre], g.level(0, s + 1)[centre]);
    // Even the lowest level is smoother than the input, so it does not hold the image unchanged.
    EXPECT_LT(g.level(0, -2)[centre], image[centre]);
    // Five Gaussian levels give four differences. Difference s is Gaussian level s - 1 minus level
    // s, the less smoothed minus the more smoothed, so d(-1) is g(-2) - g(-1). The step of 37
    // shares no factor with the width of 64, so the samples fall in changing columns.
    for (int32_t s = -1; s <= 2; ++s)
        for (size_t i = 0; i < 64 * 48; i += 37)
            EXPECT_EQ(d.level(0, s)[i], g.level(0, s - 1)[i] - g.level(0, s)[i]);
}

TEST(DogDetector, ConstantImageHasNoExtrema) {
    VQ20CSensor context;
    DogDetector engine(context);
    // Smoothing must leave a constant image constant up to its borders. If the levels darkened
    // towards the edges, the differences there would no longer be flat, which the values above 0
    // could show.
    for (const float value : {0.0f, 128.0f, 255.0f}) {
        std::vector<float> image(88 * 88, value);
        engine.putImage(image.data(), 88, 88);
        engine.detect();
        EXPECT_EQ(engine.frameCount(), 0);
    }
}

TEST(DogDetector, BrightBlobGivesItsStrongestFrameAtItsCentre) {
    VQ20CSensor context;
    DogDetector engine(context);
    // The centre lies off the pixel grid in both directions, so its position has to come from the
    // sub-pixel refinement.
    const std::vector<float> image = blobImage(64, 64, 30.3, 33.6, 3.0);
    engine.putImage(image.data(), 64, 64);
    engine.detect();
    ASSERT_GE(engine.frameCount(), 1);
    // Strength is the absolute peak, as dark features have negative ones. The pointer refers to an
    // element of the engine's own list, which lets the loop below recognise the strongest frame by
    // its address.
    const ScaleFrame* strongest = &engine.frames()[0];
    for (const ScaleFrame& f : engine.frames())
        if (std::fabs(f.peak) > std::fabs(strongest->peak)) strongest = &f;
    EXPECT_NEAR(strongest->x, 30.3, 0.3);
    EXPECT_NEAR(strongest->y, 33.6, 0.3);
    EXPECT_GT(strongest->peak, 0.0f);  // lower level minus upper level: positive on a bright blob
    EXPECT_LT(strongest->edge, 2.0f);  // round: close to the minimum of 1
    // The shape is a 2 x 2 matrix; zero off the diagonal and equal values on it describe a circle
    // without direction.
    EXPECT_EQ(strongest->shape[1], 0.0f);
    EXPECT_EQ(strongest->shape[0], strongest->shape[3]);
    // Anything else lies on the dark ring around the blob.
    for (const ScaleFrame& f : engine.frames()) {
        if (&f == strongest) continue;
        EXPECT_LT(f.peak, 0.0f);
        // The ring is where the difference changes sign, so weaker frames have negative peaks and
        // keep more than 4 pixels from the centre.
        EXPECT_GT(std::hypot(f.x - 30.3, f.y - 33.6), 4.0);
    }
}

TEST(DogRefine, QuadraticPeakIsFoundExactly) {
    // 10 - (x - 2.2)^2 - (y - 1.9)^2 - (z - 1)^2 around the sample (2, 2, 1).
    const auto v = volume(5, 5, 3, [](double x, double y, double z) {
        return 10 - (x - 2.2) * (x - 2.2) - (y - 1.9) * (y - 1.9) - (z - 1) * (z - 1);
    });
    // The arguments are the volume, its width, height and depth, and then the candidate sample.
    // From (2, 2, 1) the refinement has to find the offsets 0.2, -0.1 and 0. Central differences
    // are exact on a quadratic, so only float rounding is left for the tolerance.
    const Refinement r = DogDetector::refine(v.data(), 5, 5, 3, 2, 2, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_NEAR(r.x, 2.2f, 1e-5);
    EXPECT_NEAR(r.y, 1.9f, 1e-5);
    EXPECT_NEAR(r.z, 1.0f, 1e-5);
    EXPECT_NEAR(r.peak, 10.0, 1e-5);
    // The 4 is the squared trace over the determinant of the curvatures: with -2 in x and in y, 16
    // / 4. It is the smallest value two curvatures of equal sign can give, so 1 is the lowest edge
    // score.
    EXPECT_NEAR(r.edge, 1.0, 1e-5);  // equal curvatures: (0.5 * 4 - 1) + 0
}

TEST(DogRefine, LargeOffsetMovesTheSampleAndTheLevelStays) {
    // The peak lies a whole pixel right of the candidate: the sample moves.
    const auto v = volume(7, 5, 3, [](double x, double y, double z) {
        return 10 - (x - 3.1) * (x - 3.1) - (y - 2) * (y - 2) - (z - 1.2) * (z - 1.2);
    });
    // From x = 2 the first offset is 1.1, so the sample moves to 3 and 0.1 remains. In z the
    // offset of 0.2 is only added to the result.
    const Refinement r = DogDetector::refine(v.data(), 7, 5, 3, 2, 2, 1);
    EXPECT_TRUE(r.ok);
    EXPECT_NEAR(r.x, 3.1f, 1e-5);
    EXPECT_NEAR(r.z, 1.2f, 1e-5);
    // Offsets beyond the last movable sample are refused (x may not pass w - 2).
    const auto far = volume(5, 5, 3, [](double x, double y, double z) {
        return 10 - 0.05 * (x - 6) * (x - 6) - (y - 2) * (y - 2) - (z - 1) * (z - 1);
    });
    // The candidate is already at x = 3 = w - 2 and the peak at 6 lies outside the volume. The
    // offset of 3 cannot be worked off by moving, so the result is not ok.
    const Refinement out = DogDetector::refine(far.data(), 5, 5, 3, 3, 2, 1);
    EXPECT_FALSE(out.ok);
}

TEST(DogRefine, SaddleHasInfiniteEdgeAndFlatVolumeFails) {
    const auto saddle = volume(5, 5, 3, [](double x, double y, double z) {
        return 5 + 2 * (x - 2) * (x - 2) - (y - 2) * (y - 2) - (z - 1) * (z - 1);
    });
    // The curvatures are 4 in x and -2 in y, so their determinant is negative and the ratio behind
    // the edge score has no meaning. Positive infinity makes such a point fail whatever finite
    // edge limit is applied.
    const Refinement r = DogDetector::refine(saddle.data(), 5, 5, 3, 2, 2, 1);
    EXPECT_TRUE(std::isinf(r.edge));
    EXPECT_GT(r.edge, 0.0);
    const auto flat = volume(5, 5, 3, [](double, double, double) { return 3.0; });
    // All derivatives are zero, so the linear system for the offset is singular and has no
    // solution to report.
    EXPECT_FALSE(DogDetector::refine(flat.data(), 5, 5, 3, 2, 2, 1).ok);
    // Candidates on the border are never refined.
    EXPECT_FALSE(DogDetector::refine(flat.data(), 5, 5, 3, 0, 2, 1).ok);
}

TEST(DogSuppression, StrongerNearbyFramesOfSimilarScaleWin) {
    const auto frame = [](float x, float y, float sigma, float peak) {
        ScaleFrame f;
        f.x = x;
        f.y = y;
        f.shape[0] = f.shape[3] = sigma;
        f.peak = peak;
        return f;
    };
    struct Case {
        const char* name;
        std::vector<ScaleFrame> frames;
        std::vector<float> survivingPeaks;
        int32_t suppressed;
    };
    // With tolerance 0.5 and sigma 2 a frame reaches less than 0.5 * 2 = 1 pixel in x and in y:
    // 0.5 is near, 1.1 is not. Scales are similar up to a factor of 1.5, so 2 goes with less than
    // 3 and not with 3.2. Only a strictly stronger frame suppresses, which keeps both frames of
    // the first case.
    const std::vector<Case> cases = {
        {"equal strength at one place", {frame(10, 10, 2, 0.5f), frame(10, 10, 2, -0.5f)}, {0.5f, -0.5f}, 0},
        {"weaker one goes, order kept", {frame(10, 10, 2, 0.2f), frame(10.5f, 10, 2, -0.6f), frame(40, 40, 2, 0.1f)},
         {-0.6f, 0.1f}, 1},
        {"too far apart", {frame(10, 10, 2, 0.2f), frame(11.1f, 10, 2, 0.6f)}, {0.2f, 0.6f}, 0},
        {"scales too different", {frame(10, 10, 2, 0.2f), frame(10, 10, 3.2f, 0.6f)}, {0.2f, 0.6f}, 0},
        // A suppresses B first; B, now zero, no longer suppresses C.
        {"suppressed frames suppress nothing",
         {frame(10, 10, 2, 0.9f), frame(10.9f, 10, 2, 0.5f), frame(11.8f, 10, 2, 0.3f)}, {0.9f, 0.3f}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ScaleFrame> frames = c.frames;
        // The list is shortened in place and the number of removed frames returned; the survivors
        // keep their order.
        EXPECT_EQ(DogDetector::suppressDuplicates(frames, 0.5), c.suppressed);
        ASSERT_EQ(frames.size(), c.survivingPeaks.size());
        for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(frames[i].peak, c.survivingPeaks[i]);
    }
}

// The suppression searches only the frames near in x; on crowded random
// frames (repeated positions, equal and opposite peaks, a spread of scales)
// it zeroes exactly the frames the test of every pair in frame order does.
TEST(DogSuppression, NearbySearchEqualsTestingEveryPair) {
    // The reference: every ordered pair, tested in frame order on a copy. The order matters,
    // because a frame zeroed earlier can no longer outweigh another. With the chain of the case
    // above listed as 0.5, 0.9, 0.3, the 0.5 removes the 0.3 before it falls itself, and only 0.9
    // is left.
    const auto everyPair = [](std::vector<ScaleFrame> frames, double tolerance) {
        for (size_t i = 0; i < frames.size(); ++i)
            for (size_t j = 0; j < frames.size(); ++j) {
                const ScaleFrame& a = frames[i];
                ScaleFrame& b = frames[j];
                if (b.peak == 0.0f) continue;
                const double si = a.sigma(), sj = b.sigma();
                // The scale test is symmetric, but the reach in x and y depends on the sigma of a
                // alone. A frame meets itself here too, and the strict comparison of peaks keeps
                // it from removing itself.
                if ((1.0 + tolerance) * sj > si && (1.0 + tolerance) * si > sj &&
                    std::fabs(static_cast<double>(b.x) - a.x) < tolerance * si &&
                    std::fabs(static_cast<double>(b.y) - a.y) < tolerance * si &&
                    std::fabs(static_cast<double>(a.peak)) > std::fabs(static_cast<double>(b.peak)))
                    b.peak = 0.0f;
            }
        std::vector<ScaleFrame> kept;
        for (const ScaleFrame& f : frames)
            if (f.peak != 0.0f) kept.push_back(f);
        return kept;
    };
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> position(0.0f, 60.0f), sigma(1.0f, 4.0f), peak(-1.0f, 1.0f);
    // At -0.5 nothing may be suppressed: neither sigma can be less than half the other both ways,
    // and no distance is below a negative reach.
    for (const double tolerance : {0.5, 0.1, 1.5, -0.5}) {
        std::vector<ScaleFrame> frames(700);
        for (size_t i = 0; i < frames.size(); ++i) {
            ScaleFrame& f = frames[i];
            // The first such index is 3, so there is always a frame before it. Odd indices flip
            // the sign of the peak and even ones repeat it; in both cases the strengths are equal
            // and neither twin removes the other.
            if (i % 7 == 3) {
                f = frames[i - 1];  // the same place and scale again
                f.peak = i % 2 ? -f.peak : f.peak;
                continue;
            }
            // Rounds 3.14 to 3.25, for example. Equal x values test a search that is ordered by x.
            f.x = std::round(position(rng) * 4) / 4;  // quarter pixels: many equal coordinates
            f.y = position(rng);
            f.shape[0] = f.shape[3] = sigma(rng);
            f.peak = peak(rng);
        }
        const std::vector<ScaleFrame> expected = everyPair(frames, tolerance);
        std::vector<ScaleFrame> got = frames;
        const int32_t suppressed = DogDetector::suppressDuplicates(got, tolerance);
        SCOPED_TRACE(tolerance);
        EXPECT_EQ(static_cast<size_t>(suppressed), frames.size() - expected.size());
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].x, expected[i].x);
            EXPECT_EQ(got[i].y, expected[i].y);
            EXPECT_EQ(got[i].peak, expected[i].peak);
        }
        if (tolerance == 0.5) {
            EXPECT_GT(suppressed, 100);  // the case is crowded enough to matter
        }
    }
}

TEST(DogDetector, ZeroToleranceSkipsSuppressionAndHigherThresholdsKeepFewer) {
    // Two crossed waves cover the image with bright and dark spots, giving many extrema close
    // together.
    const std::vector<float> image = [] {
        std::vector<float> im(88 * 88);
        for (int32_t y = 0; y < 88; ++y)
            for (int32_t x = 0; x < 88; ++x)
                im[y * 88 + x] = static_cast<float>(128 + 90 * std::sin(0.7 * x + 0.2 * y) * std::cos(0.5 * y - 0.1 * x));
        return im;
    }();
    // The first number is the least absolute peak, the second the edge limit and the last the
    // suppression tolerance, where 0 turns the suppression off.
    DogDetector plain(0.01, 22.0, 2, 0, 0, 0.0);
    plain.putImage(image.data(), 88, 88);
    plain.detect();
    DogDetector suppressing(0.01, 22.0, 2, 0, 0, 0.5);
    suppressing.putImage(image.data(), 88, 88);
    suppressing.detect();
    EXPECT_EQ(plain.suppressedCount(), 0);
    // Suppression works on the finished list of frames, so the kept and the removed ones together
    // are what the plain engine finds.
    EXPECT_EQ(suppressing.frameCount() + suppressing.suppressedCount(), plain.frameCount());
    DogDetector strict(0.01, 3.0, 2, 0, 0, 0.0);
    strict.putImage(image.data(), 88, 88);
    strict.detect();
    EXPECT_LT(strict.frameCount(), plain.frameCount());
    for (const ScaleFrame& f : strict.frames()) EXPECT_LT(f.edge, 3.0f);
    for (const ScaleFrame& f : plain.frames()) {
        EXPECT_GT(std::fabs(f.peak), 0.01f);
        EXPECT_GE(f.x, 0.0f);
        EXPECT_LE(f.x, 87.0f);
    }
}

TEST(DogDetector, OtherOctaveRangesRunOnAnySize) {
    // Doubling first (octave -1) and a second octave; small and odd sizes.
    for (const auto& [first, last] : {std::pair{-1, 0}, std::pair{0, 2}, std::pair{-1, -1}}) {
        // One engine per octave range goes through all the sizes, so its buffers also have to
        // follow from one image to the next.
        DogDetector engine(0.01, 22.0, 2, first, last, 0.5);
        // The smallest images have no inner pixel to be an extremum, and 3 x 2 halved twice is
        // less than one pixel. Those runs only have to finish.
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{17, 9}, std::pair{64, 64}}) {
            const std::vector<float> image = blobImage(w, h, w / 2.0, h / 2.0, 2.0);
            engine.putImage(image.data(), w, h);
            engine.detect();
            // Frames are given in pixels of the input image whatever their octave: column 100 of
            // the doubled 128 pixel octave is near 50 in the 64 pixel image.
            for (const ScaleFrame& f : engine.frames()) {
                EXPECT_GE(f.x, 0.0f);
                EXPECT_LE(f.x, static_cast<float>(w));
            }
        }
    }
}
