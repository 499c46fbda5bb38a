// Checks of the layer's invariants, shared by the tests of every subsystem.
#pragma once

#include "cpu/CPUComputationLayer.h"

#include <gtest/gtest.h>

#include <vector>

namespace orrery::test {

// Every array has N entries, the map and the BodyId array are inverse to
// each other, and each list holds exactly the BodyIds whose flag is set.
::testing::AssertionResult HoldsInvariants(CPUComputationLayer& layer);

// A body record with every field set to distinct, recognisable values.
BodyData MakeBody(BodyId id, std::uint32_t flags = 0, double seed = 1.0);

// Every field of the body named id, as the layer reads it back.
BodyData ReadBody(CPUComputationLayer& layer, BodyId id);

// Every byte of every per-body array, buffers included: two layers (or one
// layer at two times) hold the same values when these are equal. The
// computed arrays are settled first, as any operation that read them would.
inline std::vector<std::vector<unsigned char>> LayerBytes(CPUComputationLayer& layer) {
    layer.state.SettleComputedArrays();
    std::vector<std::vector<unsigned char>> arrays;
    layer.state.ForEachBodyArray([&](auto& array) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(array.data());
        arrays.emplace_back(bytes, bytes + array.size() * sizeof(array[0]));
    });
    return arrays;
}

}  // namespace orrery::test
