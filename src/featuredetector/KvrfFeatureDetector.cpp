#include "featuredetector/KvrfFeatureDetector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "featuredetector/PeripheralMask.h"
#include "image/ImageFilters.h"
#include "kvr.h"
#include "sensor/SensorContext.h"
#include "stream/MessageTable.h"

#include "image/VectorUnits.h"

#if defined(__SSE2__) && !defined(KVR_PORTABLE_KERNELS)
#define KVR_DETECTOR_SSE2 1
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && !defined(KVR_PORTABLE_KERNELS)
#define KVR_DETECTOR_X86 1
#include <immintrin.h>
#endif

namespace kvr {
namespace {

// Patches beyond this radius are never asked for; keeps the buffers bounded.
constexpr int32_t kMaxPatchRadius = 511;
// Record positions are int16; larger frames cannot be described.
constexpr int32_t kMaxFrameSide = 32767;
constexpr int64_t kMaxFramePixels = int64_t{1} << 24;
constexpr int64_t kMaxWindowFloats = int64_t{1} << 24;
// Patches held at once while the peripheral keypoints are found.
constexpr size_t kMaxHeldPatchBytes = size_t{16} << 20;
constexpr double kCropSigma = 2.0;
constexpr double kLn2 = 0.693147180559945;

// The smaller singular value of a 2 x 2 shape matrix (a b; c d).
double smallerSingularValue(const float shape[4]) {
    const double a = shape[0], b = shape[1], c = shape[2], d = shape[3];
    if (b == 0.0 && c == 0.0) return std::min(std::fabs(a), std::fabs(d));
    const double s1 = a * a + b * b + c * c + d * d;
    const double det = a * d - b * c;
    const double root = std::sqrt(std::max(s1 * s1 - 4.0 * det * det, 0.0));
    return std::sqrt(std::max((s1 - root) * 0.5, 0.0));
}

// Truncation toward zero into a byte; values outside [0, 255] (never produced
// from 8-bit frames) and NaN are clamped.
uint8_t toByte(double value) {
    return static_cast<uint8_t>(static_cast<int32_t>(std::min(value > 0.0 ? value : 0.0, 255.0)));
}

#ifdef KVR_DETECTOR_X86
const bool kHaveAvx2 = haveAvx2();

// Every row of a patch as blendRow forms it, in one call: row j blends the
// interpolated source rows cellY[j] and cellY[j] + 1 (rows of `side` values
// from firstRow on) with fracY[j], eight columns a step with AVX2 and the
// last ones by the scalar formula (lane by lane the same double operations
// as blendRow's SSE2 loop).
__attribute__((target("avx2"))) void blendPatchAvx2(const double* __restrict rows, int32_t firstRow,
                                                    const int32_t* __restrict cellY,
                                                    const double* __restrict fracY, int32_t side,
                                                    uint8_t* __restrict patch) {
    const __m256d zero = _mm256_setzero_pd(), top255 = _mm256_set1_pd(255.0);
    for (int32_t j = 0; j < side; ++j) {
        const double* __restrict top = rows + static_cast<size_t>(cellY[j] - firstRow) * side;
        const double* __restrict bottom = top + side;
        uint8_t* __restrict out = patch + static_cast<size_t>(j) * side;
        const double fy = fracY[j], restY = 1.0 - fy;
        const __m256d ry = _mm256_set1_pd(restY), wy = _mm256_set1_pd(fy);
        int32_t i = 0;
        for (; i + 8 <= side; i += 8) {
            const __m256d a = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(top + i), ry),
                                            _mm256_mul_pd(_mm256_loadu_pd(bottom + i), wy));
            const __m256d b = _mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(top + i + 4), ry),
                                            _mm256_mul_pd(_mm256_loadu_pd(bottom + i + 4), wy));
            const __m128i ia = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(a, zero), top255));
            const __m128i ib = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(b, zero), top255));
            const __m128i words = _mm_packs_epi32(ia, ib);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, words));
        }
        for (; i < side; ++i) out[i] = toByte(top[i] * restY + bottom[i] * fy);
    }
}

// interpolateRow's vector loop over columns begin ... end - 1 (each right
// cell its left cell's neighbour) eight a step with AVX2: each pair of floats
// one load, widened exactly, the double products and sum as in the scalar
// loop. Returns the first column not done.
__attribute__((target("avx2"))) int32_t interpolateRowAvx2(const float* __restrict line,
                                                           const int32_t* __restrict left,
                                                           const double* __restrict fx, const double* __restrict rx,
                                                           int32_t begin, int32_t end, double* __restrict out) {
    const auto pair2 = [](const float* a, const float* b) {
        return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(a)),
                            reinterpret_cast<const __m64*>(b));
    };
    int32_t i = begin;
    for (; i + 8 <= end; i += 8) {
        const __m128 c01 = pair2(line + left[i], line + left[i + 1]);
        const __m128 c23 = pair2(line + left[i + 2], line + left[i + 3]);
        const __m128 c45 = pair2(line + left[i + 4], line + left[i + 5]);
        const __m128 c67 = pair2(line + left[i + 6], line + left[i + 7]);
        const __m128 l03 = _mm_shuffle_ps(c01, c23, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r03 = _mm_shuffle_ps(c01, c23, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128 l47 = _mm_shuffle_ps(c45, c67, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 r47 = _mm_shuffle_ps(c45, c67, _MM_SHUFFLE(3, 1, 3, 1));
        const __m256d low = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(r03), _mm256_loadu_pd(fx + i)),
                                          _mm256_mul_pd(_mm256_cvtps_pd(l03), _mm256_loadu_pd(rx + i)));
        const __m256d high = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(r47), _mm256_loadu_pd(fx + i + 4)),
                                           _mm256_mul_pd(_mm256_cvtps_pd(l47), _mm256_loadu_pd(rx + i + 4)));
        _mm256_storeu_pd(out + i, low);
        _mm256_storeu_pd(out + i + 4, high);
    }
    return i;
}

// Columns c ... c + 3 of interpolateSpansAvx2 from the span at `base`.
__attribute__((target("avx2"))) inline void spanStepAvx2(const float* __restrict line, int32_t base,
                                                         const int32_t* __restrict lanes,
                                                         const double* __restrict fx, const double* __restrict rx,
                                                         int32_t c, double* __restrict out) {
    const __m256 both = _mm256_permutevar8x32_ps(_mm256_loadu_ps(line + base),
                                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes)));
    const __m256d l = _mm256_cvtps_pd(_mm256_castps256_ps128(both));
    const __m256d r = _mm256_cvtps_pd(_mm256_extractf128_ps(both, 1));
    _mm256_storeu_pd(out + c,
                     _mm256_add_pd(_mm256_mul_pd(r, _mm256_loadu_pd(fx + c)), _mm256_mul_pd(l, _mm256_loadu_pd(rx + c))));
}

// The same columns four a step where every step's cells lie in one span of
// eight floats of the row: `bases` holds each step's first cell and `lanes`
// each column's left cell within the span, then its right cell. One load and
// one permute instead of four pair loads; the values and the double
// arithmetic are those of the scalar loop. A run of columns not a multiple of
// four ends with one more step over its last four columns (its own span,
// after the full steps'), which repeats columns with the same values.
// Returns end.
__attribute__((target("avx2"))) int32_t interpolateSpansAvx2(const float* __restrict line,
                                                             const int32_t* __restrict bases,
                                                             const int32_t* __restrict lanes,
                                                             const double* __restrict fx,
                                                             const double* __restrict rx, int32_t begin,
                                                             int32_t end, double* __restrict out) {
    int32_t i = begin;
    size_t step = 0;
    for (; i + 8 <= end; i += 8, step += 2) {
        spanStepAvx2(line, bases[step], lanes + 8 * step, fx, rx, i, out);
        spanStepAvx2(line, bases[step + 1], lanes + 8 * (step + 1), fx, rx, i + 4, out);
    }
    if (i + 4 <= end) {
        spanStepAvx2(line, bases[step], lanes + 8 * step, fx, rx, i, out);
        i += 4;
    }
    if (i < end) {
        const size_t last = static_cast<size_t>(end - begin) / 4;
        spanStepAvx2(line, bases[last], lanes + 8 * last, fx, rx, end - 4, out);
    }
    return end;
}

// interpolateRow over every needed source row of a patch whose run columns
// all lie in spans (interpolateSpansAvx2), in one call: row r of `out` (rows
// of `side` values) from the level row at offset lineAt[r], skipped where
// lineAt[r] is negative. Columns outside the run take the scalar formula.
__attribute__((target("avx2"))) void interpolateRowsAvx2(const float* level, const int64_t* lineAt, int32_t rowCount,
                                                         const int32_t* __restrict left,
                                                         const int32_t* __restrict right,
                                                         const int32_t* __restrict bases,
                                                         const int32_t* __restrict lanes,
                                                         const double* __restrict fx, const double* __restrict rx,
                                                         int32_t side, int32_t begin, int32_t end,
                                                         double* __restrict rows) {
    for (int32_t r = 0; r < rowCount; ++r) {
        if (lineAt[r] < 0) continue;
        const float* __restrict line = level + lineAt[r];
        double* __restrict out = rows + static_cast<size_t>(r) * side;
        int32_t i = 0;
        for (; i < begin; ++i)
            out[i] = static_cast<double>(line[right[i]]) * fx[i] + static_cast<double>(line[left[i]]) * rx[i];
        i = interpolateSpansAvx2(line, bases, lanes, fx, rx, i, end, out);
        for (; i < side; ++i)
            out[i] = static_cast<double>(line[right[i]]) * fx[i] + static_cast<double>(line[left[i]]) * rx[i];
    }
}
#endif

// One patch row: toByte(top * restY + bottom * fy) for every column, the
// products and the sum in double as written. SSE2's max against 0 gives 0 for
// NaN as the comparison does, its min against 255 equals std::min, and
// truncation and the saturating packs of values in [0, 255] equal the casts.
void blendRow(const double* __restrict top, const double* __restrict bottom, double restY, double fy,
              int32_t side, uint8_t* __restrict out) {
    int32_t i = 0;
#ifdef KVR_DETECTOR_SSE2
    const __m128d ry = _mm_set1_pd(restY), wy = _mm_set1_pd(fy);
    const __m128d zero = _mm_setzero_pd(), top255 = _mm_set1_pd(255.0);
    for (; i + 4 <= side; i += 4) {
        const __m128d a = _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(top + i), ry), _mm_mul_pd(_mm_loadu_pd(bottom + i), wy));
        const __m128d b =
            _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(top + i + 2), ry), _mm_mul_pd(_mm_loadu_pd(bottom + i + 2), wy));
        const __m128i ia = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(a, zero), top255));
        const __m128i ib = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(b, zero), top255));
        const __m128i words = _mm_packs_epi32(_mm_unpacklo_epi64(ia, ib), _mm_setzero_si128());
        const int32_t four = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out + i, &four, sizeof four);
    }
#endif
    for (; i < side; ++i) out[i] = toByte(top[i] * restY + bottom[i] * fy);
}

// One source row's horizontal interpolation at every patch column:
// line[right] * fx + line[left] * rx in double, as written. Over the columns
// begin ... end - 1, where every right cell is its left cell's neighbour (all
// but the columns clamped at a border), the vector loops read each pair of
// floats with one load and widen them exactly; the products and the sum are
// the same.
void interpolateRow(const float* __restrict line, const int32_t* __restrict left, const int32_t* __restrict right,
                    const double* __restrict fx, const double* __restrict rx, int32_t side, int32_t begin,
                    int32_t end, double* __restrict out) {
    const auto column = [&](int32_t i) {
        out[i] = static_cast<double>(line[right[i]]) * fx[i] + static_cast<double>(line[left[i]]) * rx[i];
    };
    int32_t i = 0;
    for (; i < begin; ++i) column(i);
#ifdef KVR_DETECTOR_X86
    if (kHaveAvx2) i = interpolateRowAvx2(line, left, fx, rx, i, end, out);
#endif
#ifdef KVR_DETECTOR_SSE2
    {
        for (; i + 4 <= end; i += 4) {
            __m128 a = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(line + left[i]));
            a = _mm_loadh_pi(a, reinterpret_cast<const __m64*>(line + left[i + 1]));
            __m128 b = _mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(line + left[i + 2]));
            b = _mm_loadh_pi(b, reinterpret_cast<const __m64*>(line + left[i + 3]));
            const __m128 l = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 r = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128d low = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(r), _mm_loadu_pd(fx + i)),
                                           _mm_mul_pd(_mm_cvtps_pd(l), _mm_loadu_pd(rx + i)));
            const __m128d high = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(r, r)), _mm_loadu_pd(fx + i + 2)),
                                            _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(l, l)), _mm_loadu_pd(rx + i + 2)));
            _mm_storeu_pd(out + i, low);
            _mm_storeu_pd(out + i + 2, high);
        }
    }
#else
    (void)end;
#endif
    for (; i < side; ++i) column(i);
}

// floor() for the bounded finite values of patch geometry (|v| < 2^31).
double floorOf(double v) {
    const double whole = static_cast<double>(static_cast<int64_t>(v));
    return whole > v ? whole - 1.0 : whole;
}

}  // namespace

KvrfFeatureDetector::KvrfFeatureDetector(const SensorContext& context)
    : patchRadius(std::clamp(context.patchRadius, 0, kMaxPatchRadius)),
      warpPatches(context.warpPatches),
      patchExtent(context.patchExtent),
      patchSmoothing(context.patchSmoothing),
      patchSide_(2 * patchRadius + 1),
      engine_(context),
      descriptor_(context, patchSide_) {}

KvrfFeatureDetector::KvrfFeatureDetector(const SensorContext& context, double edgeThreshold)
    : KvrfFeatureDetector(context) {
    engine_.edgeThreshold = edgeThreshold;
}

KvrfFeatureDetector::~KvrfFeatureDetector() = default;

std::string KvrfFeatureDetector::name() const { return decodeMessage(kMessageKvrfDetector); }

int32_t KvrfFeatureDetector::detect(const uint8_t* pixels, int32_t width, int32_t height) {
    features_.clear();
    if (!pixels || width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide ||
        static_cast<int64_t>(width) * height > kMaxFramePixels)
        return 0;
    try {
        const size_t size = static_cast<size_t>(width) * height;
        image_.resize(size);
        for (size_t i = 0; i < size; ++i) image_[i] = static_cast<float>(pixels[i]);
        engine_.putImage(image_.data(), width, height);
        engine_.detect();
        const std::vector<ScaleFrame>& frames = engine_.frames();
        features_.reserve(frames.size());

        std::vector<uint8_t> smoothed;
        if (!warpPatches) {
            std::vector<float> blurred(size);
            smoothGaussian(blurred.data(), width, image_.data(), width, height, width, kCropSigma, kCropSigma);
            smoothed.resize(size);
            for (size_t i = 0; i < size; ++i) smoothed[i] = toByte(blurred[i]);
        }

        const size_t patchArea = static_cast<size_t>(patchSide_) * patchSide_;
        const auto cutPatch = [&](const ScaleFrame& frame, uint8_t* patch) {
            if (warpPatches) return warpedPatch(frame, patch);
            croppedPatch(frame, smoothed.data(), width, height, patch);
            return true;
        };
        const auto recordAt = [](const ScaleFrame& frame) {
            KeypointRecord record;
            record.x = static_cast<int16_t>(frame.x);  // truncation toward zero
            record.y = static_cast<int16_t>(frame.y);
            record.count = 1;
            record.status = kSampleDetected;
            return record;
        };

        if (frames.size() * patchArea > kMaxHeldPatchBytes) {
            // Too many keypoints to hold their patches: describe each at once.
            patch_.resize(patchArea);
            for (const ScaleFrame& frame : frames) {
                if (!cutPatch(frame, patch_.data())) continue;
                KeypointRecord record = recordAt(frame);
                if (descriptor_.computeDescriptor(patch_.data(), record.descriptor) != 0) continue;
                features_.push_back(record);
            }
            removePeripheralKeypoints(width, height);
            return 0;
        }

        // The records (and so the hull) are the keypoints whose patch the
        // descriptor accepts, which a cheap test tells. Only the keypoints that
        // survive the peripheral removal are then described; the result is the
        // same as describing all of them first.
        patches_.resize(frames.size() * patchArea);
        patchOf_.clear();
        for (size_t k = 0; k < frames.size(); ++k) {
            uint8_t* patch = patches_.data() + k * patchArea;
            if (!cutPatch(frames[k], patch) || descriptor_.rejects(patch)) continue;
            features_.push_back(recordAt(frames[k]));
            patchOf_.push_back(k);
        }
        const std::vector<uint8_t> peripheral = peripheralFlags(features_, width, height);
        survivors_.clear();
        for (size_t j = 0; j < features_.size(); ++j)
            if (!peripheral[j]) survivors_.push_back(j);
        std::stable_sort(survivors_.begin(), survivors_.end(),
                         [&](size_t a, size_t b) { return positionLess(features_[a], features_[b]); });
        FeatureSet described;
        described.reserve(survivors_.size());
        for (const size_t j : survivors_) {
            KeypointRecord record = features_[j];
            descriptor_.describeAccepted(patches_.data() + patchOf_[j] * patchArea, record.descriptor);
            described.push_back(record);
        }
        features_.swap(described);
    } catch (const std::bad_alloc&) {
        features_.clear();
        return KVR_ERR_NO_MEMORY;
    }
    return 0;
}

void KvrfFeatureDetector::croppedPatch(const ScaleFrame& frame, const uint8_t* smoothed, int32_t width,
                                       int32_t height, uint8_t* patch) const {
    const int32_t side = patchSide_, r = patchRadius;
    std::fill(patch, patch + static_cast<size_t>(side) * side, 0);
    if (!smoothed || !std::isfinite(frame.x) || !std::isfinite(frame.y)) return;
    const double xt = std::trunc(frame.x), yt = std::trunc(frame.y);
    if (!(yt >= r && yt < height - r && xt >= r && xt < width - r)) return;
    const int32_t xi = static_cast<int32_t>(xt), yi = static_cast<int32_t>(yt);
    for (int32_t j = 0; j < side; ++j)
        std::copy_n(smoothed + static_cast<size_t>(yi - r + j) * width + (xi - r), side,
                    patch + static_cast<size_t>(j) * side);
}

bool KvrfFeatureDetector::warpedPatch(const ScaleFrame& frame, uint8_t* patch) {
    const ScalePyramid* pyramid = engine_.gaussian();
    if (!pyramid) return false;
    const PyramidGeometry& g = pyramid->geometry();
    const double d = smallerSingularValue(frame.shape);
    if (!(d > 0.0) || !std::isfinite(d)) return false;
    const double factor = 1.0 / d;
    const double tau = patchSmoothing;
    const double e = patchExtent;
    const int32_t r = patchRadius, side = patchSide_;

    // Octave and level whose smoothing comes closest to tau at the patch's
    // sampling step.
    const double levelGuess = std::log(tau / (g.baseSigma * factor)) / kLn2;
    const auto levelFor = [&](int32_t octave) {
        const double s = std::floor(levelGuess - octave);
        if (std::isnan(s)) return g.firstLevel;
        return static_cast<int32_t>(std::clamp(s, static_cast<double>(g.firstLevel), static_cast<double>(g.lastLevel)));
    };
    int32_t o = g.firstOctave + 1;
    while (o <= g.lastOctave) {
        const int32_t level = levelFor(o);
        if (g.baseSigma * std::pow(2.0, static_cast<double>(level) / g.levelsPerOctave + o) * factor > tau) {
            --o;
            break;
        }
        ++o;
    }
    o = std::min(o, g.lastOctave);
    const int32_t s = levelFor(o);
    const float* level = pyramid->level(o, s);
    const int32_t w = pyramid->octaveWidth(o), h = pyramid->octaveHeight(o);
    if (!level || w < 1 || h < 1) return false;

    // Sample offsets by repeated addition, as the positions depend on it.
    offsets_.resize(static_cast<size_t>(side));
    const double spacing = r > 0 ? e / r : 0.0;
    double u = -e;
    for (int32_t i = 0; i < side; ++i) {
        offsets_[i] = u;
        u += spacing;
    }
    const double step = std::pow(2.0, o);
    const double x = frame.x, y = frame.y, sigma = frame.sigma();
    const double cornerX0 = (x + sigma * -e) / step, cornerX1 = (x + sigma * e) / step;
    const double cornerY0 = (y + sigma * -e) / step, cornerY1 = (y + sigma * e) / step;
    const double bx0 = std::floor(std::min(cornerX0, cornerX1)) - 1, bx1 = std::ceil(std::max(cornerX0, cornerX1)) + 1;
    const double by0 = std::floor(std::min(cornerY0, cornerY1)) - 1, by1 = std::ceil(std::max(cornerY0, cornerY1)) + 1;
    constexpr double kFar = 1e7;
    if (!(std::fabs(bx0) < kFar && std::fabs(bx1) < kFar && std::fabs(by0) < kFar && std::fabs(by1) < kFar)) return false;
    const int32_t x0 = static_cast<int32_t>(bx0), x1 = static_cast<int32_t>(bx1);
    const int32_t y0 = static_cast<int32_t>(by0), y1 = static_cast<int32_t>(by1);

    // Near the border the patch samples a padded window over columns x0 ...
    // x1 and rows y0 ... y1: rows off the image repeat the nearest image row,
    // columns are clamped, and the window's last column never reaches past
    // x1 - 1 (w - 2 at the right border). The window is not built: its cells
    // are read from the image through the same clamps.
    const bool padded = !(x0 >= 0 && x1 <= w - 1 && y0 >= 0 && y1 <= h - 1);
    const int64_t sourceW = padded ? static_cast<int64_t>(x1) - x0 + 1 : w;
    const int64_t sourceH = padded ? static_cast<int64_t>(y1) - y0 + 1 : h;
    if (sourceW < 2 || sourceH < 2 || sourceW * sourceH > kMaxWindowFloats) return false;
    const double originX = padded ? x0 : 0.0, originY = padded ? y0 : 0.0;
    const int32_t lastColumn = padded ? std::max(x1 <= w - 1 ? x1 - 1 : w - 2, 0) : w - 1;
    const auto imageColumn = [&](int32_t cell) { return padded ? std::clamp(x0 + cell, 0, lastColumn) : cell; };
    const auto imageRow = [&](int32_t cell) { return padded ? std::clamp(y0 + cell, 0, h - 1) : cell; };

    // The cell and fraction of every column and every row of the patch.
    columnLeft_.resize(side);
    columnRight_.resize(side);
    cellY_.resize(side);
    fracX_.resize(side);
    restX_.resize(side);
    fracY_.resize(side);
    for (int32_t i = 0; i < side; ++i) {
        const double sx = (x + sigma * offsets_[i]) / step - originX;
        const double sy = (y + sigma * offsets_[i]) / step - originY;
        const double fx = floorOf(sx), fy = floorOf(sy);
        const int32_t cellX = static_cast<int32_t>(std::clamp(fx, 0.0, static_cast<double>(sourceW - 2)));
        columnLeft_[i] = imageColumn(cellX);
        columnRight_[i] = imageColumn(cellX + 1);
        cellY_[i] = static_cast<int32_t>(std::clamp(fy, 0.0, static_cast<double>(sourceH - 2)));
        fracX_[i] = sx - fx;
        restX_[i] = 1.0 - fracX_[i];
        fracY_[i] = sy - fy;
    }
    // The run of columns whose right cell is the left one's neighbour: the
    // whole row away from the borders, the columns between the clamped ones
    // near them.
    const auto adjacentAt = [&](int32_t i) { return columnRight_[i] == columnLeft_[i] + 1; };
    int32_t runBegin = 0;
    while (runBegin < side && !adjacentAt(runBegin)) ++runBegin;
    int32_t runEnd = runBegin;
    while (runEnd < side && adjacentAt(runEnd)) ++runEnd;

    // The spans of eight floats that hold each step of four run columns'
    // cells (columns, and so spans, are the same for every source row).
#ifdef KVR_DETECTOR_X86
    bool spans = false;
    if (kHaveAvx2 && runEnd - runBegin >= 4) {
        // Steps of four from the run's start, and one over its last four
        // columns where they are not a multiple of four.
        const size_t steps = static_cast<size_t>(runEnd - runBegin + 3) / 4;
        spanBase_.resize(steps);
        spanLanes_.resize(steps * 8);
        bool inSpans = true;
        for (size_t step = 0; step < steps && inSpans; ++step) {
            const int32_t* cells =
                columnLeft_.data() + std::min(runBegin + 4 * static_cast<int32_t>(step), runEnd - 4);
            // The span starts at the first cell, or earlier where it would
            // pass the row's end; the cells ascend.
            const int32_t base = std::min(cells[0], w - 8);
            inSpans = base >= 0 && cells[3] + 1 - base <= 7;
            spanBase_[step] = base;
            for (int32_t k = 0; k < 4; ++k) {
                spanLanes_[8 * step + k] = cells[k] - base;
                spanLanes_[8 * step + 4 + k] = cells[k] + 1 - base;
            }
        }
        spans = inSpans;
    }
#endif

    // The horizontal interpolation of a source row is the same for every
    // patch row that reads it, so it is formed once per needed row. The
    // products and sums are those of the bilinear formula, in double.
    const int32_t firstRow = cellY_[0];
    const int32_t rowSpan = cellY_[side - 1] + 2 - firstRow;
    rowNeeded_.assign(static_cast<size_t>(rowSpan), 0);
    for (int32_t j = 0; j < side; ++j) {
        rowNeeded_[static_cast<size_t>(cellY_[j] - firstRow)] = 1;
        rowNeeded_[static_cast<size_t>(cellY_[j] + 1 - firstRow)] = 1;
    }
    rows_.resize(static_cast<size_t>(rowSpan) * side);
#ifdef KVR_DETECTOR_X86
    if (spans) {
        lineAt_.resize(static_cast<size_t>(rowSpan));
        for (int32_t r = 0; r < rowSpan; ++r)
            lineAt_[static_cast<size_t>(r)] =
                rowNeeded_[static_cast<size_t>(r)] ? static_cast<int64_t>(imageRow(firstRow + r)) * w : -1;
        interpolateRowsAvx2(level, lineAt_.data(), rowSpan, columnLeft_.data(), columnRight_.data(), spanBase_.data(),
                            spanLanes_.data(), fracX_.data(), restX_.data(), side, runBegin, runEnd, rows_.data());
    } else
#endif
        for (int32_t cellRow = firstRow; cellRow < firstRow + rowSpan; ++cellRow)
            if (rowNeeded_[static_cast<size_t>(cellRow - firstRow)])
                interpolateRow(level + static_cast<size_t>(imageRow(cellRow)) * w, columnLeft_.data(),
                               columnRight_.data(), fracX_.data(), restX_.data(), side, runBegin, runEnd,
                               rows_.data() + static_cast<size_t>(cellRow - firstRow) * side);
#ifdef KVR_DETECTOR_X86
    if (kHaveAvx2) {
        blendPatchAvx2(rows_.data(), firstRow, cellY_.data(), fracY_.data(), side, patch);
        return true;
    }
#endif
    for (int32_t j = 0; j < side; ++j) {
        const double* __restrict top = rows_.data() + static_cast<size_t>(cellY_[j] - firstRow) * side;
        const double fy = fracY_[j], restY = 1.0 - fy;
        blendRow(top, top + side, restY, fy, side, patch + static_cast<size_t>(j) * side);
    }
    return true;
}

}  // namespace kvr
