// AffineTransform: the map from probe coordinates to template coordinates,
// (x, y) -> (m00 x + m01 y + ox, m10 x + m11 y + oy), fitted by least squares
// from the normal equations. The geometric consistency check fits one per
// triangle of matched pairs; sample merging fits one over all inlier pairs.
#pragma once

#include <cmath>
#include <cstdint>

namespace kvr {

// The symmetric 3x3 normal matrix [[Σsx·sx, Σsx·sy, Σsx], [Σsx·sy, Σsy·sy,
// Σsy], [Σsx, Σsy, count]] and its two right-hand sides
// bx = (Σtx·sx, Σtx·sy, Σtx), by = (Σty·sx, Σty·sy, Σty).
struct NormalEquations {
    double n[3][3] = {};
    double bx[3] = {};
    double by[3] = {};
};

class AffineTransform {
public:
    AffineTransform() = default;
    virtual ~AffineTransform() = default;

    // Solves the normal equations through the inverse made of the cofactors
    // divided by the determinant (expanded along the first row). A
    // determinant of exactly 0 fails and leaves the transform unchanged.
    bool fit(const double normal[3][3], const double bx[3], const double by[3]);
    bool fit(const NormalEquations& e) { return fit(e.n, e.bx, e.by); }

    double mapX(double x, double y) const { return m00 * x + m01 * y + ox; }
    double mapY(double x, double y) const { return m10 * x + m11 * y + oy; }

    double m00 = 1, m01 = 0, m10 = 0, m11 = 1, ox = 0, oy = 0;
};

// Rounds half away from zero and converts to int32, saturating values that
// do not fit (a near-singular fit can map far away).
int32_t roundToInt32(double v);

}  // namespace kvr
