// The two small quaternion operations that every integrator shares.
//
// An orientation q = (x, y, z, w) (scalar last) turns under an angular
// velocity u given in the body's own frame as dq/dt = 1/2 q (x) (u, 0), the
// pure quaternion on the right. One explicit step of that equation is
// q + k q (x) (u, 0) with k = dt/2; the integrators also pass accumulated
// angle increments with other factors, so the factor k is the caller's.
#pragma once

#include "layer/Types.h"

#include <cmath>

namespace orrery {

// The increment k q (x) (u, 0) alone, for steps that add it to an orientation
// other than q. Every component is formed from q as it stood on entry.
inline Quaterniond OrientationIncrement(const Quaterniond& q, const Vector3d& u, double k) {
    return Quaterniond{
        k * (q.w * u.x + q.y * u.z - q.z * u.y),
        k * (q.w * u.y + q.z * u.x - q.x * u.z),
        k * (q.w * u.z + q.x * u.y - q.y * u.x),
        -k * (q.x * u.x + q.y * u.y + q.z * u.z),
    };
}

// One first-order turn of q, q + k q (x) (u, 0); the result is not
// normalised. The same as q plus OrientationIncrement up to the sign of a NaN.
inline Quaterniond AdvanceOrientation(const Quaterniond& q, const Vector3d& u, double k) {
    return Quaterniond{
        q.x + k * (q.w * u.x + q.y * u.z - q.z * u.y),
        q.y + k * (q.w * u.y + q.z * u.x - q.x * u.z),
        q.z + k * (q.w * u.z + q.x * u.y - q.y * u.x),
        q.w - k * (q.x * u.x + q.y * u.y + q.z * u.z),
    };
}

// Back to unit length. The zero quaternion has no direction and becomes the
// identity; a non-finite length is divided through like any other and yields
// NaN components, which the host can see.
inline Quaterniond NormalizeQuaternion(const Quaterniond& q) {
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    if (n == 0.0) return kIdentityRotation;
    const double r = 1.0 / n;
    return Quaterniond{q.x * r, q.y * r, q.z * r, q.w * r};
}

}  // namespace orrery
