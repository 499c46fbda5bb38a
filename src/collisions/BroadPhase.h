// The collision broad phase: for every checking body, the collidable bodies
// whose swept spheres may touch it over the interval.
//
// A pair (i, j) is a candidate when
//   - i has ChecksCollisions and j is in the collidable list, j != i;
//   - i is not itself Collidable, or j < i (a pair of two bodies that both
//     check and can be hit is found once, from its higher-index member);
//   - bound * bound > d * d, where bound = radius[j] + sweep + travel[j]
//     with sweep = travel[i] + radius[i], and d is the distance of the end
//     positions (all in double, evaluated in exactly this order).
// The candidates come out ordered by checking body and, for one body, in
// collidable-list order. Both searches below give exactly that list; they
// differ only in cost.
#pragma once

#include "layer/Types.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace orrery {

// A candidate pair of dense indices: the checking body and its partner.
struct CandidatePair {
    std::int32_t body;
    std::int32_t partner;
};

// What the broad phase reads. Per body (dense index): end and start
// positions, radius and flags; and the collidable list resolved to dense
// indices, in list order.
struct BroadPhaseInput {
    std::span<const Vector3d> end;
    std::span<const Vector3d> start;
    std::span<const double> radius;
    std::span<const std::uint32_t> flags;
    std::span<const std::int32_t> partners;
};

// The distance a body travels over the interval, |end - start|. The searches
// take it where they need it (a square root per body, in the loop that reads
// the body anyway) rather than in a pass of its own.
inline double Travel(const Vector3d& end, const Vector3d& start) {
    const double dx = end.x - start.x;
    const double dy = end.y - start.y;
    const double dz = end.z - start.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Where the broad phase writes: the candidate list, appended to by the
// threads under the mutex. It is emptied first and keeps its storage.
struct CandidateOutput {
    std::mutex& mutex;
    std::vector<CandidatePair>& candidates;
};

// One level of the grid: the collidable bodies whose reach lies between two
// consecutive powers of two, in the cells of a uniform grid over their end
// positions.
struct GridLevel {
    double lowX, lowY, lowZ;     // the least end position of its bodies per axis (the grid's origin)
    double highX, highY, highZ;  // the greatest
    double inverseCell;          // cells per unit length; 0 for a level of one cell
    double largestReach;         // the largest reach among its bodies
    std::int32_t cellsX, cellsY, cellsZ;
    std::size_t firstCell;   // where its cells begin in cellStart
    std::size_t firstEntry;  // where its bodies begin in the entry arrays
    std::size_t entryCount;
};

inline constexpr std::size_t kGridLevels = 48;

// Storage of the broad phase, kept from call to call: once a scene's sizes
// have been seen, a call allocates nothing.
struct BroadPhaseWorkspace {
    // The partners in list order as contiguous arrays: radius, travel and end
    // position (the all-pairs search streams through them for every checking
    // body; the grid keeps the travel), and per block of partners the lowest
    // dense index in it.
    std::vector<double> partnerRadius;
    std::vector<double> partnerTravel;
    std::vector<double> partnerX;
    std::vector<double> partnerY;
    std::vector<double> partnerZ;
    std::vector<std::int32_t> blockLowest;

    // Grid: per partner its reach exponent and its cell; per exponent the
    // box, count and largest reach of its partners.
    std::vector<std::int32_t> partnerExponent;
    std::vector<std::uint32_t> partnerCell;
    std::vector<GridLevel> exponentBoxes;
    std::array<GridLevel, kGridLevels> levels{};
    std::array<std::uint32_t, kGridLevels> usedLevels{};  // indices of the levels that hold bodies
    std::size_t usedLevelCount = 0;
    // Per cell of every level, where its bodies begin in the entry arrays
    // (one more entry per level marks the end).
    std::vector<std::uint32_t> cellStart;
    // The grid's bodies ordered by level, then cell, then list position:
    // list position, dense index, end position, radius and travel.
    std::vector<std::int32_t> entryPosition;
    std::vector<std::int32_t> entryIndex;
    std::vector<double> entryX;
    std::vector<double> entryY;
    std::vector<double> entryZ;
    std::vector<double> entryRadius;
    std::vector<double> entryTravel;
    // Per body: whether it is in the grid. The checking bodies in the order
    // of their queries: those in the grid by entry, then the others by index.
    std::vector<std::uint8_t> inGrid;
    std::vector<std::uint32_t> gridQueries;
    std::vector<std::uint32_t> otherQueries;
    // Partners of unbounded reach (an infinite radius or travel): every
    // checking body tests them.
    std::vector<std::int32_t> everywhere;

    // Per body: whether its candidates were too many to sort during its
    // query; and those bodies.
    std::vector<std::uint8_t> spilled;
    std::vector<std::int32_t> spilledBodies;

    // Per body: how many candidates it has, then where they start in the
    // ordered list.
    std::vector<std::size_t> candidateStart;
    // The candidates ordered by checking body; exchanged with the output
    // list, so both keep their storage.
    std::vector<CandidatePair> ordered;
};

// Tests every checking body against every partner.
void FindCandidatesAllPairs(const BroadPhaseInput& input, BroadPhaseWorkspace& workspace, CandidateOutput output);

// Proposes pairs from a grid over the partners' end positions and tests only
// those; gives exactly the list of FindCandidatesAllPairs.
void FindCandidatesGrid(const BroadPhaseInput& input, BroadPhaseWorkspace& workspace, CandidateOutput output);

// The faster of the two for the input's size.
void FindCandidates(const BroadPhaseInput& input, BroadPhaseWorkspace& workspace, CandidateOutput output);

}  // namespace orrery
