// Geometric consistency of candidate pairs. Descriptor matching yields pairs,
// many of them wrong; this keeps the pairs that agree with each other. Each
// pair looks at the pairs whose template keypoints are its nearest
// neighbours; every quadrilateral of four such pairs is tested by mapping each
// corner with the affine transform fitted to the other three; pairs taking
// part in two good quadrilaterals become the pair's consistent neighbours.
// Mutual neighbours that close triangles with each other are grown into
// groups, and groups of at least minGroupSize pairs are accepted.
// findConsistentGroups() is what the match decision calls.
//
// A pair is named by its index in the two parallel lists from the matcher.
// Transforms map probe coordinates to template coordinates.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "features/FeatureSet.h"
#include "matching/AffineTransform.h"
#include "matching/IPMatcher.h"
#include "matching/KeypointIndex.h"

namespace kvr {

// The per-pair terms of the least-squares normal equations (s the probe-side
// keypoint, t the template-side one); a fit over a subset sums its entries.
class SimpleAffineTransformation {
public:
    SimpleAffineTransformation() = default;
    virtual ~SimpleAffineTransformation() = default;

    // False, nothing filled, for fewer than 3 pairs.
    bool prepare(const FeatureSet& templateSide, const FeatureSet& probeSide);
    // The exact transform through three correspondences (their terms summed
    // in 32-bit integers, as two's complement); false when they are
    // collinear.
    bool fitTriangle(int32_t a, int32_t b, int32_t c, AffineTransform& out) const;

    std::vector<int32_t> sx, sy, sxsx, sysx, sysy, tx, ty, txsx, tysx, txsy, tysy;
};

class Triangle {
public:
    Triangle(int32_t a, int32_t b, int32_t c);  // stored ascending
    virtual ~Triangle() = default;
    bool operator<(const Triangle& o) const;
    bool operator==(const Triangle& o) const;
    int32_t index[3];
};

class Quadrilateral {
public:
    Quadrilateral(int32_t a, int32_t b, int32_t c, int32_t d);  // stored ascending
    virtual ~Quadrilateral() = default;
    bool operator<(const Quadrilateral& o) const;
    bool operator==(const Quadrilateral& o) const;
    int32_t index[4];
};


class LocalMatchInfo {
public:
    LocalMatchInfo() = default;
    explicit LocalMatchInfo(int32_t i) : index(i) {}
    virtual ~LocalMatchInfo() = default;
    int32_t index = -1;
    // The pair's consistent neighbours: an ordered set, held as an
    // ascending vector without repeats.
    std::vector<int32_t> neighbours;
};

// A group: template-side and probe-side keypoints, entry i paired with
// entry i.
struct PairedKeypoints {
    FeatureSet templateSide;
    FeatureSet probeSide;
};

// The verdict of every quadrilateral tested during one grouping run. A
// verdict depends only on the four pairs, whatever their order. Keys of pair
// indices below 65535 live in an open-addressing table (this is the hot path
// of matching); others in an ordered map.
class QuadrilateralVerdicts {
public:
    QuadrilateralVerdicts() = default;
    virtual ~QuadrilateralVerdicts() = default;

    // Null when the quadrilateral has not been tested.
    const bool* find(const Quadrilateral& q) const;
    void insert(const Quadrilateral& q, bool verdict);
    size_t size() const { return used_ + others_.size(); }
    void reserve(size_t count);

private:
    static bool packable(const Quadrilateral& q);
    static uint64_t pack(const Quadrilateral& q);
    size_t slotOf(uint64_t key) const;
    void grow();
    void resize(size_t slots);

    std::vector<uint64_t> keys_;  // 0: empty slot
    std::vector<uint8_t> verdicts_;
    size_t used_ = 0;
    std::map<Quadrilateral, bool> others_;
};

// Triangle transforms of one checkLocalConsistency call.
using TriangleCache = std::map<Triangle, AffineTransform>;

// Tests a quadrilateral of pairs (corners in sequence order): for each corner,
// the transform fitted to the other three must exist, must not mirror an axis,
// and must map the corner's probe keypoint close to its template keypoint.
bool quadrilateralConsistent(const UBCMatcher& matcher, const FeatureSet& templateSide, const FeatureSet& probeSide,
                             const SimpleAffineTransformation& terms, const int32_t corners[4],
                             TriangleCache& cache);

// Fills info.neighbours for the one pair info.index.
void checkLocalConsistency(const UBCMatcher& matcher, const FeatureSet& templateSide, const FeatureSet& probeSide,
                           LocalMatchInfo& info, QuadrilateralVerdicts& verdicts,
                           const SimpleAffineTransformation& terms, const KeypointIndex& tree);

// Grows one group from `index` through mutual neighbours; visits in the order
// of the recursive definition, with an explicit stack.
void growGroup(const UBCMatcher& matcher, const std::vector<LocalMatchInfo>& infos, int32_t index,
               std::set<int32_t>& visited, std::set<int32_t>& group);

// Keeps in templateSide / probeSide the pairs of accepted groups (in their
// former order), appends the groups, and puts the probe keypoints of every
// other pair into probeRest (descending former index). Returns the summed
// size of the accepted groups (a pair in two groups counts twice); 0, with
// nothing changed, for fewer than 3 pairs.
int32_t findConsistentGroups(const UBCMatcher& matcher, FeatureSet& templateSide, FeatureSet& probeSide,
                             FeatureSet& probeRest, std::vector<PairedKeypoints>& groups);

}  // namespace kvr
