#include "featuredetector/KvrfFeatureDetector.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "image/ImageFilters.h"
#include "kvr.h"
#include "sensor/SensorContext.h"
#include "stream/MessageTable.h"

namespace kvr {
namespace {

// Patches beyond this radius are never asked for; keeps the buffers bounded.
constexpr int32_t kMaxPatchRadius = 511;
// Record positions are int16; larger frames cannot be described.
constexpr int32_t kMaxFrameSide = 32767;
constexpr int64_t kMaxFramePixels = int64_t{1} << 24;
constexpr int64_t kMaxWindowFloats = int64_t{1} << 24;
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

uint8_t toByte(double value) { return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0)); }

}  // namespace

KvrfFeatureDetector::KvrfFeatureDetector(const SensorContext& context)
    : patchRadius(std::clamp(context.patchRadius, 0, kMaxPatchRadius)),
      warpPatches(context.warpPatches),
      patchExtent(context.patchExtent),
      patchSmoothing(context.patchSmoothing),
      patchSide_(2 * patchRadius + 1),
      engine_(context),
      descriptor_(context, patchSide_) {}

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
            for (size_t i = 0; i < size; ++i) smoothed[i] = toByte(std::trunc(blurred[i]));
        }

        patch_.resize(static_cast<size_t>(patchSide_) * patchSide_);
        for (const ScaleFrame& frame : frames) {
            if (warpPatches) {
                if (!warpedPatch(frame, patch_.data())) continue;
            } else {
                croppedPatch(frame, smoothed.data(), width, height, patch_.data());
            }
            KeypointRecord record;
            if (descriptor_.computeDescriptor(patch_.data(), record.descriptor) != 0) continue;
            record.x = static_cast<int16_t>(std::trunc(frame.x));
            record.y = static_cast<int16_t>(std::trunc(frame.y));
            record.count = 1;
            record.status = kSampleDetected;
            features_.push_back(record);
        }
        removePeripheralKeypoints(width, height);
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

    const float* source = level;
    int32_t sourceW = w, sourceH = h;
    double originX = 0.0, originY = 0.0;
    if (!(x0 >= 0 && x1 <= w - 1 && y0 >= 0 && y1 <= h - 1)) {
        // Padded window over columns x0 ... x1 and rows y0 ... y1: rows off the
        // image repeat the nearest image row; columns are clamped, and the
        // window's last column never reaches past x1 - 1 (w - 2 at the right
        // border).
        const int64_t windowW = static_cast<int64_t>(x1) - x0 + 1, windowH = static_cast<int64_t>(y1) - y0 + 1;
        if (windowW * windowH > kMaxWindowFloats) return false;
        window_.resize(static_cast<size_t>(windowW * windowH));
        const int32_t lastColumn = std::max(x1 <= w - 1 ? x1 - 1 : w - 2, 0);
        for (int32_t row = 0; row < windowH; ++row) {
            const float* imageRow = level + static_cast<size_t>(std::clamp(y0 + row, 0, h - 1)) * w;
            float* out = window_.data() + static_cast<size_t>(row) * windowW;
            for (int32_t col = 0; col < windowW; ++col) out[col] = imageRow[std::clamp(x0 + col, 0, lastColumn)];
        }
        source = window_.data();
        sourceW = static_cast<int32_t>(windowW);
        sourceH = static_cast<int32_t>(windowH);
        originX = x0;
        originY = y0;
    }
    if (sourceW < 2 || sourceH < 2) return false;

    // The cell and fraction of every column and every row of the patch.
    cellX_.resize(side);
    cellY_.resize(side);
    fracX_.resize(side);
    fracY_.resize(side);
    for (int32_t i = 0; i < side; ++i) {
        const double sx = (x + sigma * offsets_[i]) / step - originX;
        const double sy = (y + sigma * offsets_[i]) / step - originY;
        const double fx = std::floor(sx), fy = std::floor(sy);
        cellX_[i] = static_cast<int32_t>(std::clamp(fx, 0.0, static_cast<double>(sourceW - 2)));
        cellY_[i] = static_cast<int32_t>(std::clamp(fy, 0.0, static_cast<double>(sourceH - 2)));
        fracX_[i] = sx - fx;
        fracY_[i] = sy - fy;
    }
    for (int32_t j = 0; j < side; ++j) {
        const float* top = source + static_cast<size_t>(cellY_[j]) * sourceW;
        const float* bottom = top + sourceW;
        const double fy = fracY_[j];
        uint8_t* out = patch + static_cast<size_t>(j) * side;
        for (int32_t i = 0; i < side; ++i) {
            const int32_t cx = cellX_[i];
            const double fx = fracX_[i];
            const double value = (static_cast<double>(top[cx + 1]) * fx + static_cast<double>(top[cx]) * (1.0 - fx)) * (1.0 - fy) +
                                 (static_cast<double>(bottom[cx + 1]) * fx + static_cast<double>(bottom[cx]) * (1.0 - fx)) * fy;
            out[i] = toByte(std::trunc(value));
        }
    }
    return true;
}

}  // namespace kvr
