// Checks of the layer's invariants, shared by the tests of every subsystem.
#pragma once

#include "cpu/CPUComputationLayer.h"

#include <gtest/gtest.h>

namespace orrery::test {

// Every array has N entries, the map and the BodyId array are inverse to
// each other, and each list holds exactly the BodyIds whose flag is set.
::testing::AssertionResult HoldsInvariants(CPUComputationLayer& layer);

// A body record with every field set to distinct, recognisable values.
BodyData MakeBody(BodyId id, std::uint32_t flags = 0, double seed = 1.0);

}  // namespace orrery::test
