// DescriptorDistanceTable: the nearest template keypoints of each probe
// keypoint by squared descriptor distance (the sum over the 144 bytes of the
// squared differences), the inner loop of the consensus matcher. Each
// descriptor is laid out once per comparison for the kernels instead of once
// per pair, and eight template keypoints are served per pass where the
// processor has AVX2 (four with NEON on ARM). The object is reused between
// comparisons, so its storage is allocated once, and a probe equal in every
// byte to the last one is not laid out again. A template's layout can be
// made once (TemplateRows) and handed to every comparison with it, so that a
// stored sample is not laid out again on every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "features/FeatureSet.h"

namespace kvr {

// The descriptors of one side of a comparison in the kernels' layouts.
struct DescriptorRows {
    std::vector<int16_t> wide;    // 16-bit values, kDescriptorBytes a row (probe side only)
    std::vector<uint8_t> narrow;  // bytes, rows zero-padded for the byte kernel
    std::vector<uint8_t> small;   // whether a row's bytes are all at most 127
    std::vector<int32_t> length;  // squared lengths
    std::vector<int32_t> lane;    // largest squared length of the bytes summed in one lane of the byte kernel
    std::vector<int32_t> order;   // the keypoint index of each row
    // What the kernels need to know of a row, in keypoint order (scratch of
    // the layout).
    struct Measure {
        bool small;      // every byte at most 127
        int32_t length;  // squared length
        int32_t lane;    // largest lane energy
    };
    std::vector<Measure> measures;
};

// One template's rows for the vector kernels: the rows (the byte kernel's
// ones first) and, per block of eight rows, the largest lane energy when all
// of them take the byte kernel, or -1. Empty where the scalar loop runs.
struct TemplateRows {
    DescriptorRows rows;
    std::vector<int64_t> blockEnergy;
    bool vector = false;  // laid out for the vector kernels
    // Lays templ out for this processor's kernels (`portable`: for none).
    void layOut(const FeatureSet& templ, bool portable = false);
};

class DescriptorDistanceTable {
public:
    // `portable` forces the scalar computation (for tests against the
    // vector one). `kept`, when given, is templ already laid out by
    // TemplateRows::layOut with the same `portable`; it must outlive the
    // searches that follow.
    void prepare(const FeatureSet& templ, const FeatureSet& probe, bool portable = false,
                 const TemplateRows* kept = nullptr);
    struct Neighbour {
        int32_t distance;
        int32_t index;
    };
    // The `count` nearest template keypoints of probe keypoint p into out,
    // ascending by distance, equal distances by index; returns how many (fewer
    // only when the template is smaller).
    size_t nearest(size_t p, size_t count, Neighbour* out) const;
    // The same for every probe keypoint p at once into out[p * count ..],
    // with found[p] how many. A group of probe keypoints passes eight
    // template keypoints at a time, so the template is read once a group, and
    // each probe keypoint's row of distances is then searched with a bound
    // that spares most of the sorting. Where the bytes allow, the distances
    // come from a byte kernel with half the multiplications; they are exact
    // either way.
    void nearestAll(size_t count, Neighbour* out, size_t* found) const;

private:
    const FeatureSet* templ_ = nullptr;
    const FeatureSet* probe_ = nullptr;
    bool vector_ = false;
    size_t padded_ = 0;
    TemplateRows ownTempl_;                // the template's layout when none is kept
    const TemplateRows* templRows_ = nullptr;  // the layout searched: ownTempl_ or a kept one
    DescriptorRows probeRows_;
    mutable std::vector<int32_t> distances_;  // a probe group's rows of distances
    FeatureSet keptProbe_;  // the probe that wideProbe_ holds
};

}  // namespace kvr
