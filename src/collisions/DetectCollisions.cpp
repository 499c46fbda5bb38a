// Collision detection over one interval: the interval-start buffer holds the
// positions at its start (time 0), the current buffer those at its end (time
// dt), and every body is taken to move in a straight line at constant
// velocity in between.
//
// A parallel broad phase finds, for every checking body, the collidable
// bodies that pass a conservative bound on swept spheres (collisions/
// BroadPhase.h); a parallel narrow phase solves for the contact interval of
// each candidate, and the records are written in candidate order.
#include "collisions/BroadPhase.h"
#include "collisions/Collisions.h"
#include "collisions/ContactInterval.h"
#include "distributed/Distributed.h"
#include "util/Parallel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace orrery {
namespace {

// Candidates solved in the first parallel pass of the narrow phase at the
// least, and per task of it.
constexpr std::size_t kNarrowBlock = std::size_t{1} << 16;
constexpr std::size_t kNarrowPerTask = 256;

// What the narrow phase found for one candidate.
constexpr std::uint8_t kMiss = 0;
constexpr std::uint8_t kHit = 1;
constexpr std::uint8_t kHitWithoutBodyId = 2;

}  // namespace

std::int32_t DetectCollisions(LayerState& layer, CollisionWorkspace& scratch, double dt, CollisionRecord* records,
                              std::uint32_t capacity) {
    layer.SettleComputedArrays();
    std::vector<CandidatePair>& candidates = scratch.candidates;
    candidates.clear();
    // With no room for a record there is nothing to report; the count result
    // is 32-bit signed, so more records than it can count are never written.
    const std::size_t limit = std::min<std::size_t>(capacity, std::numeric_limits<std::int32_t>::max());
    // Under MPI the ranks agree on the call first, one without room too.
    AgreeToStart(Agreement::DetectCollisions, static_cast<std::int64_t>(layer.BodyCount()),
                 ArgumentDigest().Add(dt).Add(static_cast<std::int64_t>(limit)));
    if (limit == 0) return 0;

    const BodyArray<Vector3d>& endPosition = layer.buffers[kCurrentBuffer].position;
    const BodyArray<Vector3d>& startPosition = layer.buffers[kIntervalStartBuffer].position;
    const Vector3d* end = endPosition.data();
    const Vector3d* start = startPosition.data();
    const BodyArray<double>& radius = layer.properties.radius;

    // The collidable list's dense indices, in list order, as the list keeps
    // them (its holes passed over).
    const FlagList& collidables = layer.collidableList;
    scratch.partnerIndex.resize(collidables.Count());
    collidables.PackIndices(scratch.partnerIndex.data());
    const std::size_t partners = scratch.partnerIndex.size();

    // Phase 1, broad phase (under MPI: for this rank's checking bodies, then
    // every rank's candidates gathered in body order).
    const BroadPhaseInput input{endPosition, startPosition, radius, RankCheckingFlags(layer.properties.flags),
                                std::span<const std::int32_t>(scratch.partnerIndex.data(), partners)};
    FindCandidates(input, scratch.broadPhase, CandidateOutput{scratch.mutex, candidates});
    ShareCandidates(candidates, static_cast<std::int64_t>(layer.BodyCount()));
    if (candidates.empty()) return 0;

    // Phase 2, narrow phase: every candidate of a block solved in parallel
    // into a record of its own, then the hits copied out in candidate order
    // until the capacity is reached. The first block is large enough for the
    // records the host has room for, and each further one twice the last, so
    // that a call makes few parallel passes and little work past the cut.
    // A dense index without a BodyId (past the end of the BodyId array, which
    // the layer's invariants rule out) is only noted in the parallel pass; the
    // lookup that fails is made again here, on this thread, when the record
    // is due, so that the records before it are written as they would be on
    // one thread.
    const double* bodyRadius = radius.data();
    const CandidatePair* pairs = candidates.data();
    const BodyId* bodyIds = layer.bodyIds.data();
    const std::size_t identified = layer.bodyIds.size();
    std::size_t written = 0;
    std::size_t nextBlock = kNarrowBlock;
    for (std::size_t blockStart = 0; blockStart < candidates.size();) {
        const std::size_t blockSize =
            std::min(std::max(nextBlock, limit - written), candidates.size() - blockStart);
        nextBlock = 2 * blockSize;
        scratch.outcome.resize(blockSize);
        scratch.solved.resize(blockSize);
        std::uint8_t* outcome = scratch.outcome.data();
        CollisionRecord* solved = scratch.solved.data();
        const CandidatePair* block = pairs + blockStart;
        const std::size_t tasks = (blockSize + kNarrowPerTask - 1) / kNarrowPerTask;
        ParallelForHeavy(HeavyLoop::NarrowPhase, static_cast<std::int64_t>(tasks), static_cast<std::int64_t>(blockSize),
                         [=](std::int64_t task) {
                             const std::size_t first = static_cast<std::size_t>(task) * kNarrowPerTask;
                             const std::size_t last = std::min(blockSize, first + kNarrowPerTask);
                             for (std::size_t k = first; k < last; ++k) {
                                 const auto i = static_cast<std::size_t>(block[k].body);
                                 const auto j = static_cast<std::size_t>(block[k].partner);
                                 const Vector3d d3{start[j].x - start[i].x, start[j].y - start[i].y,
                                                   start[j].z - start[i].z};
                                 const Vector3d d0{end[j].x - end[i].x, end[j].y - end[i].y, end[j].z - end[i].z};
                                 double enter = 0.0;
                                 double exit = 0.0;
                                 if (!ContactInterval(d3, d0, bodyRadius[i] + bodyRadius[j], dt, enter, exit)) {
                                     outcome[k] = kMiss;
                                     continue;
                                 }
                                 const auto a = static_cast<std::size_t>(block[k].body);
                                 const auto b = static_cast<std::size_t>(block[k].partner);
                                 if (a >= identified || b >= identified) {
                                     outcome[k] = kHitWithoutBodyId;
                                     continue;
                                 }
                                 outcome[k] = kHit;
                                 solved[k] = CollisionRecord{bodyIds[a], bodyIds[b], enter, exit};
                             }
                         });
        for (std::size_t k = 0; k < blockSize; ++k) {
            if (outcome[k] == kMiss) continue;
            if (outcome[k] == kHitWithoutBodyId) {
                // Throws the array's failure for the first of the two that is missing.
                static_cast<void>(layer.bodyIds.at(static_cast<std::size_t>(block[k].body)));
                static_cast<void>(layer.bodyIds.at(static_cast<std::size_t>(block[k].partner)));
            }
            records[written] = solved[k];
            if (++written == limit) return static_cast<std::int32_t>(written);
        }
        blockStart += blockSize;
    }
    return static_cast<std::int32_t>(written);
}

}  // namespace orrery
