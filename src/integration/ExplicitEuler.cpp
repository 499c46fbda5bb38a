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
    const BufferPointers s = PointersOf(layer, source);
    const BufferPointers d = PointersOf(layer, destination);
    const std::uint32_t* __restrict flags = layer.flags.data();
    const double turn = 0.5 * dt;

    ParallelForStreaming(n, [=](std::int64_t i) {
        const std::uint32_t f = flags[i];

        const Vector3d p = s.position[i];
        const Vector3d v = s.velocity[i];
        if (f & flag::PositionLocked) {
            d.position[i] = p;
            d.velocity[i] = v;
        } else {
            const Vector3d a = s.acceleration[i];
            d.position[i] = Vector3d{p.x + v.x * dt, p.y + v.y * dt, p.z + v.z * dt};
            d.velocity[i] = Vector3d{v.x + a.x * dt, v.y + a.y * dt, v.z + a.z * dt};
        }

        const Quaterniond q = s.orientation[i];
        const Vector3d w = s.angularVelocity[i];
        if (f & flag::RotationLocked) {
            d.orientation[i] = q;
            d.angularVelocity[i] = w;
        } else {
            const Vector3d alpha = s.angularAcceleration[i];
            d.orientation[i] = NormalizeQuaternion(AdvanceOrientation(q, w, turn));
            d.angularVelocity[i] = Vector3d{w.x + alpha.x * dt, w.y + alpha.y * dt, w.z + alpha.z * dt};
        }
    });
}

}  // namespace orrery
