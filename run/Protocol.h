// The stepping protocol of docs/stepping.md, per integrator: the one copy of
// its table in the project. Hosts never need it; they call the driver.
#pragma once

#include <orrery/orrery.h>

namespace orrery::run {

struct Protocol {
    IntegratorType type;
    // Whether the step reads the acceleration standing in its source, and
    // whether it leaves a current one in its destination.
    bool readsSourceAcceleration;
    bool leavesCurrentAcceleration;
};

// The entry for type, or null when the library has no such integrator.
const Protocol* FindProtocol(IntegratorType type);

}  // namespace orrery::run
