/*
 * Solves a symmetric 3x3 system for the six coefficients of an affine map, using one inverse for
 * both right-hand sides, and converts doubles to integers without overflow.
 */
#include "matching/AffineTransform.h"

#include <limits>

namespace kvr {

bool AffineTransform::fit(const double a[3][3], const double bx[3], const double by[3]) {
    // Cofactors; the matrix is symmetric, so C[i][j] == C[j][i] exactly.
    double c[3][3];
    c[0][0] = a[1][1] * a[2][2] - a[1][2] * a[2][1];
    c[0][1] = -(a[1][0] * a[2][2] - a[1][2] * a[2][0]);
    c[0][2] = a[1][0] * a[2][1] - a[1][1] * a[2][0];
    c[1][0] = -(a[0][1] * a[2][2] - a[0][2] * a[2][1]);
    c[1][1] = a[0][0] * a[2][2] - a[0][2] * a[2][0];
    c[1][2] = -(a[0][0] * a[2][1] - a[0][1] * a[2][0]);
    c[2][0] = a[0][1] * a[1][2] - a[0][2] * a[1][1];
    c[2][1] = -(a[0][0] * a[1][2] - a[0][2] * a[1][0]);
    c[2][2] = a[0][0] * a[1][1] - a[0][1] * a[1][0];
    // Summed left to right along the first row.
    const double det = a[0][0] * c[0][0] + a[0][1] * c[0][1] + a[0][2] * c[0][2];
    // Source points on one line end here: (0,0), (1,1), (2,2) give a first row 5, 5, 3 with
    // cofactors 6, -6, 0, so 30 - 30 + 0 = 0. A tiny nonzero determinant passes and can give huge
    // coefficients.
    if (det == 0.0) return false;
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) inv[i][j] = c[j][i] / det;
    m00 = inv[0][0] * bx[0] + inv[0][1] * bx[1] + inv[0][2] * bx[2];
    m01 = inv[1][0] * bx[0] + inv[1][1] * bx[1] + inv[1][2] * bx[2];
    ox = inv[2][0] * bx[0] + inv[2][1] * bx[1] + inv[2][2] * bx[2];
    m10 = inv[0][0] * by[0] + inv[0][1] * by[1] + inv[0][2] * by[2];
    m11 = inv[1][0] * by[0] + inv[1][1] * by[1] + inv[1][2] * by[2];
    oy = inv[2][0] * by[0] + inv[2][1] * by[1] + inv[2][2] * by[2];
    return true;
}

int32_t roundToInt32(double v) {
    const double r = std::round(v);
    // Written as a negated comparison so that NaN enters too and becomes 0. The range tests must
    // precede the cast, which is undefined for values that do not fit.
    if (!(r >= static_cast<double>(std::numeric_limits<int32_t>::min()))) {
        return r != r ? 0 : std::numeric_limits<int32_t>::min();
    }
    if (r > static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

}  // namespace kvr
