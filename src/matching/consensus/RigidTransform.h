// RigidTransform: a rotation and a translation from probe to template
// coordinates. Fingers placed again on a sensor turn and shift but hardly
// scale, so the consensus matcher searches only these two.
#pragma once

#include <cmath>
#include <vector>

namespace kvr {

struct RigidTransform {
    double cosA = 1, sinA = 0, ox = 0, oy = 0;

    double mapX(double x, double y) const { return cosA * x - sinA * y + ox; }
    double mapY(double x, double y) const { return sinA * x + cosA * y + oy; }
    double angle() const { return std::atan2(sinA, cosA); }
};

struct PointPair {
    double px, py;  // probe
    double tx, ty;  // template
};

// The least-squares rotation and translation over the pairs (no scale);
// false for fewer than two pairs or when the probe points coincide.
bool fitRigid(const std::vector<PointPair>& pairs, RigidTransform& out);

}  // namespace kvr
