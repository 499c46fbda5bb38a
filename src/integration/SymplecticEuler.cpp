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
    const std::uint32_t* __restrict flags = layer.flags.data();
    const double turn = 0.5 * dt;

    {  // Drift: positions and orientations.
        const Vector3d* pS = layer.position[source].data();
        const Vector3d* vS = layer.velocity[source].data();
        const Quaterniond* qS = layer.orientation[source].data();
        const Vector3d* wS = layer.angularVelocity[source].data();
        Vector3d* pD = layer.position[destination].data();
        Quaterniond* qD = layer.orientation[destination].data();

        ORRERY_PARALLEL_FOR_STREAMING(n)
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint32_t f = flags[i];
            const Vector3d p = pS[i];
            if (f & flag::PositionLocked) {
                pD[i] = p;
            } else {
                const Vector3d v = vS[i];
                pD[i] = Vector3d{p.x + v.x * dt, p.y + v.y * dt, p.z + v.z * dt};
            }
            const Quaterniond q = qS[i];
            if (f & flag::RotationLocked) {
                qD[i] = q;
            } else {
                qD[i] = NormalizeQuaternion(AdvanceOrientation(q, wS[i], turn));
            }
        }
    }

    layer.CalculateAcceleration(destination, parameters);

    {  // Kick: velocities and angular velocities with the destination's rates.
        const Vector3d* vS = layer.velocity[source].data();
        const Vector3d* wS = layer.angularVelocity[source].data();
        const Vector3d* aD = layer.acceleration[destination].data();
        const Vector3d* alphaD = layer.angularAcceleration[destination].data();
        Vector3d* vD = layer.velocity[destination].data();
        Vector3d* wD = layer.angularVelocity[destination].data();

        ORRERY_PARALLEL_FOR_STREAMING(n)
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint32_t f = flags[i];
            const Vector3d v = vS[i];
            if (f & flag::PositionLocked) {
                vD[i] = v;
            } else {
                const Vector3d a = aD[i];
                vD[i] = Vector3d{v.x + a.x * dt, v.y + a.y * dt, v.z + a.z * dt};
            }
            const Vector3d w = wS[i];
            if (f & flag::RotationLocked) {
                wD[i] = w;
            } else {
                const Vector3d alpha = alphaD[i];
                wD[i] = Vector3d{w.x + alpha.x * dt, w.y + alpha.y * dt, w.z + alpha.z * dt};
            }
        }
    }
}

}  // namespace orrery
