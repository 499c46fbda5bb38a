#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "integration/Pass.h"

namespace orrery {

// x' = x + v_r h, v' = v + a_r h, q' = q + (h/2) q (x) (w_r, 0),
// w' = w + alpha_r h, with the state (x, v, q, w) from buffer `from` and
// the rates (v_r, a_r, w_r, alpha_r) from buffer `rates`. Each body's inputs
// are all read before anything of it is stored, so `into` may be `from` or
// `rates`: the pass gives the same result in place as into another buffer.
template <bool Normalise>
void EulerPass(const IntegrationStep& step, double h, std::int32_t from, std::int32_t rates, std::int32_t into) {
    const BufferView r = step.View(rates);
    const double turn = 0.5 * h;

    ForEachBody<copied::kAll>(
        step, from, into,
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d p = s.position[i];
            const Vector3d v = s.velocity[i];
            const Vector3d vr = r.velocity[i];
            const Vector3d ar = r.acceleration[i];
            d.position[i] = Vector3d{p.x + vr.x * h, p.y + vr.y * h, p.z + vr.z * h};
            d.velocity[i] = Vector3d{v.x + ar.x * h, v.y + ar.y * h, v.z + ar.z * h};
        },
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Quaterniond q = s.orientation[i];
            const Vector3d w = s.angularVelocity[i];
            const Vector3d wr = r.angularVelocity[i];
            const Vector3d alphar = r.angularAcceleration[i];
            const Quaterniond turned = AdvanceOrientation(q, wr, turn);
            d.orientation[i] = Normalise ? NormalizeQuaternion(turned) : turned;
            d.angularVelocity[i] = Vector3d{w.x + alphar.x * h, w.y + alphar.y * h, w.z + alphar.z * h};
        });
}

template void EulerPass<true>(const IntegrationStep&, double, std::int32_t, std::int32_t, std::int32_t);
template void EulerPass<false>(const IntegrationStep&, double, std::int32_t, std::int32_t, std::int32_t);

// One pass with the source's own rates, the orientation normalised; no force
// is evaluated.
void ExplicitEulerIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination) {
    EulerPass<true>(step, dt, source, source, destination);
}

}  // namespace orrery
