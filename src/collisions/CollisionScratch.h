// Working storage of collision detection, owned by the layer so that its
// storage is kept from call to call: after the first calls of a steady scene
// detection allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery {

// A candidate pair of dense indices: the checking body and its partner.
struct CandidatePair {
    std::int32_t body;
    std::int32_t partner;
};

struct CollisionScratch {
    // Per body: |position[0] - position[3]|, the distance it travels over the
    // interval. Each body's square root is taken once per call, not once for
    // every pair it is part of.
    std::vector<double> travel;

    // The collidable list resolved once per call, in list order, into
    // contiguous arrays that the broad phase streams through for every
    // checking body: dense index, radius, travel and end position.
    std::vector<std::int32_t> partnerIndex;
    std::vector<double> partnerRadius;
    std::vector<double> partnerTravel;
    std::vector<double> partnerX;
    std::vector<double> partnerY;
    std::vector<double> partnerZ;
    // Per block of partners: the lowest dense index in it.
    std::vector<std::int32_t> blockLowest;

    // Per body: how many candidates the broad phase found for it, then (after
    // the prefix sum) where its candidates start in the ordered list.
    std::vector<std::size_t> candidateStart;

    // The candidates ordered by checking body; exchanged with the layer's
    // candidate list, so both keep their storage.
    std::vector<CandidatePair> ordered;
};

}  // namespace orrery
