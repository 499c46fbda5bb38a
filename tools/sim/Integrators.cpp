#include "Integrators.h"

#include <array>

namespace orrery::sim {

namespace {

// Name, type, order.
constexpr std::array<IntegratorInfo, 8> kIntegrators{{
    {"euler", ORRERY_INTEGRATOR_EXPLICIT_EULER, 1},
    {"symplectic-euler", ORRERY_INTEGRATOR_SYMPLECTIC_EULER, 1},
    {"verlet", ORRERY_INTEGRATOR_VELOCITY_VERLET, 2},
    {"midpoint", ORRERY_INTEGRATOR_MIDPOINT, 2},
    {"forest-ruth", ORRERY_INTEGRATOR_FOREST_RUTH, 4},
    {"extended-forest-ruth", ORRERY_INTEGRATOR_EXTENDED_FOREST_RUTH, 4},
    // Adaptive: each step of dt is one call, in as many substeps as it needs.
    {"gauss-radau", ORRERY_INTEGRATOR_GAUSS_RADAU, 15},
    // Kepler drifts about the most massive attractor, corrected: for one
    // dominant mass (order 2 in dt, corrected to O(eps dt^4) in the interactions).
    {"wisdom-holman", ORRERY_INTEGRATOR_WISDOM_HOLMAN, 2},
}};

}  // namespace

std::span<const IntegratorInfo> Integrators() {
    return kIntegrators;
}

const IntegratorInfo* FindIntegrator(std::string_view name) {
    for (const IntegratorInfo& info : kIntegrators) {
        if (info.name == name) return &info;
    }
    return nullptr;
}

}  // namespace orrery::sim
