// Collision detection over one interval, and the working storage it keeps
// from call to call: after the first calls of a steady scene detection
// allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "layer/LayerState.h"

namespace orrery {

// A candidate pair of dense indices: the checking body and its partner.
struct CandidatePair {
    std::int32_t body;
    std::int32_t partner;
};

struct CollisionWorkspace {
    // The candidate pairs of the last call. The broad phase's threads append
    // to it under the mutex, the only lock in the library; it means nothing
    // between calls.
    std::mutex mutex;
    std::vector<CandidatePair> candidates;

    // Per body: the distance between its positions at the end and at the
    // start of the interval, the distance it travels over it. Each body's square root is taken once per call, not once
    // for every pair it is part of.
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

    // The candidates ordered by checking body; exchanged with the candidate
    // list, so both keep their storage.
    std::vector<CandidatePair> ordered;
};

// Detects the pairs whose spheres touch between the start of the interval
// (buffer kIntervalStartBuffer) and its end dt later (kCurrentBuffer), and
// writes at most capacity records; returns how many it wrote.
std::int32_t DetectCollisions(const LayerState& layer, CollisionWorkspace& scratch, double dt, CollisionRecord* records,
                              std::uint32_t capacity);

}  // namespace orrery
