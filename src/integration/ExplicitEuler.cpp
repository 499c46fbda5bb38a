#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "util/Parallel.h"

namespace orrery {

// x' = x + v_r step, v' = v + a_r step, q' = q + (step/2) q (x) (w_r, 0),
// w' = w + alpha_r step, with the state (x, v, q, w) from buffer `from` and
// the rates (v_r, a_r, w_r, alpha_r) from buffer `rates`. Each body's inputs
// are all read before anything of it is stored, so `into` may be `from` or
// `rates`: the pass gives the same result in place as into another buffer.
template <bool Normalise>
void EulerPass(CPUComputationLayer& layer, double step, std::int32_t from, std::int32_t rates, std::int32_t into) {
    const auto n = static_cast<std::int64_t>(layer.BodyCount());
    const BufferPointers s = PointersOf(layer, from);
    const BufferPointers r = PointersOf(layer, rates);
    const BufferPointers d = PointersOf(layer, into);
    const std::uint32_t* __restrict flags = layer.flags.data();
    const double turn = 0.5 * step;

    ParallelForStreaming(n, [=](std::int64_t i) {
        const std::uint32_t f = flags[i];

        const Vector3d p = s.position[i];
        const Vector3d v = s.velocity[i];
        if (f & flag::PositionLocked) {
            d.position[i] = p;
            d.velocity[i] = v;
        } else {
            const Vector3d vr = r.velocity[i];
            const Vector3d ar = r.acceleration[i];
            d.position[i] = Vector3d{p.x + vr.x * step, p.y + vr.y * step, p.z + vr.z * step};
            d.velocity[i] = Vector3d{v.x + ar.x * step, v.y + ar.y * step, v.z + ar.z * step};
        }

        const Quaterniond q = s.orientation[i];
        const Vector3d w = s.angularVelocity[i];
        if (f & flag::RotationLocked) {
            d.orientation[i] = q;
            d.angularVelocity[i] = w;
        } else {
            const Vector3d wr = r.angularVelocity[i];
            const Vector3d alphar = r.angularAcceleration[i];
            const Quaterniond turned = AdvanceOrientation(q, wr, turn);
            d.orientation[i] = Normalise ? NormalizeQuaternion(turned) : turned;
            d.angularVelocity[i] = Vector3d{w.x + alphar.x * step, w.y + alphar.y * step, w.z + alphar.z * step};
        }
    });
}

template void EulerPass<true>(CPUComputationLayer&, double, std::int32_t, std::int32_t, std::int32_t);
template void EulerPass<false>(CPUComputationLayer&, double, std::int32_t, std::int32_t, std::int32_t);

// One pass with the source's own rates, the orientation normalised.
void ExplicitEulerIntegrator(CPUComputationLayer& layer, double dt, std::int32_t source, std::int32_t destination,
                             const SimulationParameters& /*parameters: no force is evaluated*/) {
    EulerPass<true>(layer, dt, source, source, destination);
}

}  // namespace orrery
