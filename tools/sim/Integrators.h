// The integrators by their command-line names, with what the host must know
// to drive each one: which need the source buffer's acceleration to be
// current, and which leave a current acceleration in their destination.
#pragma once

#include <orrery/orrery.h>

#include <span>
#include <string_view>

namespace orrery::sim {

struct IntegratorInfo {
    std::string_view name;
    IntegratorType type;
    int order;
    // Explicit Euler, velocity Verlet and midpoint read the acceleration that
    // stands in the source buffer.
    bool readsSourceAcceleration;
    // Velocity Verlet ends with the acceleration at its new positions in the
    // destination; explicit Euler and midpoint leave the destination's
    // acceleration as it was, so after a swap buffer 0's is stale.
    bool leavesCurrentAcceleration;
};

std::span<const IntegratorInfo> Integrators();

// The entry for name, or null when there is none.
const IntegratorInfo* FindIntegrator(std::string_view name);

}  // namespace orrery::sim
