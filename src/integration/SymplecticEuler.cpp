#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "integration/Pass.h"

namespace orrery {

// Drift with the old velocities, evaluate the forces at the new positions,
// kick with them: x' = x + v dt, v' = v + a(x') dt. First order, symplectic.
// Each pass reads a body's source values before it stores that body's
// destination entries, so source == destination works in place; the force
// evaluation then sees the old velocities and replaces the source's
// accelerations, which this method never reads.
void SymplecticEulerIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination) {
    const double turn = 0.5 * dt;

    // Drift: positions and orientations.
    ForEachBody<copied::kPosition | copied::kOrientation>(
        step, source, destination,
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d p = s.position[i];
            const Vector3d v = s.velocity[i];
            d.position[i] = Vector3d{p.x + v.x * dt, p.y + v.y * dt, p.z + v.z * dt};
        },
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            d.orientation[i] = NormalizeQuaternion(AdvanceOrientation(s.orientation[i], s.angularVelocity[i], turn));
        });

    step.CalculateAcceleration(destination);

    // Kick: velocities and angular velocities with the destination's rates.
    ForEachBody<copied::kVelocity | copied::kAngularVelocity>(
        step, source, destination,
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d v = s.velocity[i];
            const Vector3d a = d.acceleration[i];
            d.velocity[i] = Vector3d{v.x + a.x * dt, v.y + a.y * dt, v.z + a.z * dt};
        },
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d w = s.angularVelocity[i];
            const Vector3d alpha = d.angularAcceleration[i];
            d.angularVelocity[i] = Vector3d{w.x + alpha.x * dt, w.y + alpha.y * dt, w.z + alpha.z * dt};
        });
}

}  // namespace orrery
