// The layer's invariants, without a test framework, so that the soak program
// checks the same ones as the tests (LayerInvariants.h wraps this for them):
// every array has N entries and room for the bodies the layer has grown
// for, the map and the BodyId array are inverse to each other, and each list
// holds exactly the BodyIds whose flag is set, once each. They hold for the
// state as it stands, with deletes still pending (which the queue holds
// within its capacity) or not, so checking them applies nothing.
#pragma once

#include "cpu/CPUComputationLayer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::test {

namespace detail {

// Checks a list in its stored form, holes included, without squeezing them
// out (so that the tests see the removals still pending): every entry that
// is not a hole names a flagged body whose slot points back at it, with that
// body's BodyId; every flagged body has such an entry, every other body none;
// the holes are no more than the entries.
inline std::string ListBroken(const LayerState& state, const FlagList& list, std::uint32_t bit, const char* name) {
    const std::size_t n = state.BodyCount();
    const std::string what = std::string(name) + " list ";
    if (list.SlotsSize() != n) return what + "has " + std::to_string(list.SlotsSize()) + " slots for " + std::to_string(n) + " bodies";
    std::size_t entries = 0;
    for (std::size_t k = 0; k < list.StoredCount(); ++k) {
        const std::int32_t owner = list.StoredOwner(k);
        if (owner == FlagList::kHole) continue;
        ++entries;
        const auto i = static_cast<std::size_t>(owner);
        if (owner < 0 || i >= n || !(state.properties.flags[i] & bit) || list.StoredId(k) != state.bodyIds[i]) {
            return what + "holds " + std::to_string(list.StoredId(k)) + ", not a flagged body of the layer";
        }
        if (list.SlotOf(i) != static_cast<std::int32_t>(k)) {
            return what + "does not hold body " + std::to_string(list.StoredId(k)) + " exactly once";
        }
    }
    std::size_t flagged = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const bool hasBit = (state.properties.flags[i] & bit) != 0;
        flagged += hasBit ? 1 : 0;
        if (hasBit != list.Lists(i)) return what + "and the flags of body " + std::to_string(state.bodyIds[i]) + " disagree";
    }
    if (entries != flagged || list.Count() != entries) {
        return what + "holds " + std::to_string(entries) + " entries (counts " + std::to_string(list.Count()) +
               ") for " + std::to_string(flagged) + " flagged bodies";
    }
    // A removal squeezes the list before its holes outnumber its entries, so
    // the store never holds more than twice the list.
    if (list.StoredCount() - entries > entries) {
        return what + "stores " + std::to_string(list.StoredCount()) + " entries for " + std::to_string(entries);
    }
    return {};
}

}  // namespace detail

// What is broken, or the empty string when every invariant holds.
inline std::string BrokenInvariant(CPUComputationLayer& layer) {
    LayerState& state = layer.state;
    if (state.pendingDeletes.size() > PendingDeletes::kCapacity) return "the queue of pending deletes overflowed";
    const std::size_t n = state.BodyCount();
    bool sizesAgree = state.bodyIds.size() == n;
    bool roomAgrees = state.bodyIds.capacity() >= state.bodyCapacity;
    state.ForEachBodyArray([&](auto& array) {
        sizesAgree = sizesAgree && array.size() == n;
        roomAgrees = roomAgrees && array.capacity() >= state.bodyCapacity;
    });
    if (!sizesAgree) return "an array does not have " + std::to_string(n) + " entries";
    if (!roomAgrees || state.bodyCapacity < n) return "an array has less room than the layer counts on";
    if (state.computedSettled > n) return "the computed arrays count more settled bodies than there are";
    if (state.bodyIdToIndex.size() != n) {
        return "the map holds " + std::to_string(state.bodyIdToIndex.size()) + " entries for " + std::to_string(n) +
               " bodies";
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto forth = state.bodyIdToIndex.find(state.bodyIds[i]);
        if (forth == state.bodyIdToIndex.end() || forth->index != static_cast<std::int32_t>(i)) {
            return "the map and the BodyIds are not inverse at index " + std::to_string(i);
        }
    }
    if (std::string broken = detail::ListBroken(state, state.attractorList, flag::Attractor, "attractor");
        !broken.empty()) {
        return broken;
    }
    return detail::ListBroken(state, state.collidableList, flag::Collidable, "collidable");
}

}  // namespace orrery::test
