// The collision broad phase across the ranks: each rank searches the
// partners of the checking bodies in its own range, and the candidate lists
// are gathered in rank order. Each rank's list is ordered by checking body
// and the ranges follow each other, so the gathered list is the single
// process's. The narrow phase then runs on every rank over the whole list,
// and every rank writes the same records.
#include "collisions/BroadPhase.h"
#include "distributed/Communicator.h"

#include <mpi.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace orrery::distributed {

namespace {

struct CandidateBuffers {
    std::vector<std::uint32_t> flags;  // the layer's flags, ChecksCollisions kept in this rank's range only
    std::vector<int> perRank;          // candidates found by each rank
    Layout layout;
};

CandidateBuffers& Buffers() {
    static CandidateBuffers buffers;
    return buffers;
}

}  // namespace

}  // namespace orrery::distributed

namespace orrery {

std::span<const std::uint32_t> RankCheckingFlags(std::span<const std::uint32_t> flags) {
    using namespace distributed;
    const Ranks ranks = CurrentRanks();
    if (ranks.size == 1) return flags;

    std::vector<std::uint32_t>& copy = Buffers().flags;
    copy.assign(flags.begin(), flags.end());
    const auto n = static_cast<std::int64_t>(flags.size());
    const WorkRange mine = RangeOf(n, 1, ranks.rank, ranks.size);
    for (std::int64_t i = 0; i < mine.first; ++i) copy[i] &= ~flag::ChecksCollisions;
    for (std::int64_t i = mine.end; i < n; ++i) copy[i] &= ~flag::ChecksCollisions;
    return copy;
}

void ShareCandidates(std::vector<CandidatePair>& candidates, std::int64_t n) {
    using namespace distributed;
    const Ranks ranks = CurrentRanks();
    if (ranks.size == 1) return;

    CandidateBuffers& buffers = Buffers();
    buffers.perRank.resize(ranks.size);
    buffers.layout.Resize(ranks.size);
    const MPI_Datatype pair = BytesType(sizeof(CandidatePair));
    const int found = RecordCount(static_cast<std::int64_t>(candidates.size()));
    AgreeToProceed(ranks, Agreement::CandidatesFound, n);

    MPI_Allgather(&found, 1, MPI_INT, buffers.perRank.data(), 1, MPI_INT, ranks.communicator);
    std::int64_t total = 0;
    for (int r = 0; r < ranks.size; ++r) {
        buffers.layout.counts[r] = buffers.perRank[r];
        buffers.layout.displacements[r] = RecordCount(total);
        total += buffers.perRank[r];
    }
    RecordCount(total);
    // Room for every rank's candidates (may allocate, and so fail: agreed on
    // again before the gather), this rank's moved to their place.
    candidates.resize(static_cast<std::size_t>(total));
    AgreeToProceed(ranks, Agreement::CandidatesGathered, n);

    const double began = MPI_Wtime();
    const auto mine = static_cast<std::size_t>(buffers.layout.displacements[ranks.rank]);
    std::copy_backward(candidates.begin(), candidates.begin() + found, candidates.begin() + mine + found);
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, candidates.data(), buffers.layout.counts.data(),
                   buffers.layout.displacements.data(), pair, ranks.communicator);
    CountExchange(began);
}

}  // namespace orrery
