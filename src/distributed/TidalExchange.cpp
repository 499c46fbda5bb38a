// The exchange after the tidal loop: every rank computed the attractor-list
// positions of its own range; one collective gives every rank the three
// tidal results of every attractor, which are then stored at the
// attractors' dense indices.
#include "distributed/Communicator.h"

#include <mpi.h>

#include <cstdint>
#include <vector>

namespace orrery::distributed {

namespace {

// The tidal results of one attractor-list position, as they travel.
struct TidalRecord {
    Vector3d tidalVector;
    Vector3d previousTidalVector;
    double tidalChangeRate;
};

struct TidalBuffers {
    Layout layout;
    std::vector<TidalRecord> records;  // the whole list, gathered in place
};

TidalBuffers& Buffers() {
    static TidalBuffers buffers;
    return buffers;
}

}  // namespace

}  // namespace orrery::distributed

namespace orrery {

WorkRange PrepareTidalExchange(std::int64_t count, const ArgumentDigest& arguments) {
    using namespace distributed;
    const Ranks ranks = CurrentRanks();
    if (ranks.size == 1) return {0, count};

    TidalBuffers& buffers = Buffers();
    buffers.layout.Resize(ranks.size);
    for (int r = 0; r < ranks.size; ++r) {
        const WorkRange range = RangeOf(count, 1, r, ranks.size);
        buffers.layout.counts[r] = RecordCount(range.end - range.first);
        buffers.layout.displacements[r] = RecordCount(range.first);
    }
    if (buffers.records.size() < static_cast<std::size_t>(count)) buffers.records.resize(count);
    BytesType(sizeof(TidalRecord));  // made now rather than after the loop

    AgreeToProceed(ranks, Agreement::Tides, count, arguments);
    return RangeOf(count, 1, ranks.rank, ranks.size);
}

void ShareTidalResults(LayerState& layer, const std::int32_t* partner, std::int64_t count) {
    using namespace distributed;
    const Ranks ranks = CurrentRanks();
    if (ranks.size == 1) return;

    TidalBuffers& buffers = Buffers();
    DerivedValues& derived = layer.derived;
    TidalRecord* records = buffers.records.data();
    const WorkRange mine = RangeOf(count, 1, ranks.rank, ranks.size);
    for (std::int64_t k = mine.first; k < mine.end; ++k) {
        if (partner[k] < 0) continue;
        const auto i = static_cast<std::size_t>(partner[k]);
        records[k] = {derived.tidalVector[i], derived.previousTidalVector[i], derived.tidalChangeRate[i]};
    }

    const double began = MPI_Wtime();
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, records, buffers.layout.counts.data(),
                   buffers.layout.displacements.data(), BytesType(sizeof(TidalRecord)), ranks.communicator);
    CountExchange(began);

    for (std::int64_t k = 0; k < count; ++k) {
        if (partner[k] < 0) continue;
        const auto i = static_cast<std::size_t>(partner[k]);
        derived.tidalVector[i] = records[k].tidalVector;
        derived.previousTidalVector[i] = records[k].previousTidalVector;
        derived.tidalChangeRate[i] = records[k].tidalChangeRate;
    }
}

}  // namespace orrery
