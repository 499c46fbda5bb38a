#include "Protocol.h"

namespace orrery::run {

namespace {

// Type, reads the source's acceleration, leaves the destination's current.
constexpr Protocol kProtocols[] = {
    {ORRERY_INTEGRATOR_EXPLICIT_EULER, true, false},
    {ORRERY_INTEGRATOR_SYMPLECTIC_EULER, false, true},
    {ORRERY_INTEGRATOR_VELOCITY_VERLET, true, true},
    {ORRERY_INTEGRATOR_MIDPOINT, true, false},
    {ORRERY_INTEGRATOR_FOREST_RUTH, false, false},
    {ORRERY_INTEGRATOR_EXTENDED_FOREST_RUTH, false, false},
    // Adaptive: one call covers the step in as many substeps as it needs, and
    // ends with an evaluation of the final state.
    {ORRERY_INTEGRATOR_GAUSS_RADAU, false, true},
    // Pure: one step from the source state alone, ending with an evaluation
    // of the final state.
    {ORRERY_INTEGRATOR_WISDOM_HOLMAN, false, true},
};

}  // namespace

const Protocol* FindProtocol(IntegratorType type) {
    for (const Protocol& protocol : kProtocols) {
        if (protocol.type == type) return &protocol;
    }
    return nullptr;
}

}  // namespace orrery::run
