// The exchange after the acceleration loop. Every rank computed the bodies
// of its own range, and the loop writes all five results of every body it
// computes (the diagnostics' "none" values for bodies that want none), so the
// exchange gathers the five arrays, each in place: one collective per array
// straight into the layer's storage, with nothing packed or copied.
#include "distributed/Communicator.h"
#include "gravity/PairKernel.h"

#include <mpi.h>

#include <cstdint>

namespace orrery::distributed {

namespace {

// The counts and displacements of the last call, in bodies, kept from call
// to call so that a steady state allocates nothing.
Layout& BodyLayout() {
    static Layout layout;
    return layout;
}

template <typename T>
void GatherInPlace(T* array, const Layout& layout, const Ranks& ranks) {
    MPI_Allgatherv(MPI_IN_PLACE, 0, MPI_DATATYPE_NULL, array, layout.counts.data(), layout.displacements.data(),
                   BytesType(sizeof(T)), ranks.communicator);
}

}  // namespace

}  // namespace orrery::distributed

namespace orrery {

WorkRange PrepareGravityExchange(std::int64_t n, std::int64_t granule, bool diagnostics,
                                 const ArgumentDigest& arguments) {
    using namespace distributed;
    const Ranks ranks = CurrentRanks();
    if (ranks.size == 1) return {0, n};

    Layout& layout = BodyLayout();
    layout.Resize(ranks.size);
    for (int r = 0; r < ranks.size; ++r) {
        const WorkRange range = RangeOf(n, granule, r, ranks.size);
        layout.counts[r] = RecordCount(range.end - range.first);
        layout.displacements[r] = RecordCount(range.first);
    }
    // The record types, made now rather than after the loop.
    BytesType(sizeof(Vector3d));
    BytesType(sizeof(BodyId));
    BytesType(sizeof(double));

    // The kind says which arrays the exchange gathers.
    AgreeToProceed(ranks, diagnostics ? Agreement::GravityWithDiagnostics : Agreement::Gravity, n, arguments);
    return RangeOf(n, granule, ranks.rank, ranks.size);
}

void ShareGravityResults(const GravityCall& call) {
    using namespace distributed;
    const Ranks ranks = CurrentRanks();
    if (ranks.size == 1) return;

    const Layout& layout = BodyLayout();
    const double began = MPI_Wtime();
    GatherInPlace(call.acceleration, layout, ranks);
    if (!call.diagnostics) {
        CountExchange(began);
        return;
    }
    GatherInPlace(call.dominantAttractor, layout, ranks);
    GatherInPlace(call.shortestPeriodPartner, layout, ranks);
    GatherInPlace(call.rocheRadius, layout, ranks);
    GatherInPlace(call.minimumPeriapsis, layout, ranks);
    CountExchange(began);
}

}  // namespace orrery
