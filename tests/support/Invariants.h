// The layer's invariants, without a test framework, so that the soak program
// checks the same ones as the tests (LayerInvariants.h wraps this for them):
// every array has N entries, the maps are inverse to each other with N
// entries each, and each list holds exactly the BodyIds whose flag is set,
// once each.
#pragma once

#include "cpu/CPUComputationLayer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::test {

namespace detail {

inline std::string ListBroken(const LayerState& state, const std::vector<BodyId>& list, std::uint32_t bit,
                              const char* name) {
    const std::size_t n = state.BodyCount();
    std::vector<unsigned char> listed(n, 0);
    for (const BodyId id : list) {
        const auto found = state.bodyIdToIndex.find(id);
        const auto i = found == state.bodyIdToIndex.end() ? n : static_cast<std::size_t>(found->second);
        if (i >= n || !(state.properties.flags[i] & bit)) {
            return std::string(name) + " list holds " + std::to_string(id) + ", not a flagged body of the layer";
        }
        if (listed[i]++ != 0) return std::string(name) + " list does not hold body " + std::to_string(id) + " exactly once";
    }
    std::size_t flagged = 0;
    for (std::size_t i = 0; i < n; ++i) flagged += (state.properties.flags[i] & bit) != 0 ? 1 : 0;
    if (list.size() != flagged) {
        return std::string(name) + " list holds " + std::to_string(list.size()) + " entries for " +
               std::to_string(flagged) + " flagged bodies";
    }
    return {};
}

}  // namespace detail

// What is broken, or the empty string when every invariant holds.
inline std::string BrokenInvariant(CPUComputationLayer& layer) {
    LayerState& state = layer.state;
    const std::size_t n = state.BodyCount();
    bool sizesAgree = true;
    state.ForEachBodyArray([&](auto& array) { sizesAgree = sizesAgree && array.size() == n; });
    if (!sizesAgree) return "an array does not have " + std::to_string(n) + " entries";
    if (state.bodyIdToIndex.size() != n || state.indexToBodyId.size() != n) {
        return "maps hold " + std::to_string(state.bodyIdToIndex.size()) + " and " +
               std::to_string(state.indexToBodyId.size()) + " entries for " + std::to_string(n) + " bodies";
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::int32_t>(i);
        const auto back = state.indexToBodyId.find(index);
        if (back == state.indexToBodyId.end()) return "no BodyId for index " + std::to_string(i);
        const auto forth = state.bodyIdToIndex.find(back->second);
        if (forth == state.bodyIdToIndex.end() || forth->second != index) {
            return "maps are not inverse at index " + std::to_string(i);
        }
    }
    if (std::string broken = detail::ListBroken(state, state.attractors, flag::Attractor, "attractor");
        !broken.empty()) {
        return broken;
    }
    return detail::ListBroken(state, state.collidables, flag::Collidable, "collidable");
}

}  // namespace orrery::test
