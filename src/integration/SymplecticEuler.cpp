#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "util/Parallel.h"

namespace orrery {

// Drift with the old velocities, evaluate the forces at the new positions,
// kick with them: x' = x + v dt, v' = v + a(x') dt. First order, symplectic.
// Each pass reads a body's source values before it stores that body's
// destination entries, so source == destination works in place; the force
// evaluation then sees the old velocities and replaces the source's
// accelerations, which this method never reads.
void SymplecticEulerIntegrator(CPUComputationLayer& layer, double dt, std::int32_t source, std::int32_t destination,
                               const SimulationParameters& parameters) {
    const auto n = static_cast<std::int64_t>(layer.BodyCount());
    const BufferPointers s = PointersOf(layer, source);
    const BufferPointers d = PointersOf(layer, destination);
    const std::uint32_t* __restrict flags = layer.flags.data();
    const double turn = 0.5 * dt;

    // Drift: positions and orientations.
    ParallelForStreaming(n, [=](std::int64_t i) {
        const std::uint32_t f = flags[i];
        const Vector3d p = s.position[i];
        if (f & flag::PositionLocked) {
            d.position[i] = p;
        } else {
            const Vector3d v = s.velocity[i];
            d.position[i] = Vector3d{p.x + v.x * dt, p.y + v.y * dt, p.z + v.z * dt};
        }
        const Quaterniond q = s.orientation[i];
        if (f & flag::RotationLocked) {
            d.orientation[i] = q;
        } else {
            d.orientation[i] = NormalizeQuaternion(AdvanceOrientation(q, s.angularVelocity[i], turn));
        }
    });

    layer.CalculateAcceleration(destination, parameters);

    // Kick: velocities and angular velocities with the destination's rates.
    ParallelForStreaming(n, [=](std::int64_t i) {
        const std::uint32_t f = flags[i];
        const Vector3d v = s.velocity[i];
        if (f & flag::PositionLocked) {
            d.velocity[i] = v;
        } else {
            const Vector3d a = d.acceleration[i];
            d.velocity[i] = Vector3d{v.x + a.x * dt, v.y + a.y * dt, v.z + a.z * dt};
        }
        const Vector3d w = s.angularVelocity[i];
        if (f & flag::RotationLocked) {
            d.angularVelocity[i] = w;
        } else {
            const Vector3d alpha = d.angularAcceleration[i];
            d.angularVelocity[i] = Vector3d{w.x + alpha.x * dt, w.y + alpha.y * dt, w.z + alpha.z * dt};
        }
    });
}

}  // namespace orrery
