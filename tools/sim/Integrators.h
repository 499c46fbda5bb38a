// The integrators by their command-line names: the program's one table of
// them (the driver knows how to step each).
#pragma once

#include <orrery/orrery.h>

#include <span>
#include <string_view>

namespace orrery::sim {

struct IntegratorInfo {
    std::string_view name;
    IntegratorType type;
    int order;
};

std::span<const IntegratorInfo> Integrators();

// The entry for name, or null when there is none.
const IntegratorInfo* FindIntegrator(std::string_view name);

}  // namespace orrery::sim
