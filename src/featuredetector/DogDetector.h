// DogDetector: the difference-of-Gaussians keypoint engine inside the Kvrf
// detector. putImage() builds a Gaussian scale space of the frame; detect()
// builds the differences of adjacent levels, finds the extrema over space and
// scale (26 neighbours), refines them to sub-pixel positions, keeps the strong
// and corner-like ones and suppresses near-duplicates. The Gaussian pyramid
// stays available for cutting keypoint patches. Pyramids and frame storage
// are kept between frames and reallocated only when the geometry changes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kvr {

class SensorContext;

struct PyramidGeometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t firstOctave = 0;
    int32_t lastOctave = 0;
    int32_t levelsPerOctave = 0;
    int32_t firstLevel = 0;
    int32_t lastLevel = 0;
    double baseSigma = 0.0;     // scale of level 0 of octave 0
    double nominalSigma = 0.0;  // blur already present in the input

    bool operator==(const PyramidGeometry&) const = default;
};

// One float buffer per octave holding levels firstLevel ... lastLevel of the
// octave's size; octave o has step 2^o.
class ScalePyramid {
public:
    explicit ScalePyramid(const PyramidGeometry& geometry);
    virtual ~ScalePyramid();

    // False when the geometry describes no usable pyramid (no octaves or
    // levels, sizes out of range).
    static bool valid(const PyramidGeometry& geometry);

    const PyramidGeometry& geometry() const { return geometry_; }
    int32_t octaveWidth(int32_t octave) const;
    int32_t octaveHeight(int32_t octave) const;
    int32_t levelCount() const { return geometry_.lastLevel - geometry_.firstLevel + 1; }
    float* level(int32_t octave, int32_t level);
    const float* level(int32_t octave, int32_t level) const;
    // sigma(o, s) = baseSigma * 2^(o + s / levelsPerOctave).
    double sigma(int32_t octave, int32_t level) const;

private:
    PyramidGeometry geometry_;
    std::vector<std::vector<float>> octaves_;
};

// One detected keypoint, in input-image pixels.
struct ScaleFrame {
    float x = 0.0f;
    float y = 0.0f;
    float shape[4] = {0.0f, 0.0f, 0.0f, 0.0f};  // sigma on the diagonal
    float peak = 0.0f;                           // interpolated difference value
    float edge = 0.0f;                           // edge score, smaller is more corner-like

    float sigma() const { return shape[0]; }
};

// The outcome of the sub-pixel refinement of one extremum.
struct Refinement {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    double peak = 0.0;
    double edge = 0.0;
    bool ok = false;
};

class DogDetector {
public:
    static constexpr int32_t kGaussianFirstLevel = -2;
    static constexpr int32_t kDifferenceFirstLevel = -1;
    static constexpr double kNominalSigma = 0.5;
    static constexpr double kSigmaZero = 1.6;

    DogDetector(double peakThreshold, double edgeThreshold, int32_t levelsPerOctave, int32_t firstOctave,
                int32_t lastOctave, double suppressionTolerance);
    explicit DogDetector(const SensorContext& context);
    virtual ~DogDetector();

    // Builds the Gaussian pyramid of a width x height float image (0 ... 255).
    void putImage(const float* image, int32_t width, int32_t height);
    // Builds the differences and fills the frame list.
    void detect();

    const std::vector<ScaleFrame>& frames() const { return frames_; }
    int32_t frameCount() const { return static_cast<int32_t>(frames_.size()); }
    int32_t suppressedCount() const { return suppressedCount_; }
    // Null before the first putImage() or when the geometry is unusable.
    const ScalePyramid* gaussian() const { return gaussian_.get(); }
    const ScalePyramid* difference() const { return difference_.get(); }

    PyramidGeometry gaussianGeometry(int32_t width, int32_t height) const;

    // Refines the extremum at (x, y, z) of a difference octave of w x h x n
    // samples (level z at data + z * w * h).
    static Refinement refine(const float* data, int32_t w, int32_t h, int32_t n, int32_t x, int32_t y, int32_t z);
    // Zeroes the peak of every frame that a stronger frame of similar scale
    // lies close to (tolerance relative to the stronger frame's scale), in
    // frame order, then removes the zero-peak frames; returns how many peaks
    // were zeroed.
    static int32_t suppressDuplicates(std::vector<ScaleFrame>& frames, double tolerance);

    double peakThreshold;
    double edgeThreshold;
    int32_t levelsPerOctave;
    int32_t firstOctave;
    int32_t lastOctave;
    double suppressionTolerance;

private:
    struct Candidate {
        int32_t x, y, z;
    };

    void findExtrema(const float* data, int32_t w, int32_t h, int32_t n);

    std::unique_ptr<ScalePyramid> gaussian_;
    std::unique_ptr<ScalePyramid> difference_;
    std::vector<Candidate> candidates_;
    std::vector<uint64_t> rowBits_;
    std::vector<ScaleFrame> frames_;
    int32_t suppressedCount_ = 0;
};

}  // namespace kvr
