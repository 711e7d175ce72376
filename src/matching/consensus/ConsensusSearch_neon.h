// The NEON (Advanced SIMD) forms of ConsensusSearch's loops on 64-bit ARM,
// two double lanes at a time with the portable loops' operations in their
// order, so that the search finds the same alignment. Each mirrors the AVX2
// form beside it in ConsensusSearch.cpp, taking the same laid-out arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "matching/consensus/ConsensusSearch.h"
#include "matching/consensus/RigidTransform.h"

namespace kvr::neon {

// Probe keypoints (groups) with a slot that t maps within the tolerance;
// stops early once `toBeat` cannot be exceeded, as the portable count does.
int32_t agreeing(const RigidTransform& t, int32_t toBeat, int32_t groups, size_t padded, size_t slots,
                 const double* gx, const double* gy, const double* sx, const double* sy, double tolSq);

// The seeds b > a that pass the span, length and rotation pretests, ascending.
void seedPartners(size_t a, size_t n, const double* x, const double* y, const double* u, const double* v,
                  double minSpanSq, double lengthTolerance, double minCos, std::vector<uint32_t>& partners);

// The candidates k < n that t maps within the tolerance, ascending, with
// their squared residuals, two at a time; returns the first candidate left
// for the portable loop.
size_t gatherFits(const RigidTransform& t, size_t n, const double* px, const double* py, const double* qx,
                  const double* qy, double tolSq, std::vector<ConsensusSearch::InlierFit>& fits);

}  // namespace kvr::neon
