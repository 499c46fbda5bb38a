// The integrators by their command-line names, with what the host must know
// to drive each one, as docs/stepping.md states it.
#pragma once

#include <orrery/orrery.h>

#include <span>
#include <string_view>

namespace orrery::sim {

struct IntegratorInfo {
    std::string_view name;
    IntegratorType type;
    int order;
    // The two columns of docs/stepping.md's table: whether the step reads the
    // acceleration standing in its source, and whether it leaves a current
    // one in its destination.
    bool readsSourceAcceleration;
    bool leavesCurrentAcceleration;
};

std::span<const IntegratorInfo> Integrators();

// The entry for name, or null when there is none.
const IntegratorInfo* FindIntegrator(std::string_view name);

}  // namespace orrery::sim
