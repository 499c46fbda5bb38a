// The exchange after the acceleration loop: every rank computed the bodies
// of its own range; one collective gives every rank the accelerations of all
// bodies (gathered in place, straight into the buffer's array), a second the
// orbit diagnostics of the bodies that want them (packed: about one body in
// a hundred), which are then stored at their bodies' indices.
#include "distributed/Communicator.h"
#include "gravity/PairKernel.h"

#include <mpi.h>

#include <cstdint>
#include <vector>

namespace orrery::distributed {

namespace {

// The four diagnostics of one body, as they travel.
struct DiagnosticsRecord {
    double rocheRadius;
    double minimumPeriapsis;
    BodyId dominantAttractor;
    BodyId shortestPeriodPartner;
};

// Kept from call to call, so that a steady state allocates nothing.
struct GravityBuffers {
    Layout accelerations;
    Layout diagnostics;
    std::vector<DiagnosticsRecord> sent;
    std::vector<DiagnosticsRecord> received;
};

GravityBuffers& Buffers() {
    static GravityBuffers buffers;
    return buffers;
}

}  // namespace

}  // namespace orrery::distributed

namespace orrery {

void ShareGravityResults(const GravityCall& call, std::int64_t n, std::int64_t granule) {
    using namespace distributed;
    const Ranks ranks = CurrentRanks();
    if (ranks.size == 1) return;

    GravityBuffers& buffers = Buffers();
    buffers.accelerations.Resize(ranks.size);
    buffers.diagnostics.Resize(ranks.size);
    // The layout follows from n alone, the same on every rank; so does which
    // bodies want diagnostics (their index and flags).
    std::int64_t wantedTotal = 0;
    std::int64_t wantedHere = 0;
    for (int r = 0; r < ranks.size; ++r) {
        const WorkRange range = RangeOf(n, granule, r, ranks.size);
        std::int64_t wanted = 0;
        for (std::int64_t i = range.first; i < range.end; ++i) wanted += WantsDiagnostics(call, i) ? 1 : 0;
        buffers.accelerations.counts[r] = RecordCount(range.end - range.first);
        buffers.accelerations.displacements[r] = RecordCount(range.first);
        buffers.diagnostics.counts[r] = RecordCount(wanted);
        buffers.diagnostics.displacements[r] = RecordCount(wantedTotal);
        if (r == ranks.rank) wantedHere = wanted;
        wantedTotal += wanted;
    }
    if (buffers.sent.size() < static_cast<std::size_t>(wantedHere)) buffers.sent.resize(wantedHere);
    if (buffers.received.size() < static_cast<std::size_t>(wantedTotal)) buffers.received.resize(wantedTotal);

    const WorkRange mine = RangeOf(n, granule, ranks.rank, ranks.size);
    DiagnosticsRecord* sent = buffers.sent.data();
    for (std::int64_t i = mine.first, k = 0; i < mine.end; ++i) {
        if (!WantsDiagnostics(call, i)) continue;
        sent[k++] = {call.rocheRadius[i], call.minimumPeriapsis[i], call.dominantAttractor[i],
                     call.shortestPeriodPartner[i]};
    }

    AgreeBeforeExchange(ranks, n);
    const double began = MPI_Wtime();
    const MPI_Datatype vector = BytesType(sizeof(Vector3d));
    const MPI_Datatype record = BytesType(sizeof(DiagnosticsRecord));
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, call.acceleration, buffers.accelerations.counts.data(),
                   buffers.accelerations.displacements.data(), vector, ranks.communicator);
    MPI_Allgatherv(sent, RecordCount(wantedHere), record, buffers.received.data(), buffers.diagnostics.counts.data(),
                   buffers.diagnostics.displacements.data(), record, ranks.communicator);
    Timings().exchanging += MPI_Wtime() - began;

    // The records arrive in index order, rank after rank; this rank's own
    // come back unchanged and are stored again.
    const DiagnosticsRecord* received = buffers.received.data();
    for (std::int64_t i = 0, k = 0; i < n; ++i) {
        if (!WantsDiagnostics(call, i)) continue;
        const DiagnosticsRecord& d = received[k++];
        call.rocheRadius[i] = d.rocheRadius;
        call.minimumPeriapsis[i] = d.minimumPeriapsis;
        call.dominantAttractor[i] = d.dominantAttractor;
        call.shortestPeriodPartner[i] = d.shortestPeriodPartner;
    }
}

}  // namespace orrery
