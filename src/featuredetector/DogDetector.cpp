/*
 * Finds blob-like keypoints in a float image by a difference-of-Gaussians search. putImage builds
 * a pyramid of ever more blurred copies, halved in size from octave to octave; detect subtracts
 * neighbouring levels, looks for samples that stand out from all 26 neighbours in place and scale,
 * refines each to a fraction of a pixel and drops weak, edge-like and duplicate ones. putImage
 * must come before detect, which reads the pyramid it left and yields no frames without one.
 * Pyramids, candidate list and row bits are members, reused between calls.
 */
#include "featuredetector/DogDetector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "image/ImageFilters.h"
#include "sensor/SensorContext.h"

#if (defined(__x86_64__) || defined(__i386__)) && !defined(KVR_PORTABLE_KERNELS)
#define KVR_DOG_X86 1
#include <immintrin.h>
#include "image/VectorUnits.h"
#endif

namespace kvr {

#ifdef KVR_DOG_X86
namespace {

// Must be tested before either kernel below is called: they are compiled for AVX2 whatever the
// rest of the build targets, and a processor without it would fault on them.
const bool kHaveAvx2 = haveAvx2();

// The cheap first look of findExtrema eight columns a step with AVX2: the
// ordered comparisons are false for NaN, as the scalar ones are. Sets the
// bits of the columns that pass it and returns the first column not done.
__attribute__((target("avx2"))) int32_t candidateBitsAvx2(const float* row, int32_t w, float threshold,
                                                          uint64_t* bits) {
    const __m256 high = _mm256_set1_ps(threshold), low = _mm256_set1_ps(-threshold);
    int32_t x = 1;
    // The right-hand load reads up to row[x + 8], so the bound keeps it inside the row. For w = 20
    // the steps start at 1 and 9, and 17 is returned, leaving columns 17 and 18 to the scalar
    // loop.
    for (; x + 8 <= w - 1; x += 8) {
        const __m256 v = _mm256_loadu_ps(row + x);
        const __m256 left = _mm256_loadu_ps(row + x - 1), right = _mm256_loadu_ps(row + x + 1);
        const __m256 peak = _mm256_and_ps(_mm256_cmp_ps(v, high, _CMP_GE_OQ),
                                          _mm256_and_ps(_mm256_cmp_ps(v, left, _CMP_GT_OQ),
                                                        _mm256_cmp_ps(v, right, _CMP_GT_OQ)));
        const __m256 pit = _mm256_and_ps(_mm256_cmp_ps(v, low, _CMP_LE_OQ),
                                         _mm256_and_ps(_mm256_cmp_ps(v, left, _CMP_LT_OQ),
                                                       _mm256_cmp_ps(v, right, _CMP_LT_OQ)));
        // One bit for each of the eight columns, the lowest for column x.
        const uint64_t mask = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_or_ps(peak, pit)));
        const int32_t shift = x & 63;
        bits[x >> 6] |= mask << shift;
        // Eight columns can straddle two words: at x = 57 seven bits go into word 0 and the last,
        // for column 64, becomes bit 0 of word 1. The test also keeps the right shift below 64.
        if (shift > 56) bits[(x >> 6) + 1] |= mask >> (64 - shift);
    }
    return x;
}

// upper - lower for every element, eight a step with AVX2 (the same single
// subtraction). Returns the elements done.
__attribute__((target("avx2"))) size_t differenceAvx2(const float* upper, const float* lower, size_t size,
                                                      float* out) {
    // Leaves the remainder to the caller: for 20 elements it does 16 and returns 16.
    size_t i = 0;
    for (; i + 8 <= size; i += 8)
        _mm256_storeu_ps(out + i, _mm256_sub_ps(_mm256_loadu_ps(upper + i), _mm256_loadu_ps(lower + i)));
    return i;
}

}  // namespace
#endif
namespace {

// Bounds on what a geometry may ask for: doubling at most this many times,
// and at most this many floats in one pyramid.
constexpr int32_t kMaxUpsampling = 8;
// That is 67,108,864 floats, or 256 MiB at 4 bytes each.
constexpr int64_t kMaxPyramidFloats = int64_t{1} << 26;

// The extremum search runs at this share of the peak threshold; the refined
// peak must then pass the threshold itself.
constexpr double kSearchShare = 0.8;
// Bounds the walk of a candidate that keeps moving from sample to sample.
constexpr int32_t kMaxRefinePasses = 5;
constexpr double kMinPivot = 1e-10;
constexpr double kStepOffset = 0.6;   // offset beyond which the sample moves
constexpr double kMaxOffset = 1.5;    // offset beyond which the candidate is dropped
// Room is added in fixed steps when a list is full, and stays with the list for later calls.
constexpr size_t kCandidateGrowth = 2000;
constexpr size_t kFrameGrowth = 1000;

// Sizes halve with each octave, rounding down, and double below octave 0: 100 becomes 12 at octave
// 3 and 200 at octave -1. From octave 31 on the result is 0 without a shift, as shifting a 32-bit
// value by 32 or more is undefined.
int64_t octaveSize(int32_t size, int32_t octave) {
    if (octave >= 0) return octave >= 31 ? 0 : size >> octave;
    return static_cast<int64_t>(size) << -octave;
}

// Gaussian elimination with partial pivoting on rows (a | rhs); false when a
// column's largest remaining magnitude is below kMinPivot.
bool solve3(double a[3][4], double b[3]) {
    // Works in place, so the caller's matrix is destroyed; b is written only after all three
    // pivots have been found.
    for (int j = 0; j < 3; ++j) {
        double best = 0.0;
        int pivot = -1;
        for (int i = j; i < 3; ++i) {
            const double magnitude = std::fabs(a[i][j]);
            if (magnitude > best) {
                best = magnitude;
                pivot = i;
            }
        }
        // The index stays -1 for a column of zeros or NaNs, since no comparison with NaN holds.
        if (pivot < 0 || best < kMinPivot) return false;
        if (pivot != j)
            for (int k = 0; k < 4; ++k) std::swap(a[j][k], a[pivot][k]);
        // The pivot is saved first because the division overwrites a[j][j] in its first step.
        const double p = a[j][j];
        for (int k = j; k < 4; ++k) a[j][k] /= p;
        for (int i = j + 1; i < 3; ++i) {
            const double factor = a[i][j];
            for (int k = j; k < 4; ++k) a[i][k] -= factor * a[j][k];
        }
    }
    // The diagonal is 1 after the elimination, so going back up from the last row needs no
    // division.
    for (int i = 2; i >= 0; --i) {
        double x = a[i][3];
        for (int k = i + 1; k < 3; ++k) x -= a[i][k] * b[k];
        b[i] = x;
    }
    return true;
}

}  // namespace

// --- ScalePyramid -------------------------------------------------------------

bool ScalePyramid::valid(const PyramidGeometry& g) {
    // A level count of 0 would divide by zero in sigma(), and an empty image has nothing to blur.
    if (g.width <= 0 || g.height <= 0 || g.levelsPerOctave <= 0) return false;
    if (g.firstOctave > g.lastOctave || g.firstLevel > g.lastLevel) return false;
    if (g.firstOctave < -kMaxUpsampling) return false;
    // Widened to 64 bits before subtracting, so that extreme level numbers cannot overflow.
    if (static_cast<int64_t>(g.lastLevel) - g.firstLevel + 1 > 1024) return false;
    if (!std::isfinite(g.baseSigma) || !std::isfinite(g.nominalSigma)) return false;
    int64_t total = 0;
    const int64_t levels = static_cast<int64_t>(g.lastLevel) - g.firstLevel + 1;
    for (int64_t o = g.firstOctave; o <= g.lastOctave; ++o) {
        if (o > 31) break;  // empty octaves from here on
        // Adds up all levels of each octave: 256 by 256 with octaves 0 to 2 and 5 levels takes
        // 327,680 + 81,920 + 20,480 = 430,080 floats.
        total += octaveSize(g.width, static_cast<int32_t>(o)) * octaveSize(g.height, static_cast<int32_t>(o)) * levels;
        if (total > kMaxPyramidFloats) return false;
    }
    return true;
}

ScalePyramid::ScalePyramid(const PyramidGeometry& geometry) : geometry_(geometry) {
    // A refused geometry leaves the octave list empty, and level() then returns null for any
    // request.
    if (!valid(geometry_)) return;
    octaves_.resize(static_cast<size_t>(geometry_.lastOctave - geometry_.firstOctave + 1));
    for (int32_t o = geometry_.firstOctave; o <= geometry_.lastOctave; ++o)
        octaves_[o - geometry_.firstOctave].assign(
            static_cast<size_t>(octaveWidth(o)) * octaveHeight(o) * levelCount(), 0.0f);
}

ScalePyramid::~ScalePyramid() = default;

int32_t ScalePyramid::octaveWidth(int32_t octave) const {
    return static_cast<int32_t>(octaveSize(geometry_.width, octave));
}

int32_t ScalePyramid::octaveHeight(int32_t octave) const {
    return static_cast<int32_t>(octaveSize(geometry_.height, octave));
}

float* ScalePyramid::level(int32_t octave, int32_t level) {
    return const_cast<float*>(static_cast<const ScalePyramid*>(this)->level(octave, level));
}

// Returns null outside the geometry. The levels of an octave lie one after another in a single
// block, which findExtrema and refine rely on to step between levels. In a 64 by 48 octave whose
// first level is -1, level 1 starts 2 * 3072 = 6144 floats in.
const float* ScalePyramid::level(int32_t octave, int32_t level) const {
    if (octave < geometry_.firstOctave || octave > geometry_.lastOctave || level < geometry_.firstLevel ||
        level > geometry_.lastLevel || octaves_.empty())
        return nullptr;
    const size_t levelSize = static_cast<size_t>(octaveWidth(octave)) * octaveHeight(octave);
    return octaves_[octave - geometry_.firstOctave].data() + static_cast<size_t>(level - geometry_.firstLevel) * levelSize;
}

// Blur in input pixels. It doubles with each octave and with every levelsPerOctave levels, so with
// 3 levels per octave, level 3 of octave 0 has the same sigma as level 0 of octave 1.
double ScalePyramid::sigma(int32_t octave, int32_t level) const {
    return geometry_.baseSigma *
           std::pow(2.0, octave + static_cast<double>(level) / geometry_.levelsPerOctave);
}

// --- DogDetector --------------------------------------------------------------

DogDetector::DogDetector(double peakThreshold_, double edgeThreshold_, int32_t levelsPerOctave_,
                         int32_t firstOctave_, int32_t lastOctave_, double suppressionTolerance_)
    : peakThreshold(peakThreshold_),
      edgeThreshold(edgeThreshold_),
      levelsPerOctave(levelsPerOctave_),
      firstOctave(firstOctave_),
      lastOctave(lastOctave_),
      suppressionTolerance(suppressionTolerance_) {}

// Copies the settings, so a later change in the context does not reach a detector already made.
DogDetector::DogDetector(const SensorContext& context)
    : DogDetector(context.peakThreshold, context.edgeThreshold, context.levelsPerOctave, context.firstOctave,
                  context.lastOctave, context.suppressionTolerance) {}

DogDetector::~DogDetector() = default;

PyramidGeometry DogDetector::gaussianGeometry(int32_t width, int32_t height) const {
    PyramidGeometry g;
    g.width = width;
    g.height = height;
    g.firstOctave = firstOctave;
    g.lastOctave = lastOctave;
    g.levelsPerOctave = levelsPerOctave;
    g.firstLevel = kGaussianFirstLevel;
    g.lastLevel = levelsPerOctave;
    // The test only avoids dividing by zero here; valid() refuses such a geometry later.
    g.baseSigma = levelsPerOctave > 0 ? kSigmaZero * std::pow(2.0, 1.0 / levelsPerOctave) : 0.0;
    g.nominalSigma = kNominalSigma;
    return g;
}

void DogDetector::putImage(const float* image, int32_t width, int32_t height) {
    const PyramidGeometry g = gaussianGeometry(width, height);
    // Dropping the pyramid makes the next detect() return no frames instead of those of the
    // previous image.
    if (!image || !ScalePyramid::valid(g)) {
        gaussian_.reset();
        return;
    }
    // A pyramid of the same geometry is reused without clearing, as each of its levels is written
    // again below.
    if (gaussian_ && !(gaussian_->geometry() == g)) gaussian_.reset();
    if (!gaussian_) gaussian_ = std::make_unique<ScalePyramid>(g);
    ScalePyramid& G = *gaussian_;

    const int32_t f = g.firstOctave;
    const int32_t s0 = g.firstLevel;
    const auto fillOctave = [&](int32_t o) {
        const int32_t w = G.octaveWidth(o), h = G.octaveHeight(o);
        const double step = std::pow(2.0, o);
        for (int32_t s = s0 + 1; s <= g.lastLevel; ++s) {
            // Blurs add up in squares, so the step from one level to the next is the root of the
            // difference, turned from input pixels into this octave's own. With hi = 5, lo = 4 and
            // octave 1 the root is 3 and the filter's sigma 1.5.
            const double hi = G.sigma(o, s), lo = G.sigma(o, s - 1);
            // The square root of the difference is taken in single precision.
            const float d = std::sqrt(static_cast<float>(hi * hi - lo * lo));
            const double sigma = static_cast<double>(d) / step;
            smoothGaussian(G.level(o, s), w, G.level(o, s - 1), w, h, w, sigma, sigma);
        }
    };

    // First octave: decimate (or copy), double down to a negative first
    // octave, then bring level s0 from the input's blur to its own.
    const int32_t start = std::max(f, 0);
    // When the first octave is negative this copy in octave 0 is only the source for the doubling;
    // the last loop overwrites it.
    if (start <= g.lastOctave) downsample(G.level(start, s0), image, width, height, start);
    for (int32_t o = -1; o >= f; --o) {
        // Runs downwards because each octave is doubled from the one above it. If the pyramid ends
        // below octave 0 there is no level to start from, and the image itself is used.
        const float* source = (o + 1 == 0 && g.lastOctave < 0) ? image : G.level(o + 1, s0);
        upsample2x(G.level(o, s0), source, static_cast<int32_t>(octaveSize(width, o + 1)),
                   static_cast<int32_t>(octaveSize(height, o + 1)));
    }
    const double sigmaT = G.sigma(f, s0);
    // The input is taken to carry nominalSigma of blur already, so only the missing part is added.
    // Blur cannot be taken away, so an input at or above the target stays as it is.
    if (sigmaT > g.nominalSigma) {
        const double sigma = std::sqrt(sigmaT * sigmaT - g.nominalSigma * g.nominalSigma) / std::pow(2.0, f);
        float* level = G.level(f, s0);
        const int32_t w = G.octaveWidth(f), h = G.octaveHeight(f);
        smoothGaussian(level, w, level, w, h, w, sigma, sigma);
    }
    fillOctave(f);

    for (int32_t o = f + 1; o <= g.lastOctave; ++o) {
        // The level levelsPerOctave above s0 has twice its blur, which is just what s0 needs one
        // octave up. With 3 levels and s0 = -1 that is level 2, and both exponents are o - 1/3.
        // The cap keeps p inside the pyramid.
        const int32_t p = std::min(s0 + g.levelsPerOctave, g.lastLevel);
        downsample(G.level(o, s0), G.level(o - 1, p), G.octaveWidth(o - 1), G.octaveHeight(o - 1), 1);
        const double target = G.sigma(o, s0), present = G.sigma(o - 1, p);
        // Normally the two are equal, up to rounding, and no blur is added; it is needed when the
        // cap chose a lower level. The test also keeps the root's argument positive.
        if (target > present) {
            const double sigma = std::sqrt(target * target - present * present) / std::pow(2.0, o);
            float* level = G.level(o, s0);
            const int32_t w = G.octaveWidth(o), h = G.octaveHeight(o);
            smoothGaussian(level, w, level, w, h, w, sigma, sigma);
        }
        fillOctave(o);
    }
}

void DogDetector::detect() {
    frames_.clear();
    if (!gaussian_) return;
    const ScalePyramid& G = *gaussian_;
    PyramidGeometry dg = G.geometry();
    // Level s of the differences needs Gaussian levels s - 1 and s, so the range starts later than
    // the Gaussian one and ends at the same level.
    dg.firstLevel = kDifferenceFirstLevel;
    if (difference_ && !(difference_->geometry() == dg)) difference_.reset();
    if (!difference_) difference_ = std::make_unique<ScalePyramid>(dg);
    ScalePyramid& D = *difference_;

    for (int32_t o = dg.firstOctave; o <= dg.lastOctave; ++o) {
        const size_t size = static_cast<size_t>(D.octaveWidth(o)) * D.octaveHeight(o);
        for (int32_t s = dg.firstLevel; s <= dg.lastLevel; ++s) {
            // The less blurred level minus the more blurred one: a bright blob gives a positive
            // peak and a dark one a negative pit.
            const float* upper = G.level(o, s - 1);
            const float* lower = G.level(o, s);
            float* out = D.level(o, s);
            size_t i = 0;
#ifdef KVR_DOG_X86
            if (kHaveAvx2) i = differenceAvx2(upper, lower, size, out);
#endif
            for (; i < size; ++i) out[i] = upper[i] - lower[i];
        }
    }

    const int32_t n = D.levelCount();
    for (int32_t o = dg.firstOctave; o <= dg.lastOctave; ++o) {
        const int32_t w = D.octaveWidth(o), h = D.octaveHeight(o);
        // Points at the first difference level, so the z of a candidate counts from 0 there and is
        // not a level number.
        const float* data = D.level(o, dg.firstLevel);
        findExtrema(data, w, h, n);
        for (const Candidate& c : candidates_) {
            const Refinement r = refine(data, w, h, n, c.x, c.y, c.z);
            // Written as negated comparisons so that a NaN peak or edge is dropped too; an
            // infinite edge also fails.
            if (!r.ok || !(std::fabs(static_cast<float>(r.peak)) > peakThreshold) ||
                !(edgeThreshold > static_cast<float>(r.edge)))
                continue;
            ScaleFrame frame;
            // Multiplies by 2 to the power o to return to input pixels: 10.5 becomes 21 in octave
            // 1 and 5.25 in octave -1.
            frame.x = std::ldexp(r.x, o);
            frame.y = std::ldexp(r.y, o);
            // The exponent is single precision, the power and product double.
            const float exponent = static_cast<float>(o) + (r.z + 1.0f) / static_cast<float>(levelsPerOctave);
            // For octave 1, z = 1 and 4 levels per octave the exponent is 1 + 2/4 = 1.5, so sigma
            // is baseSigma times about 2.83.
            const float sigma = static_cast<float>(dg.baseSigma * std::pow(2.0, static_cast<double>(exponent)));
            frame.shape[0] = sigma;
            frame.shape[3] = sigma;
            frame.peak = static_cast<float>(r.peak);
            frame.edge = static_cast<float>(r.edge);
            if (frames_.size() == frames_.capacity()) frames_.reserve(frames_.size() + kFrameGrowth);
            frames_.push_back(frame);
        }
    }

    // A tolerance of exactly 0 switches the suppression off.
    if (suppressionTolerance != 0.0) suppressedCount_ = suppressDuplicates(frames_, suppressionTolerance);
}

void DogDetector::findExtrema(const float* data, int32_t w, int32_t h, int32_t n) {
    candidates_.clear();
    // A sample needs neighbours on both sides in x, y and level, so fewer than 3 in any direction
    // leaves none to test.
    if (w < 3 || h < 3 || n < 3) return;
    // Lower than the final limit because refining can raise a peak above its sample: with a peak
    // threshold of 10, samples from 8 on are looked at.
    const double threshold = kSearchShare * peakThreshold;
    const ptrdiff_t plane = static_cast<ptrdiff_t>(w) * h;
    ptrdiff_t offsets[26];
    int count = 0;
    // Same-level neighbours first: they refuse most samples soonest (the
    // order of the tests does not change the outcome).
    for (const int dz : {0, -1, 1})
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (dx || dy || dz) offsets[count++] = dz * plane + dy * static_cast<ptrdiff_t>(w) + dx;

    // One bit per column, rounded up to whole words: 100 columns take 2.
    const size_t words = (static_cast<size_t>(w) + 63) / 64;
    rowBits_.resize(words);
    // The smallest float at or above the threshold: for a float v, v >= it
    // exactly when v >= threshold.
    float floatThreshold = static_cast<float>(threshold);
    // The conversion to float may round down, which would let through values just below the
    // threshold; the next float up restores the exact test.
    if (static_cast<double>(floatThreshold) < threshold)
        floatThreshold = std::nextafter(floatThreshold, std::numeric_limits<float>::infinity());
    for (int32_t z = 1; z <= n - 2; ++z) {
        for (int32_t y = 1; y <= h - 2; ++y) {
            const float* row = data + z * plane + static_cast<ptrdiff_t>(y) * w;
            // A cheap first look at the threshold and the two row neighbours,
            // a necessary condition of the full test below: bit x of the row
            // words marks the columns that pass it.
            uint64_t* __restrict bits = rowBits_.data();
            // Must be cleared for each row, as both fills below only add bits.
            std::fill(bits, bits + words, uint64_t{0});
            int32_t x = 1;
#ifdef KVR_DOG_X86
            if (kHaveAvx2) x = candidateBitsAvx2(row, w, floatThreshold, bits);
#endif
            for (; x <= w - 2; ++x) {
                const float v = row[x], left = row[x - 1], right = row[x + 1];
                // The single & evaluates all three tests without branching.
                const bool high = (v >= floatThreshold) & (v > left) & (v > right);
                const bool low = (v <= -floatThreshold) & (v < left) & (v < right);
                bits[x >> 6] |= static_cast<uint64_t>(high | low) << (x & 63);
            }
            // Visits the set bits from the lowest up, clearing one each time: 1010 in binary gives
            // columns 1 and 3. Candidates therefore come out ordered by level, row and column,
            // whichever kernel marked them.
            for (size_t word = 0; word < words; ++word)
                for (uint64_t marked = bits[word]; marked; marked &= marked - 1) {
                    x = static_cast<int32_t>(word * 64) + std::countr_zero(marked);
                    const float* p = row + x;
                    const float v = *p;
                    bool extremum = false;
                    if (v >= threshold) {
                        extremum = true;
                        for (const ptrdiff_t off : offsets)
                            if (!(v > p[off])) {
                                extremum = false;
                                break;
                            }
                    } else if (v <= -threshold) {
                        extremum = true;
                        for (const ptrdiff_t off : offsets)
                            if (!(v < p[off])) {
                                extremum = false;
                                break;
                            }
                    }
                    if (!extremum) continue;
                    if (candidates_.size() == candidates_.capacity())
                        candidates_.reserve(candidates_.size() + kCandidateGrowth);
                    candidates_.push_back({x, y, z});
                }
        }
    }
}

// Fits a quadratic to the 3 by 3 by 3 block around the sample and solves for the offset where its
// gradient vanishes, moving to the next sample when that offset is large. The offsets, peak and
// edge measure all come from this fit.
Refinement DogDetector::refine(const float* data, int32_t w, int32_t h, int32_t n, int32_t x, int32_t y, int32_t z) {
    Refinement result;
    if (!data || w < 3 || h < 3 || n < 3 || x < 1 || y < 1 || z < 1 || x > w - 2 || y > h - 2 || z > n - 2)
        return result;
    const ptrdiff_t xo = 1, yo = w, zo = static_cast<ptrdiff_t>(w) * h;
    double b[3] = {0.0, 0.0, 0.0};
    bool failed = false;
    double v = 0, dX = 0, dY = 0, dZ = 0, dXX = 0, dYY = 0, dXY = 0;
    for (int32_t pass = 0; pass < kMaxRefinePasses; ++pass) {
        // Taken anew on each pass, since x and y may have moved.
        const float* p = data + x * xo + y * yo + z * zo;
        const auto at = [=](int dx, int dy, int dz) { return p[dx * xo + dy * yo + dz * zo]; };
        const float c = *p;
        v = c;
        // Sums of samples in single precision, then scaled in double.
        dX = 0.5 * static_cast<double>(at(1, 0, 0) - at(-1, 0, 0));
        dY = 0.5 * static_cast<double>(at(0, 1, 0) - at(0, -1, 0));
        dZ = 0.5 * static_cast<double>(at(0, 0, 1) - at(0, 0, -1));
        // Second differences: samples 4, 10, 6 along x give 4 + 6 - 20 = -10, negative at a peak.
        dXX = static_cast<double>(at(1, 0, 0) + at(-1, 0, 0) - 2.0f * c);
        dYY = static_cast<double>(at(0, 1, 0) + at(0, -1, 0) - 2.0f * c);
        const double dZZ = static_cast<double>(at(0, 0, 1) + at(0, 0, -1) - 2.0f * c);
        dXY = 0.25 * static_cast<double>(at(1, 1, 0) + at(-1, -1, 0) - at(-1, 1, 0) - at(1, -1, 0));
        const double dXZ = 0.25 * static_cast<double>(at(1, 0, 1) + at(-1, 0, -1) - at(-1, 0, 1) - at(1, 0, -1));
        const double dYZ = 0.25 * static_cast<double>(at(0, 1, 1) + at(0, -1, -1) - at(0, -1, 1) - at(0, 1, -1));

        // The symmetric matrix of second derivatives with the negated gradient as right-hand side;
        // its solution is the offset in x, y and level.
        double system[3][4] = {{dXX, dXY, dXZ, -dX}, {dXY, dYY, dYZ, -dY}, {dXZ, dYZ, dZZ, -dZ}};
        // With a flat or degenerate block the offset is set to zero, so the fields below are still
        // computed from defined values, but ok is false.
        if (!solve3(system, b)) {
            b[0] = b[1] = b[2] = 0.0;
            failed = true;
            break;
        }
        // The level never moves; x and y move by one toward a large offset
        // while they stay off the border.
        const int32_t dx = (b[0] > kStepOffset && x < w - 2) ? 1 : (b[0] < -kStepOffset && x >= 2) ? -1 : 0;
        const int32_t dy = (b[1] > kStepOffset && y < h - 2) ? 1 : (b[1] < -kStepOffset && y >= 2) ? -1 : 0;
        // Staying on the same sample would repeat the same sums, so the fit is finished.
        if (dx == 0 && dy == 0) break;
        x += dx;
        y += dy;
    }

    // The value of the fitted quadratic at the offset: v = 10, dX = 2 and an x offset of 0.5, with
    // the rest zero, give 10.5.
    result.peak = v + 0.5 * (dX * b[0] + dY * b[1] + dZ * b[2]);
    const double trace = dXX + dYY;
    const double score = (trace * trace) / (dXX * dYY - dXY * dXY);
    // Turns trace squared over determinant into the ratio of the larger to the smaller curvature.
    // For -10 and -1 the score is 121 / 10 = 12.1 and the result 5.05 + 4.95 = 10; a round blob
    // gives 1. A negative score means curvatures of opposite sign, a saddle, and counts as
    // infinitely edge-like. The max guards the root against a score rounded to just under 4.
    result.edge = score < 0.0 ? std::numeric_limits<double>::infinity()
                              : (0.5 * score - 1.0) + std::sqrt(std::max(0.25 * score - 1.0, 0.0) * score);
    result.x = static_cast<float>(x + b[0]);
    result.y = static_cast<float>(y + b[1]);
    result.z = static_cast<float>(z + b[2]);
    // Comparisons with NaN are false, so an undefined offset or position also fails here.
    result.ok = !failed && std::fabs(b[0]) < kMaxOffset && std::fabs(b[1]) < kMaxOffset &&
                std::fabs(b[2]) < kMaxOffset && result.x >= 0.0f && result.x <= static_cast<float>(w - 1) &&
                result.y >= 0.0f && result.y <= static_cast<float>(h - 1) && result.z >= 0.0f &&
                result.z <= static_cast<float>(n - 1);
    return result;
}

int32_t DogDetector::suppressDuplicates(std::vector<ScaleFrame>& frames, double tolerance) {
    int32_t suppressed = 0;
    // Frame i zeroes frame j when close, of similar scale and weaker. The
    // frames are taken as suppressors in frame order, which decides the
    // outcome (a zeroed frame suppresses nothing); for each, the order in
    // which the others are tested does not matter, as the suppressor does not
    // change meanwhile. So only the frames whose x lies within reach are
    // tested, found in a list sorted by x, widened by a pixel on each side
    // against rounding; the test itself is the full one.
    const auto suppresses = [tolerance](const ScaleFrame& a, const ScaleFrame& b) {
        const double si = a.sigma(), sj = b.sigma();
        // The scales must agree within the tolerance both ways: with 0.5, sigmas 2 and 2.9 are
        // similar as 1.5 * 2 = 3 exceeds 2.9, while 2 and 3 are not.
        return (1.0 + tolerance) * sj > si && (1.0 + tolerance) * si > sj &&
               std::fabs(static_cast<double>(b.x) - a.x) < tolerance * si &&
               std::fabs(static_cast<double>(b.y) - a.y) < tolerance * si &&
               std::fabs(static_cast<double>(a.peak)) > std::fabs(static_cast<double>(b.peak));
    };
    bool finite = std::isfinite(tolerance);
    for (const ScaleFrame& f : frames) finite = finite && std::isfinite(f.x) && std::isfinite(f.sigma());
    // A NaN coordinate would break the ordering that the sort and the binary searches need, so
    // then every pair is tested instead.
    if (!finite) {
        for (size_t i = 0; i < frames.size(); ++i)
            for (size_t j = 0; j < frames.size(); ++j) {
                // Needs no check for a zeroed frame i, or for i equal to j: the strict peak
                // comparison is false in both cases.
                if (frames[j].peak == 0.0f || !suppresses(frames[i], frames[j])) continue;
                frames[j].peak = 0.0f;
                ++suppressed;
            }
    } else {
        std::vector<uint32_t> byX(frames.size());
        for (size_t i = 0; i < frames.size(); ++i) byX[i] = static_cast<uint32_t>(i);
        std::sort(byX.begin(), byX.end(), [&](uint32_t a, uint32_t b) { return frames[a].x < frames[b].x; });
        std::vector<double> xs(frames.size());
        // The sorted coordinates are kept apart from the indices so they can be searched directly;
        // xs[k] belongs to frame byX[k].
        for (size_t k = 0; k < byX.size(); ++k) xs[k] = frames[byX[k]].x;
        for (size_t i = 0; i < frames.size(); ++i) {
            const ScaleFrame& a = frames[i];
            const double reach = tolerance * a.sigma();
            // A zeroed frame, or one without reach, suppresses nothing.
            if (a.peak == 0.0f || !(reach > 0.0)) continue;
            // For x = 100, sigma 4 and tolerance 0.5 the reach is 2, and frames with x from 97 to
            // 103 are tested.
            const auto first = std::lower_bound(xs.begin(), xs.end(), static_cast<double>(a.x) - reach - 1.0);
            const auto last = std::upper_bound(first, xs.end(), static_cast<double>(a.x) + reach + 1.0);
            for (auto k = first; k != last; ++k) {
                // Translates the sorted position back to the frame; this may be frame a itself,
                // which cannot be stronger than itself.
                ScaleFrame& b = frames[byX[static_cast<size_t>(k - xs.begin())]];
                if (b.peak == 0.0f || !suppresses(a, b)) continue;
                b.peak = 0.0f;
                ++suppressed;
            }
        }
    }
    // A zero peak is the mark for removal, so a frame that came in with peak 0 goes as well,
    // without being counted. The others keep their order.
    frames.erase(std::remove_if(frames.begin(), frames.end(), [](const ScaleFrame& f) { return f.peak == 0.0f; }),
                 frames.end());
    return suppressed;
}

}  // namespace kvr
