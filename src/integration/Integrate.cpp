/*
 * Dispatches one time step: the requested type selects an integrator function, and that function
 * then advances the layer from the source buffer to the destination. Selection, index checks and
 * the agreement between ranks all come before the integrator's call, so a throw from any of them
 * leaves the step unstarted.
 */
#include "distributed/Distributed.h"
#include "integration/Integrators.h"
#include "layer/BufferIndex.h"

#include <stdexcept>

namespace orrery {

void Integrate(LayerState& layer, AttractorGather& gather, GaussRadauWorkspace& gaussRadau, IntegratorType type, double dt, std::int32_t source,
               std::int32_t destination, SimulationParameters parameters) {
    // Comes ahead of the type switch, so it runs even for a call that is then rejected for its
    // type.
    layer.SettleComputedArrays();
    using Integrator = void (*)(const IntegrationStep&, double, std::int32_t, std::int32_t);
    // Null only until the switch: each case assigns a function and the default throws, so the call
    // at the end never goes through a null pointer.
    Integrator integrator = nullptr;
    switch (type) {
        case ORRERY_INTEGRATOR_EXPLICIT_EULER: integrator = &ExplicitEulerIntegrator; break;
        case ORRERY_INTEGRATOR_SYMPLECTIC_EULER: integrator = &SymplecticEulerIntegrator; break;
        case ORRERY_INTEGRATOR_VELOCITY_VERLET: integrator = &VelocityVerletIntegrator; break;
        case ORRERY_INTEGRATOR_MIDPOINT: integrator = &MidpointIntegrator; break;
        case ORRERY_INTEGRATOR_FOREST_RUTH: integrator = &ForestRuthIntegrator; break;
        case ORRERY_INTEGRATOR_EXTENDED_FOREST_RUTH: integrator = &ExtendedForestRuthIntegrator; break;
        case ORRERY_INTEGRATOR_GAUSS_RADAU: integrator = &GaussRadauIntegrator; break;
        default: throw std::invalid_argument("This integrator type is not supported by the managed computation layer");
    }
    // The two indices are checked separately and not compared, since source and destination may be
    // the same buffer.
    CheckBufferIndex(source);
    CheckBufferIndex(destination);
    // Under MPI: no rank has failed so far, and every rank makes this call,
    // with these arguments, on as many bodies, before any of them writes.
    ArgumentDigest arguments;
    // The braces widen the type and both indices to 64 bits and would refuse to compile a
    // narrowing conversion.
    arguments.Add(std::int64_t{type}).Add(dt).Add(std::int64_t{source}).Add(std::int64_t{destination});
    AgreeToStart(Agreement::Integrate, static_cast<std::int64_t>(layer.BodyCount()), arguments.AddGravity(parameters));
    integrator(IntegrationStep{layer, gather, gaussRadau, parameters}, dt, source, destination);
}

}  // namespace orrery
