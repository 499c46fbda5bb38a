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
    const BufferPointers s = PointersOf(layer, source);
    const BufferPointers m = PointersOf(layer, kMidpointBuffer);
    const BufferPointers d = PointersOf(layer, destination);
    const std::uint32_t* __restrict flags = layer.flags.data();
    const double h = 0.5 * dt;
    const double turn = 0.5 * h;

    // Half step, source -> buffer 4.
    ParallelForStreaming(n, [=](std::int64_t i) {
        const std::uint32_t f = flags[i];
        const Vector3d p = s.position[i];
        const Vector3d v = s.velocity[i];
        if (f & flag::PositionLocked) {
            m.position[i] = p;
            m.velocity[i] = v;
        } else {
            const Vector3d a = s.acceleration[i];
            m.position[i] = Vector3d{p.x + v.x * h, p.y + v.y * h, p.z + v.z * h};
            m.velocity[i] = Vector3d{v.x + a.x * h, v.y + a.y * h, v.z + a.z * h};
        }
        const Quaterniond q = s.orientation[i];
        const Vector3d w = s.angularVelocity[i];
        if (f & flag::RotationLocked) {
            m.orientation[i] = q;
            m.angularVelocity[i] = w;
        } else {
            const Vector3d alpha = s.angularAcceleration[i];
            m.orientation[i] = AdvanceOrientation(q, w, turn);
            m.angularVelocity[i] = Vector3d{w.x + alpha.x * h, w.y + alpha.y * h, w.z + alpha.z * h};
        }
    });

    layer.CalculateAcceleration(kMidpointBuffer, parameters);

    // Full step from the source with the midpoint rates, -> destination.
    ParallelForStreaming(n, [=](std::int64_t i) {
        const std::uint32_t f = flags[i];
        const Vector3d p = s.position[i];
        const Vector3d v = s.velocity[i];
        if (f & flag::PositionLocked) {
            d.position[i] = p;
            d.velocity[i] = v;
        } else {
            const Vector3d vm = m.velocity[i];
            const Vector3d am = m.acceleration[i];
            d.position[i] = Vector3d{p.x + vm.x * dt, p.y + vm.y * dt, p.z + vm.z * dt};
            d.velocity[i] = Vector3d{v.x + am.x * dt, v.y + am.y * dt, v.z + am.z * dt};
        }
        const Quaterniond q = s.orientation[i];
        const Vector3d w = s.angularVelocity[i];
        if (f & flag::RotationLocked) {
            d.orientation[i] = q;
            d.angularVelocity[i] = w;
        } else {
            const Vector3d wm = m.angularVelocity[i];
            const Vector3d alpham = m.angularAcceleration[i];
            d.orientation[i] = NormalizeQuaternion(AdvanceOrientation(q, wm, h));
            d.angularVelocity[i] = Vector3d{w.x + alpham.x * dt, w.y + alpham.y * dt, w.z + alpham.z * dt};
        }
    });
}

}  // namespace orrery
