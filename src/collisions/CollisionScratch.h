// Working storage of collision detection, owned by the layer so that its
// storage is kept from call to call.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery {

// A candidate pair of dense indices: the checking body and its partner.
struct CandidatePair {
    std::int32_t body;
    std::int32_t partner;
};

struct CollisionScratch {
    std::vector<double> travel;
};

}  // namespace orrery
