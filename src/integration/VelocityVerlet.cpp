#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "integration/Pass.h"

namespace orrery {

// x' = x + v dt + (a/2) dt^2, then a' = a(x'), then v' = v + (a + a') dt/2.
// Second order and symplectic; needs the source's accelerations at x. The
// rotation takes the same Taylor step as an angle increment
// w dt + (alpha/2) dt^2 and turns the orientation by it in one go.
//
// In place (source == destination) the force evaluation overwrites the old
// accelerations before the velocity pass, so both terms of the average are
// the new acceleration; the arrays are read as the method meets them.
void VelocityVerletIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination) {
    const double dt2 = dt * dt;

    // Positions and orientations.
    ForEachBody<copied::kPosition | copied::kOrientation>(
        step, source, destination,
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d p = s.position[i];
            const Vector3d v = s.velocity[i];
            const Vector3d a = s.acceleration[i];
            d.position[i] = Vector3d{p.x + v.x * dt + (a.x * 0.5) * dt2,  //
                                     p.y + v.y * dt + (a.y * 0.5) * dt2,  //
                                     p.z + v.z * dt + (a.z * 0.5) * dt2};
        },
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Quaterniond q = s.orientation[i];
            const Vector3d w = s.angularVelocity[i];
            const Vector3d alpha = s.angularAcceleration[i];
            const Vector3d angle{w.x * dt + (alpha.x * 0.5) * dt2,  //
                                 w.y * dt + (alpha.y * 0.5) * dt2,  //
                                 w.z * dt + (alpha.z * 0.5) * dt2};
            d.orientation[i] = NormalizeQuaternion(AdvanceOrientation(q, angle, 0.5));
        });

    step.CalculateAcceleration(destination);

    // Velocities and angular velocities with the average of old and new rates.
    const double h = 0.5 * dt;
    ForEachBody<copied::kVelocity | copied::kAngularVelocity>(
        step, source, destination,
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d v = s.velocity[i];
            const Vector3d a0 = s.acceleration[i];
            const Vector3d a1 = d.acceleration[i];
            d.velocity[i] = Vector3d{v.x + (a0.x + a1.x) * h, v.y + (a0.y + a1.y) * h, v.z + (a0.z + a1.z) * h};
        },
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d w = s.angularVelocity[i];
            const Vector3d alpha0 = s.angularAcceleration[i];
            const Vector3d alpha1 = d.angularAcceleration[i];
            d.angularVelocity[i] = Vector3d{w.x + (alpha0.x + alpha1.x) * h,  //
                                            w.y + (alpha0.y + alpha1.y) * h,  //
                                            w.z + (alpha0.z + alpha1.z) * h};
        });
}

}  // namespace orrery
