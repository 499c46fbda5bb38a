// Strong scaling of the acceleration computation across MPI ranks: every
// rank holds the same layer, each evaluation is one extern_CalculateAcceleration
// (the rank's range of bodies, the agreement, the gathers), timed from a
// barrier to the slowest rank's return. The library notes when each rank's
// gathers began (its loop had ended) and ended: the transfer is the time from
// the last rank's loop end to the end of the gathers, the imbalance the time
// between the first and the last rank's loop end. (Google Benchmark chooses its
// iteration counts per process, which would leave the ranks' collectives
// unmatched; this harness runs a fixed count on every rank.)
//
// Usage: orrery_mpi_scaling BODIES ATTRACTORS [EVALUATIONS]
// Prints one line (rank 0): ranks, cores per rank, bodies, attractors, the
// median and the fastest seconds per evaluation, and the transfer and
// imbalance seconds per evaluation (means), with their shares of the median.
#include "distributed/Communicator.h"
#include "support/MpiJob.h"
#include "support/Random.h"

#include <orrery/orrery.h>

#include <mpi.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The CPUs this rank may run on: the threads of its loops (the launcher binds
// each rank to its cores; scripts/bench-mpi).
int Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
}

double MaxOverRanks(double value) {
    double largest = 0.0;
    MPI_Allreduce(&value, &largest, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    return largest;
}

}  // namespace

int main(int argc, char** argv) {
    const orrery::test::MpiJob job(argc, argv);
    const int rank = job.rank;
    const int size = job.size;
    if (argc < 3) {
        if (rank == 0) std::fprintf(stderr, "usage: orrery_mpi_scaling BODIES ATTRACTORS [EVALUATIONS]\n");
        return 2;
    }
    const std::int64_t bodies = std::atoll(argv[1]);
    const std::int64_t attractors = std::atoll(argv[2]);
    const int evaluations = argc > 3 ? std::atoi(argv[3]) : 5;

    OrreryLayer layer = extern_CreateComputationLayer(0);
    orrery::test::Random random(42);
    // The attractors spread evenly over the dense indices, so that every
    // rank's range holds its share of them.
    const std::int64_t stride = std::max<std::int64_t>(1, bodies / std::max<std::int64_t>(1, attractors));
    for (std::int64_t i = 0; i < bodies; ++i) {
        BodyData b{};
        b.BodyId = static_cast<BodyId>(i);
        b.Position = {random.Between(-100, 100), random.Between(-100, 100), random.Between(-100, 100)};
        b.Velocity = {random.Between(-1, 1), random.Between(-1, 1), random.Between(-1, 1)};
        b.Mass = random.Between(0.5, 1.5);
        b.Radius = 0.01;
        b.Orientation = {0, 0, 0, 1};
        b.Group = ORRERY_NONE;
        b.GroupGravityScale = 1.0;
        b.Flags = i % stride == 0 && i / stride < attractors ? std::uint32_t{BodyFlags_Attractor} : 0u;
        extern_WriteBodyDataToArrays(layer, &b, BodyDataFields_All);
    }
    SimulationParameters parameters{};
    parameters.GravitationalConstant = 1.0;

    // One evaluation to warm the caches and size the exchange buffers.
    if (extern_CalculateAcceleration(layer, 0, &parameters) != 1) {
        std::fprintf(stderr, "orrery_mpi_scaling: %s\n", extern_GetLastError());
        MPI_Abort(MPI_COMM_WORLD, 1);
    }
    const orrery::distributed::Timing& timing = orrery::distributed::Timings();
    std::vector<double> seconds;
    double transfer = 0.0;  // from the last rank's loop end to the gathers' end
    double waiting = 0.0;   // from the first rank's loop end to the last's
    for (int e = 0; e < evaluations; ++e) {
        MPI_Barrier(MPI_COMM_WORLD);
        const double began = MPI_Wtime();
        extern_CalculateAcceleration(layer, 0, &parameters);
        seconds.push_back(MaxOverRanks(MPI_Wtime() - began));
        // One node: the ranks' MPI_Wtime read the same clock.
        const double lastLoopEnd = MaxOverRanks(timing.lastExchangeBegan);
        const double firstLoopEnd = -MaxOverRanks(-timing.lastExchangeBegan);
        transfer += size > 1 ? MaxOverRanks(timing.lastExchangeEnded) - lastLoopEnd : 0.0;
        waiting += size > 1 ? lastLoopEnd - firstLoopEnd : 0.0;
    }
    transfer /= evaluations;
    waiting /= evaluations;
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    if (rank == 0) {
        std::printf("ranks %2d  cores %2d  bodies %8lld  attractors %6lld  median %.4f s  fastest %.4f s  "
                    "transfer %.4f s (%.1f%%)  imbalance %.4f s (%.1f%%)  pairs/s %.3g\n",
                    size, Cores(), static_cast<long long>(bodies), static_cast<long long>(attractors),
                    median, seconds.front(), transfer, 100.0 * transfer / median, waiting, 100.0 * waiting / median,
                    static_cast<double>(bodies) * static_cast<double>(attractors) / median);
    }
    extern_DeleteComputationLayer(layer);
    return 0;
}
