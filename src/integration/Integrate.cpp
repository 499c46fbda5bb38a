#include "integration/Integrators.h"
#include "layer/BufferIndex.h"

#include <stdexcept>

namespace orrery {

// parameters arrives by value: it is the step's own copy of the host's
// record, taken before any integrator runs, so every acceleration evaluation
// of the step reads the same settings whatever the host does meanwhile.
void CPUComputationLayer::Integrate(IntegratorType type, double dt, std::int32_t source, std::int32_t destination,
                                    SimulationParameters parameters) {
    using Integrator = void (*)(CPUComputationLayer&, double, std::int32_t, std::int32_t,
                                const SimulationParameters&);
    Integrator integrator = nullptr;
    switch (type) {
        case ORRERY_INTEGRATOR_EXPLICIT_EULER: integrator = &ExplicitEulerIntegrator; break;
        case ORRERY_INTEGRATOR_SYMPLECTIC_EULER: integrator = &SymplecticEulerIntegrator; break;
        case ORRERY_INTEGRATOR_VELOCITY_VERLET: integrator = &VelocityVerletIntegrator; break;
        case ORRERY_INTEGRATOR_MIDPOINT: integrator = &MidpointIntegrator; break;
        case ORRERY_INTEGRATOR_FOREST_RUTH: integrator = &ForestRuthIntegrator; break;
        case ORRERY_INTEGRATOR_EXTENDED_FOREST_RUTH: integrator = &ExtendedForestRuthIntegrator; break;
        default: throw std::invalid_argument("This integrator type is not supported by the managed computation layer");
    }
    CheckBufferIndex(source);
    CheckBufferIndex(destination);
    integrator(*this, dt, source, destination, parameters);
}

}  // namespace orrery
