#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "util/Parallel.h"

namespace orrery {

namespace {
// The midpoint state lives in the last buffer, whatever source and
// destination the caller names.
constexpr std::int32_t kMidpointBuffer = 4;
}  // namespace

// Explicit midpoint (second-order Runge-Kutta): half a step with the source's
// rates gives the midpoint state in buffer 4, the forces are evaluated there,
// and the full step from the source uses the midpoint rates:
//   x_m = x + v dt/2, v_m = v + a dt/2, a_m = a(x_m);
//   x' = x + v_m dt, v' = v + a_m dt.
// The rotation follows the same scheme; the full step turns the source
// orientation with the midpoint angular velocity (the midpoint orientation
// is left unnormalised in buffer 4 and plays no further part).
//
// Each pass reads all of a body's inputs before storing, so destination 4
// gives the same result as any other destination. Source 4 is overwritten by
// the half step, and the full step then starts from the midpoint state.
void MidpointIntegrator(CPUComputationLayer& layer, double dt, std::int32_t source, std::int32_t destination,
                        const SimulationParameters& parameters) {
    const auto n = static_cast<std::int64_t>(layer.BodyCount());
    const std::uint32_t* __restrict flags = layer.flags.data();
    const double h = 0.5 * dt;
    const double turn = 0.5 * h;

    const Vector3d* pS = layer.position[source].data();
    const Vector3d* vS = layer.velocity[source].data();
    const Quaterniond* qS = layer.orientation[source].data();
    const Vector3d* wS = layer.angularVelocity[source].data();

    {  // Half step, source -> buffer 4.
        const Vector3d* aS = layer.acceleration[source].data();
        const Vector3d* alphaS = layer.angularAcceleration[source].data();
        Vector3d* pM = layer.position[kMidpointBuffer].data();
        Vector3d* vM = layer.velocity[kMidpointBuffer].data();
        Quaterniond* qM = layer.orientation[kMidpointBuffer].data();
        Vector3d* wM = layer.angularVelocity[kMidpointBuffer].data();

        ORRERY_PARALLEL_FOR_STREAMING(n)
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint32_t f = flags[i];
            const Vector3d p = pS[i];
            const Vector3d v = vS[i];
            if (f & flag::PositionLocked) {
                pM[i] = p;
                vM[i] = v;
            } else {
                const Vector3d a = aS[i];
                pM[i] = Vector3d{p.x + v.x * h, p.y + v.y * h, p.z + v.z * h};
                vM[i] = Vector3d{v.x + a.x * h, v.y + a.y * h, v.z + a.z * h};
            }
            const Quaterniond q = qS[i];
            const Vector3d w = wS[i];
            if (f & flag::RotationLocked) {
                qM[i] = q;
                wM[i] = w;
            } else {
                const Vector3d alpha = alphaS[i];
                qM[i] = AdvanceOrientation(q, w, turn);
                wM[i] = Vector3d{w.x + alpha.x * h, w.y + alpha.y * h, w.z + alpha.z * h};
            }
        }
    }

    layer.CalculateAcceleration(kMidpointBuffer, parameters);

    {  // Full step from the source with the midpoint rates, -> destination.
        const Vector3d* vM = layer.velocity[kMidpointBuffer].data();
        const Vector3d* aM = layer.acceleration[kMidpointBuffer].data();
        const Vector3d* wM = layer.angularVelocity[kMidpointBuffer].data();
        const Vector3d* alphaM = layer.angularAcceleration[kMidpointBuffer].data();
        Vector3d* pD = layer.position[destination].data();
        Vector3d* vD = layer.velocity[destination].data();
        Quaterniond* qD = layer.orientation[destination].data();
        Vector3d* wD = layer.angularVelocity[destination].data();

        ORRERY_PARALLEL_FOR_STREAMING(n)
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint32_t f = flags[i];
            const Vector3d p = pS[i];
            const Vector3d v = vS[i];
            if (f & flag::PositionLocked) {
                pD[i] = p;
                vD[i] = v;
            } else {
                const Vector3d vm = vM[i];
                const Vector3d am = aM[i];
                pD[i] = Vector3d{p.x + vm.x * dt, p.y + vm.y * dt, p.z + vm.z * dt};
                vD[i] = Vector3d{v.x + am.x * dt, v.y + am.y * dt, v.z + am.z * dt};
            }
            const Quaterniond q = qS[i];
            const Vector3d w = wS[i];
            if (f & flag::RotationLocked) {
                qD[i] = q;
                wD[i] = w;
            } else {
                const Vector3d wm = wM[i];
                const Vector3d alpham = alphaM[i];
                qD[i] = NormalizeQuaternion(AdvanceOrientation(q, wm, h));
                wD[i] = Vector3d{w.x + alpham.x * dt, w.y + alpham.y * dt, w.z + alpham.z * dt};
            }
        }
    }
}

}  // namespace orrery
