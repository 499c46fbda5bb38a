#include "integration/Integrators.h"

namespace orrery {

// Explicit midpoint (second-order Runge-Kutta): half a step with the source's
// rates gives the midpoint state in the midpoint buffer, the forces are
// evaluated there, and the full step from the source uses the midpoint rates:
//   x_m = x + v dt/2, v_m = v + a dt/2, a_m = a(x_m);
//   x' = x + v_m dt, v' = v + a_m dt.
// The rotation follows the same scheme; the full step turns the source
// orientation with the midpoint angular velocity (the midpoint orientation
// is left unnormalised in the midpoint buffer and plays no further part).
// The midpoint buffer is the same whatever source and destination the
// caller names.
//
// Each pass reads all of a body's inputs before storing, so the midpoint
// buffer as destination gives the same result as any other destination. As
// source it is overwritten by the half step, and the full step then starts
// from the midpoint state.
void MidpointIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination) {
    const double h = 0.5 * dt;
    EulerPass<false>(step, h, source, source, kMidpointBuffer);
    step.CalculateAcceleration(kMidpointBuffer);
    EulerPass<true>(step, dt, source, kMidpointBuffer, destination);
}

}  // namespace orrery
