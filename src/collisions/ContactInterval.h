// The narrow phase's solve for one candidate pair: when the two spheres,
// moving in straight lines at constant velocity, touch within the interval.
#pragma once

#include "layer/Types.h"

#include <algorithm>
#include <cmath>

namespace orrery {

// The contact interval of one candidate pair, measured from the start of the
// interval; false when the spheres do not touch within it. The interval runs
// from time 0 to dt, backwards when dt is negative (a host stepping back in
// time): then it is [dt, 0], and the test is the forward one mirrored.
inline bool ContactInterval(const Vector3d& d3, const Vector3d& d0, double contactDistance, double dt, double& enter,
                            double& exit) {
    const double c3 = d3.x * d3.x + d3.y * d3.y + d3.z * d3.z;
    const double c0 = d0.x * d0.x + d0.y * d0.y + d0.z * d0.z;

    if (dt == 0.0) {
        // An interval of no length has no relative velocity: it is the instant
        // of the end positions, and the spheres touch when they overlap there.
        enter = 0.0;
        exit = 0.0;
        return c0 == 0.0 || c0 < contactDistance * contactDistance;
    }

    // Coincident centres have no direction to solve along; the bodies are in
    // contact whatever their radii.
    if (c3 == 0.0 || c0 == 0.0) {
        enter = 0.0;
        exit = 0.0;
        return true;
    }

    // |d3 + w t| = R with the relative velocity w: a t^2 + b t + (c3 - R^2) = 0.
    const double inverseDt = 1.0 / dt;
    const double wx = (d0.x - d3.x) * inverseDt;
    const double wy = (d0.y - d3.y) * inverseDt;
    const double wz = (d0.z - d3.z) * inverseDt;
    const double b = (2.0 * d3.x) * wx + (2.0 * d3.y) * wy + (2.0 * d3.z) * wz;
    const double a = wx * wx + wy * wy + wz * wz;
    const double disc = b * b - 4.0 * a * (c3 - contactDistance * contactDistance);
    if (disc < 0.0 || a == 0.0) return false;  // never at distance R, or no relative motion

    const double r = std::sqrt(disc);
    const double t1 = (r - b) / (2.0 * a);
    const double t2 = -(b + r) / (2.0 * a);
    enter = std::min(t2, t1);
    exit = std::max(t2, t1);
    if (dt < 0.0) return !(enter >= 0.0 || exit < dt);
    return !(exit <= 0.0 || enter > dt);
}

}  // namespace orrery
