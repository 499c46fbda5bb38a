// Collision detection over one interval: the interval-start buffer holds the
// positions at its start (time 0), the current buffer those at its end (time
// dt), and every body is taken to move in a straight line at constant
// velocity in between.
//
// A parallel broad phase tests every checking body against every collidable
// one with a conservative bound on swept spheres; a sequential narrow phase
// solves for the contact interval of each candidate and writes the records.
#include "collisions/Collisions.h"
#include "util/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>

namespace orrery {
namespace {

// Checking bodies per broad-phase task, and partners per block: a block's
// six arrays (about 22 KB) stay in the first-level cache while every body of
// the task is tested against it.
constexpr std::size_t kBodiesPerTask = 16;
constexpr std::size_t kPartnerBlock = 512;

// Candidates a broad-phase task collects on its stack before it appends them
// to the shared list: one lock per batch instead of one per pair.
constexpr std::size_t kCandidateBatch = 256;

double Distance(const Vector3d& a, const Vector3d& b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    const double dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The contact interval of one candidate pair, measured from the start of the
// interval; false when the spheres do not touch within it.
bool ContactInterval(const Vector3d& d3, const Vector3d& d0, double contactDistance, double dt, double& enter,
                     double& exit) {
    const double c3 = d3.x * d3.x + d3.y * d3.y + d3.z * d3.z;
    const double c0 = d0.x * d0.x + d0.y * d0.y + d0.z * d0.z;

    if (dt == 0.0) {
        // An interval of no length has no relative velocity: it is the instant
        // of the end positions, and the spheres touch when they overlap there.
        enter = 0.0;
        exit = 0.0;
        return c0 == 0.0 || c0 < contactDistance * contactDistance;
    }

    // Coincident centres have no direction to solve along; the bodies are in
    // contact whatever their radii.
    if (c3 == 0.0 || c0 == 0.0) {
        enter = 0.0;
        exit = 0.0;
        return true;
    }

    // |d3 + w t| = R with the relative velocity w: a t^2 + b t + (c3 - R^2) = 0.
    const double inverseDt = 1.0 / dt;
    const double wx = (d0.x - d3.x) * inverseDt;
    const double wy = (d0.y - d3.y) * inverseDt;
    const double wz = (d0.z - d3.z) * inverseDt;
    const double b = (2.0 * d3.x) * wx + (2.0 * d3.y) * wy + (2.0 * d3.z) * wz;
    const double a = wx * wx + wy * wy + wz * wz;
    const double disc = b * b - 4.0 * a * (c3 - contactDistance * contactDistance);
    if (disc < 0.0 || a == 0.0) return false;  // never at distance R, or no relative motion

    const double r = std::sqrt(disc);
    const double t1 = (r - b) / (2.0 * a);
    const double t2 = -(b + r) / (2.0 * a);
    enter = std::min(t2, t1);
    exit = std::max(t2, t1);
    return !(exit <= 0.0 || enter > dt);
}

}  // namespace

std::int32_t DetectCollisions(const LayerState& layer, CollisionWorkspace& scratch, double dt, CollisionRecord* records,
                              std::uint32_t capacity) {
    std::vector<CandidatePair>& candidates = scratch.candidates;
    candidates.clear();
    // With no room for a record there is nothing to report; the count result
    // is 32-bit signed, so more records than it can count are never written.
    const std::size_t limit = std::min<std::size_t>(capacity, std::numeric_limits<std::int32_t>::max());
    if (limit == 0) return 0;

    const std::size_t n = layer.BodyCount();
    const Vector3d* end = layer.buffers[kCurrentBuffer].position.data();
    const Vector3d* start = layer.buffers[kIntervalStartBuffer].position.data();
    const std::vector<double>& radius = layer.properties.radius;
    const auto& bodyIdToIndex = layer.bodyIdToIndex;
    const auto& indexToBodyId = layer.indexToBodyId;

    scratch.travel.resize(n);
    double* travel = scratch.travel.data();
    ParallelForStreaming(static_cast<std::int64_t>(n), [=](std::int64_t i) {
        travel[i] = Distance(end[i], start[i]);
    });

    // Resolve the collidable list once. A BodyId without a dense index cannot
    // occur while the maps are consistent; such an entry is passed over.
    const std::size_t listed = layer.collidables.size();
    scratch.partnerIndex.resize(listed);
    scratch.partnerRadius.resize(listed);
    scratch.partnerTravel.resize(listed);
    scratch.partnerX.resize(listed);
    scratch.partnerY.resize(listed);
    scratch.partnerZ.resize(listed);
    std::size_t partners = 0;
    for (const BodyId id : layer.collidables) {
        const auto found = bodyIdToIndex.find(id);
        if (found == bodyIdToIndex.end()) continue;
        const auto j = static_cast<std::size_t>(found->second);
        scratch.partnerIndex[partners] = found->second;
        scratch.partnerRadius[partners] = radius[j];
        scratch.partnerTravel[partners] = travel[j];
        scratch.partnerX[partners] = end[j].x;
        scratch.partnerY[partners] = end[j].y;
        scratch.partnerZ[partners] = end[j].z;
        ++partners;
    }
    const std::size_t blocks = (partners + kPartnerBlock - 1) / kPartnerBlock;
    scratch.blockLowest.resize(blocks);
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::int32_t* first = scratch.partnerIndex.data() + block * kPartnerBlock;
        const std::size_t size = std::min(kPartnerBlock, partners - block * kPartnerBlock);
        scratch.blockLowest[block] = *std::min_element(first, first + size);
    }

    // Phase 1, broad phase: every checking body against every collidable one.
    scratch.candidateStart.resize(n);
    std::size_t* perBody = scratch.candidateStart.data();
    const std::int32_t* pIndex = scratch.partnerIndex.data();
    const std::int32_t* blockLowest = scratch.blockLowest.data();
    const double* pRadius = scratch.partnerRadius.data();
    const double* pTravel = scratch.partnerTravel.data();
    const double* pX = scratch.partnerX.data();
    const double* pY = scratch.partnerY.data();
    const double* pZ = scratch.partnerZ.data();
    const double* bodyRadius = radius.data();
    const std::uint32_t* bodyFlags = layer.properties.flags.data();

    // The threads append to the shared list only within the storage it
    // already has, so that nothing is allocated inside the parallel loop. A
    // batch that does not fit is dropped and the overflow noted; the per-body
    // counts are complete either way, so the list is then grown once, on this
    // thread, to the exact total and the broad phase run again. In the steady
    // state (the list keeps its storage from call to call) it runs once.
    bool overflow = false;
    auto append = [&](const CandidatePair* first, std::size_t count) {
        const std::lock_guard<std::mutex> lock(scratch.mutex);
        if (candidates.capacity() - candidates.size() < count) {
            overflow = true;
            return;
        }
        candidates.insert(candidates.end(), first, first + count);
    };

    // Each task takes a few checking bodies and streams the partners past
    // them in blocks that stay in the first-level cache, so that the partner
    // arrays are read once per task rather than once per body. A body's
    // candidates still come out in collidable-list order.
    const std::size_t tasks = (n + kBodiesPerTask - 1) / kBodiesPerTask;
    const auto work = static_cast<std::int64_t>(n) * static_cast<std::int64_t>(partners);
    const auto broadPhase = [=](std::int64_t taskIndex) {
        const auto task = static_cast<std::size_t>(taskIndex);
        const std::size_t first = task * kBodiesPerTask;
        const std::size_t last = std::min(n, first + kBodiesPerTask);
        for (std::size_t i = first; i < last; ++i) perBody[i] = 0;

        CandidatePair batch[kCandidateBatch];
        std::size_t filled = 0;
        for (std::size_t blockStart = 0; blockStart < partners; blockStart += kPartnerBlock) {
            const std::size_t blockSize = std::min(kPartnerBlock, partners - blockStart);
            const std::int32_t* blockIndex = pIndex + blockStart;
            const double* blockRadius = pRadius + blockStart;
            const double* blockTravel = pTravel + blockStart;
            const double* blockX = pX + blockStart;
            const double* blockY = pY + blockStart;
            const double* blockZ = pZ + blockStart;
            const std::int32_t lowest = blockLowest[blockStart / kPartnerBlock];
            for (std::size_t i = first; i < last; ++i) {
                if (!(bodyFlags[i] & flag::ChecksCollisions)) continue;
                const auto self = static_cast<std::int32_t>(i);
                // A body that checks and can be hit pairs only with lower
                // indices, so that a pair of two such bodies is found once,
                // from its higher-index member. Blocks of higher indices only
                // (the common case when the list follows the dense order) are
                // passed over whole.
                const bool lowerOnly = (bodyFlags[i] & flag::Collidable) != 0;
                if (lowerOnly && lowest > self) continue;
                const double sweep = travel[i] + bodyRadius[i];
                const double ex = end[i].x;
                const double ey = end[i].y;
                const double ez = end[i].z;

                // A contact within the interval is possible only when the end
                // positions are nearer than both radii plus both travelled
                // distances: bound^2 > d^2. That test is made as
                // bound^2 - d^2 > 0, which decides identically (both squares
                // are non-negative, so the difference is exact at zero, keeps
                // its sign and cannot overflow; infinities and NaNs fail
                // alike), and which the compilers vectorise as arithmetic.
                double margin[kPartnerBlock];
                for (std::size_t k = 0; k < blockSize; ++k) {
                    const double bound = blockRadius[k] + sweep + blockTravel[k];
                    const double dx = ex - blockX[k];
                    const double dy = ey - blockY[k];
                    const double dz = ez - blockZ[k];
                    margin[k] = bound * bound - (dx * dx + dy * dy + dz * dz);
                }
                for (std::size_t k = 0; k < blockSize; ++k) {
                    if (!(margin[k] > 0.0)) continue;
                    const std::int32_t j = blockIndex[k];
                    if (j == self || (lowerOnly && j > self)) continue;
                    batch[filled++] = CandidatePair{self, j};
                    ++perBody[i];
                    if (filled == kCandidateBatch) {
                        append(batch, filled);
                        filled = 0;
                    }
                }
            }
        }
        if (filled != 0) append(batch, filled);
    };
    ParallelForHeavy(HeavyLoop::BroadPhase, static_cast<std::int64_t>(tasks), work, broadPhase);
    if (overflow) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < n; ++i) total += perBody[i];
        candidates.clear();
        candidates.reserve(total);
        overflow = false;
        ParallelForHeavy(HeavyLoop::BroadPhase, static_cast<std::int64_t>(tasks), work, broadPhase);
    }

    // Order the candidates by checking body. The threads append in the order
    // they happen to run, but one body's candidates come from one task, in
    // collidable-list order; a stable counting sort on the checking body
    // therefore yields the order of a run on one thread, whatever the number
    // of threads.
    std::size_t offset = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t count = perBody[i];
        perBody[i] = offset;
        offset += count;
    }
    scratch.ordered.resize(candidates.size());
    for (const CandidatePair& pair : candidates) {
        scratch.ordered[perBody[static_cast<std::size_t>(pair.body)]++] = pair;
    }
    candidates.swap(scratch.ordered);

    // Phase 2, narrow phase, on the calling thread in candidate order.
    std::size_t written = 0;
    for (const CandidatePair& pair : candidates) {
        const auto i = static_cast<std::size_t>(pair.body);
        const auto j = static_cast<std::size_t>(pair.partner);
        const Vector3d d3{start[j].x - start[i].x, start[j].y - start[i].y, start[j].z - start[i].z};
        const Vector3d d0{end[j].x - end[i].x, end[j].y - end[i].y, end[j].z - end[i].z};
        double enter = 0.0;
        double exit = 0.0;
        if (!ContactInterval(d3, d0, radius[i] + radius[j], dt, enter, exit)) continue;

        records[written] = CollisionRecord{indexToBodyId.at(pair.body), indexToBodyId.at(pair.partner), enter, exit};
        if (++written == limit) break;
    }
    return static_cast<std::int32_t>(written);
}

}  // namespace orrery
