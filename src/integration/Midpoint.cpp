#include "integration/Integrators.h"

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
    const double h = 0.5 * dt;
    // Half step with the source's rates into buffer 4, left unnormalised.
    EulerPass<false>(layer, h, source, source, kMidpointBuffer);
    layer.CalculateAcceleration(kMidpointBuffer, parameters);
    // Full step from the source with the midpoint rates into the destination.
    EulerPass<true>(layer, dt, source, kMidpointBuffer, destination);
}

}  // namespace orrery
