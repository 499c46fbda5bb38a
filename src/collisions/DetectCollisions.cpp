// Collision detection over one interval: buffer 3 holds the positions at its
// start (time 0), buffer 0 those at its end (time dt), and every body is taken
// to move in a straight line at constant velocity in between.
//
// A parallel broad phase finds, for every checking body, the collidable
// bodies that pass a conservative bound on swept spheres (collisions/
// BroadPhase.h); a parallel narrow phase solves for the contact interval of
// each candidate, and the records are written in candidate order.
#include "collisions/BroadPhase.h"
#include "collisions/ContactInterval.h"
#include "layer/CPUComputationLayer.h"
#include "util/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace orrery {
namespace {

// Candidates solved per parallel pass of the narrow phase, and per task of
// it. Solving in blocks bounds the work done past the host's capacity and
// the storage of the per-candidate results.
constexpr std::size_t kNarrowBlock = std::size_t{1} << 15;
constexpr std::size_t kNarrowPerTask = 256;

double Distance(const Vector3d& a, const Vector3d& b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    const double dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

std::int32_t CPUComputationLayer::DetectCollisions(double dt, CollisionRecord* records, std::uint32_t capacity) {
    candidates.clear();
    // With no room for a record there is nothing to report; the count result
    // is 32-bit signed, so more records than it can count are never written.
    const std::size_t limit = std::min<std::size_t>(capacity, std::numeric_limits<std::int32_t>::max());
    if (limit == 0) return 0;

    const std::size_t n = BodyCount();
    CollisionScratch& scratch = collisionScratch;
    const Vector3d* end = position[0].data();
    const Vector3d* start = position[3].data();

    scratch.travel.resize(n);
    double* travel = scratch.travel.data();
    ParallelForStreaming(static_cast<std::int64_t>(n), [=](std::int64_t i) {
        travel[i] = Distance(end[i], start[i]);
    });

    // Resolve the collidable list once. A BodyId without a dense index cannot
    // occur while the maps are consistent; such an entry is passed over.
    scratch.partnerIndex.resize(collidables.size());
    std::size_t partners = 0;
    for (const BodyId id : collidables) {
        const auto found = bodyIdToIndex.find(id);
        if (found == bodyIdToIndex.end()) continue;
        scratch.partnerIndex[partners++] = found->second;
    }

    // Phase 1, broad phase.
    const BroadPhaseInput input{position[0], radius, scratch.travel, flags,
                                std::span<const std::int32_t>(scratch.partnerIndex.data(), partners)};
    FindCandidates(input, scratch.broadPhase, CandidateOutput{mutex, candidates});
    if (candidates.empty()) return 0;

    // Every body's BodyId, looked up once. A missing entry is only noted
    // here: the lookup that fails is made when a record needs it, on this
    // thread, so that the records before it are written as they would be
    // without the parallel passes.
    scratch.bodyId.resize(n);
    scratch.hasBodyId.resize(n);
    BodyId* bodyId = scratch.bodyId.data();
    std::uint8_t* hasBodyId = scratch.hasBodyId.data();
    const auto* idMap = &indexToBodyId;
    ParallelForStreaming(static_cast<std::int64_t>(n), [=](std::int64_t i) {
        const auto found = idMap->find(static_cast<std::int32_t>(i));
        hasBodyId[i] = found != idMap->end();
        bodyId[i] = hasBodyId[i] ? found->second : kNoBody;
    });

    // Phase 2, narrow phase: the contact interval of every candidate of a
    // block in parallel, then the hits in candidate order until the capacity
    // is reached; the next block only if it is not.
    scratch.hit.resize(kNarrowBlock);
    scratch.enter.resize(kNarrowBlock);
    scratch.exit.resize(kNarrowBlock);
    std::uint8_t* hit = scratch.hit.data();
    double* enter = scratch.enter.data();
    double* exit = scratch.exit.data();
    const double* bodyRadius = radius.data();
    const CandidatePair* pairs = candidates.data();
    std::size_t written = 0;
    for (std::size_t blockStart = 0; blockStart < candidates.size(); blockStart += kNarrowBlock) {
        const std::size_t blockSize = std::min(kNarrowBlock, candidates.size() - blockStart);
        const CandidatePair* block = pairs + blockStart;
        const std::size_t tasks = (blockSize + kNarrowPerTask - 1) / kNarrowPerTask;
        ParallelForHeavy(static_cast<std::int64_t>(tasks), static_cast<std::int64_t>(blockSize),
                         [=](std::int64_t task) {
                             const std::size_t first = static_cast<std::size_t>(task) * kNarrowPerTask;
                             const std::size_t last = std::min(blockSize, first + kNarrowPerTask);
                             for (std::size_t k = first; k < last; ++k) {
                                 const auto i = static_cast<std::size_t>(block[k].body);
                                 const auto j = static_cast<std::size_t>(block[k].partner);
                                 const Vector3d d3{start[j].x - start[i].x, start[j].y - start[i].y,
                                                   start[j].z - start[i].z};
                                 const Vector3d d0{end[j].x - end[i].x, end[j].y - end[i].y, end[j].z - end[i].z};
                                 hit[k] = ContactInterval(d3, d0, bodyRadius[i] + bodyRadius[j], dt, enter[k],
                                                          exit[k]);
                             }
                         });
        for (std::size_t k = 0; k < blockSize; ++k) {
            if (!hit[k]) continue;
            const std::int32_t i = block[k].body;
            const std::int32_t j = block[k].partner;
            if (!hasBodyId[i]) static_cast<void>(indexToBodyId.at(i));  // throws the map's failure
            if (!hasBodyId[j]) static_cast<void>(indexToBodyId.at(j));
            records[written] = CollisionRecord{bodyId[i], bodyId[j], enter[k], exit[k]};
            if (++written == limit) return static_cast<std::int32_t>(written);
        }
    }
    return static_cast<std::int32_t>(written);
}

}  // namespace orrery
