/*
 * Fits the rotation in closed form from the centred pairs, then derives the translation from the
 * two means.
 */
#include "matching/consensus/RigidTransform.h"

namespace kvr {

bool fitRigid(const std::vector<PointPair>& pairs, RigidTransform& out) {
    if (pairs.size() < 2) return false;
    double mpx = 0, mpy = 0, mtx = 0, mty = 0;
    for (const PointPair& q : pairs) {
        mpx += q.px;
        mpy += q.py;
        mtx += q.tx;
        mty += q.ty;
    }
    const double n = static_cast<double>(pairs.size());
    mpx /= n;
    mpy /= n;
    mtx /= n;
    mty /= n;
    // The angle that best turns the centred probe points onto the template.
    double dot = 0, cross = 0;
    for (const PointPair& q : pairs) {
        const double ax = q.px - mpx, ay = q.py - mpy, bx = q.tx - mtx, by = q.ty - mty;
        dot += ax * bx + ay * by;
        cross += ax * by - ay * bx;
    }
    const double norm = std::sqrt(dot * dot + cross * cross);
    // Also zero when the template points coincide; out is then left untouched.
    if (norm <= 0) return false;
    // For example, dot 3 and cross 4 give norm 5, cosine 0.6 and sine 0.8.
    out.cosA = dot / norm;
    out.sinA = cross / norm;
    // The offset carries the probe mean onto the template mean, so it needs the rotation set
    // first.
    out.ox = mtx - (out.cosA * mpx - out.sinA * mpy);
    out.oy = mty - (out.sinA * mpx + out.cosA * mpy);
    return true;
}

}  // namespace kvr
