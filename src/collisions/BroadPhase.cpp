// The all-pairs broad phase, and the choice between it and the grid.
#include "collisions/BroadPhase.h"

#include "collisions/CandidateList.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace orrery {
namespace {

// Checking bodies per all-pairs task, and partners per block: a block's
// six arrays (about 22 KB) stay in the first-level cache while every body of
// the task is tested against it.
constexpr std::size_t kBodiesPerTask = 16;
constexpr std::size_t kPartnerBlock = 512;

// Checking bodies times partners up to which the all-pairs search is faster
// than building the grid (BM_BroadPhaseSmall: about 30 bodies that all check
// and are collidable).
constexpr std::uint64_t kAllPairsMaxWork = 1024;

}  // namespace

void FindCandidatesAllPairs(const BroadPhaseInput& input, BroadPhaseWorkspace& workspace, CandidateOutput output) {
    output.candidates.clear();
    const std::size_t n = input.end.size();
    const std::size_t partners = input.partners.size();
    const Vector3d* end = input.end.data();
    const Vector3d* start = input.start.data();
    const double* bodyRadius = input.radius.data();
    const std::uint32_t* bodyFlags = input.flags.data();
    const std::int32_t* pIndex = input.partners.data();

    workspace.partnerRadius.resize(partners);
    workspace.partnerTravel.resize(partners);
    workspace.partnerX.resize(partners);
    workspace.partnerY.resize(partners);
    workspace.partnerZ.resize(partners);
    for (std::size_t p = 0; p < partners; ++p) {
        const auto j = static_cast<std::size_t>(pIndex[p]);
        workspace.partnerRadius[p] = bodyRadius[j];
        workspace.partnerTravel[p] = Travel(end[j], start[j]);
        workspace.partnerX[p] = end[j].x;
        workspace.partnerY[p] = end[j].y;
        workspace.partnerZ[p] = end[j].z;
    }
    const std::size_t blocks = (partners + kPartnerBlock - 1) / kPartnerBlock;
    workspace.blockLowest.resize(blocks);
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::int32_t* first = pIndex + block * kPartnerBlock;
        const std::size_t size = std::min(kPartnerBlock, partners - block * kPartnerBlock);
        workspace.blockLowest[block] = *std::min_element(first, first + size);
    }

    const std::int32_t* blockLowest = workspace.blockLowest.data();
    const double* pRadius = workspace.partnerRadius.data();
    const double* pTravel = workspace.partnerTravel.data();
    const double* pX = workspace.partnerX.data();
    const double* pY = workspace.partnerY.data();
    const double* pZ = workspace.partnerZ.data();

    // Each task takes a few checking bodies and streams the partners past
    // them in blocks that stay in the first-level cache, so that the partner
    // arrays are read once per task rather than once per body. A body's
    // candidates still come out in collidable-list order.
    const std::size_t tasks = (n + kBodiesPerTask - 1) / kBodiesPerTask;
    const auto work = static_cast<std::int64_t>(n) * static_cast<std::int64_t>(partners);
    const auto search = [=](std::size_t task, broadphase::Batch& batch) {
        const std::size_t first = task * kBodiesPerTask;
        const std::size_t last = std::min(n, first + kBodiesPerTask);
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
                // indices. Blocks of higher indices only (the common case
                // when the list follows the dense order) are passed over
                // whole.
                const bool lowerOnly = (bodyFlags[i] & flag::Collidable) != 0;
                if (lowerOnly && lowest > self) continue;
                const double sweep = Travel(end[i], start[i]) + bodyRadius[i];
                const double ex = end[i].x;
                const double ey = end[i].y;
                const double ez = end[i].z;

                // bound^2 > d^2 is tested as bound^2 - d^2 > 0, which decides
                // identically (both squares are non-negative, so the
                // difference is exact at zero, keeps its sign and cannot
                // overflow; infinities and NaNs fail alike), and which the
                // compilers vectorise as arithmetic.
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
                    batch.Add(self, j);
                }
            }
        }
    };
    broadphase::CollectCandidates(n, tasks, work, output, workspace.candidateStart, workspace.ordered, search);
}

void FindCandidates(const BroadPhaseInput& input, BroadPhaseWorkspace& workspace, CandidateOutput output) {
    std::uint64_t checking = 0;
    for (const std::uint32_t f : input.flags) checking += (f & flag::ChecksCollisions) != 0;
    if (checking * input.partners.size() <= kAllPairsMaxWork) {
        FindCandidatesAllPairs(input, workspace, output);
    } else {
        FindCandidatesGrid(input, workspace, output);
    }
}

}  // namespace orrery
