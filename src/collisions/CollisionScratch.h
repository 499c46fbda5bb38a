// Working storage of collision detection, owned by the layer so that its
// storage is kept from call to call: after the first calls of a steady scene
// detection allocates nothing.
#pragma once

#include "collisions/BroadPhase.h"

#include <cstdint>
#include <vector>

namespace orrery {

struct CollisionScratch {
    // The collidable list resolved to dense indices, in list order.
    std::vector<std::int32_t> partnerIndex;

    BroadPhaseWorkspace broadPhase;

    // Per candidate of the narrow phase's block in hand: whether the spheres
    // touch within the interval, and its record if they do.
    std::vector<std::uint8_t> outcome;
    std::vector<CollisionRecord> solved;
};

}  // namespace orrery
