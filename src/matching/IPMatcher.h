// IPMatcher and UBCMatcher: descriptor matching of two samples. match() pairs
// template and probe keypoints by a nearest / second-nearest ratio test on
// the 144-byte descriptors and keeps at most one template keypoint per probe
// keypoint. The matcher also carries every tuning value of the later stages
// (geometric consistency, decision, merging), copied from the context when it
// is created, so a matcher reflects the security level of its creation.
// The enrolment, verification and evaluation flows make one per call.
#pragma once

#include <cstdint>
#include <cstddef>
#include <memory>
#include <vector>

#include "features/FeatureSet.h"

namespace kvr {

class NearestSearch;
class SensorContext;

class IPMatcher {
public:
    virtual ~IPMatcher();
    // Fills templateOut and probeOut with copies of the paired records
    // (entry i of one paired with entry i of the other); returns the number
    // of pairs.
    virtual int32_t match(const FeatureSet& templ, const FeatureSet& probe, FeatureSet& templateOut,
                          FeatureSet& probeOut) const = 0;
};

class UBCMatcher : public IPMatcher {
public:
    // Fewer keypoints than this on either side pair nothing.
    static constexpr size_t kMinKeypoints = 4;

    UBCMatcher();
    explicit UBCMatcher(const SensorContext& context);
    ~UBCMatcher() override;

    int32_t match(const FeatureSet& templ, const FeatureSet& probe, FeatureSet& templateOut,
                  FeatureSet& probeOut) const override;

    // Copied from the context parameters of the same names (mergeRadius is
    // squared on copy); the defaults are a new context's.
    int32_t neighbourhoodSize = 24;
    int32_t minGroupSize = 5;
    float acceptScore = 0.3f;
    float mergeScore = 0.6f;
    int32_t mergeRadiusSq = 64;
    int32_t maxSampleKeypoints = 2000;
    int32_t reprojTolerance = 7;
    double maxLogScaleDiff = 0.22314355131420976;  // ln 1.25
    float ratioThreshold = 0.75f;

private:
    // Remembers the nearest-probe results of the call's probe; made on first
    // use, so a matcher serves one thread at a time.
    mutable std::unique_ptr<NearestSearch> search_;
};

// The sum over the descriptor bytes of the squared differences.
int32_t descriptorDistance(const uint8_t* a, const uint8_t* b);
// The distances from descriptor a to the descriptors of count records, with
// the fastest kernel the processor offers.
void descriptorDistances(const uint8_t* a, const KeypointRecord* records, size_t count, int32_t* out);
// Every kernel this processor can run, the portable one first (for tests).
using DistanceKernel = void (*)(const uint8_t*, const KeypointRecord*, size_t, int32_t*);
std::vector<DistanceKernel> distanceKernels();

// For one template keypoint: the smallest distance to a probe keypoint, the
// first probe keypoint at it, and the second smallest of all its distances
// (equal to the smallest when two probe keypoints tie).
struct NearestProbe {
    int32_t best;
    int32_t second;
    int32_t index;
};
// Fills out[a] for every template keypoint a; the probe has at least two
// keypoints.
using NearestKernel = void (*)(const FeatureSet& templ, const FeatureSet& probe, NearestProbe* out);
// Every nearest-probe search this processor can run, the portable one first
// (for tests); match() uses the last.
std::vector<NearestKernel> nearestKernels();
// The nearest-probe search with the kernel match() uses.
void searchNearest(const FeatureSet& templ, const FeatureSet& probe, NearestProbe* out);

// A matcher with the context's parameters; null only when out of memory.
std::unique_ptr<UBCMatcher> createMatcher(const SensorContext& context);

}  // namespace kvr
