// Collision detection over one interval, and the working storage it keeps
// from call to call: after the first calls of a steady scene detection
// allocates nothing.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "collisions/BroadPhase.h"
#include "layer/LayerState.h"

namespace orrery {

struct CollisionWorkspace {
    // The candidate pairs of the last call. The broad phase's threads append
    // to it under the mutex, the only lock in the library; it means nothing
    // between calls.
    std::mutex mutex;
    std::vector<CandidatePair> candidates;

    // The collidable list resolved to dense indices, in list order.
    std::vector<std::int32_t> partnerIndex;

    BroadPhaseWorkspace broadPhase;

    // Per candidate of the narrow phase's block in hand: whether the spheres
    // touch within the interval, and its record if they do.
    std::vector<std::uint8_t> outcome;
    std::vector<CollisionRecord> solved;
};

// Detects the pairs whose spheres touch between the start of the interval
// (buffer kIntervalStartBuffer) and its end dt later (kCurrentBuffer), and
// writes at most capacity records; returns how many it wrote.
std::int32_t DetectCollisions(LayerState& layer, CollisionWorkspace& scratch, double dt, CollisionRecord* records,
                              std::uint32_t capacity);

}  // namespace orrery
