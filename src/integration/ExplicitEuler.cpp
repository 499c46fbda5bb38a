#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "util/Parallel.h"

namespace orrery {

// One pass: x' = x + v dt, v' = v + a dt with the source's rates, and one
// first-order turn of the orientation. Each body's new values come from its
// own source values only, all read before anything is stored, so the step
// gives the same result in place (source == destination) as into another
// buffer. Source and destination pointers may alias: no __restrict on them.
void ExplicitEulerIntegrator(CPUComputationLayer& layer, double dt, std::int32_t source, std::int32_t destination,
                             const SimulationParameters& /*parameters: no force is evaluated*/) {
    const auto n = static_cast<std::int64_t>(layer.BodyCount());
    const std::uint32_t* __restrict flags = layer.flags.data();
    const Vector3d* pS = layer.position[source].data();
    const Vector3d* vS = layer.velocity[source].data();
    const Vector3d* aS = layer.acceleration[source].data();
    const Quaterniond* qS = layer.orientation[source].data();
    const Vector3d* wS = layer.angularVelocity[source].data();
    const Vector3d* alphaS = layer.angularAcceleration[source].data();
    Vector3d* pD = layer.position[destination].data();
    Vector3d* vD = layer.velocity[destination].data();
    Quaterniond* qD = layer.orientation[destination].data();
    Vector3d* wD = layer.angularVelocity[destination].data();
    const double turn = 0.5 * dt;

    ORRERY_PARALLEL_FOR_STREAMING(n)
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint32_t f = flags[i];

        const Vector3d p = pS[i];
        const Vector3d v = vS[i];
        if (f & flag::PositionLocked) {
            pD[i] = p;
            vD[i] = v;
        } else {
            const Vector3d a = aS[i];
            pD[i] = Vector3d{p.x + v.x * dt, p.y + v.y * dt, p.z + v.z * dt};
            vD[i] = Vector3d{v.x + a.x * dt, v.y + a.y * dt, v.z + a.z * dt};
        }

        const Quaterniond q = qS[i];
        const Vector3d w = wS[i];
        if (f & flag::RotationLocked) {
            qD[i] = q;
            wD[i] = w;
        } else {
            const Vector3d alpha = alphaS[i];
            qD[i] = NormalizeQuaternion(AdvanceOrientation(q, w, turn));
            wD[i] = Vector3d{w.x + alpha.x * dt, w.y + alpha.y * dt, w.z + alpha.z * dt};
        }
    }
}

}  // namespace orrery
