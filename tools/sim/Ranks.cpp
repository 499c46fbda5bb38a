/*
 * Brings MPI up and down around a run and ends the whole job when one rank fails. Without
 * ORRERY_SIM_MPI the members keep their initial values, rank 0 of 1, and Failed only passes the
 * code back.
 */
#include "Ranks.h"

#include <cstdio>

#if defined(ORRERY_SIM_MPI)
#include <mpi.h>
#endif

namespace orrery::sim {

#if defined(ORRERY_SIM_MPI)

RankSession::RankSession(int& argc, char**& argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
    MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
    MPI_Comm_size(MPI_COMM_WORLD, &count_);
    MPI_Comm machine = MPI_COMM_NULL;
    // Equal keys keep the world order within each machine: if ranks 4 to 7 share one, rank 6 gets
    // localRank_ 2.
    MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &machine);
    MPI_Comm_rank(machine, &localRank_);
    MPI_Comm_free(&machine);
    if (rank_ != 0) {
        // Every rank gets the same results, failures included: rank 0 reports them.
        if (std::freopen("/dev/null", "w", stdout) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr) {
            MPI_Abort(MPI_COMM_WORLD, 1);
        }
    }
}

RankSession::~RankSession() {
    MPI_Finalize();
}

int RankSession::Failed(int code) const {
    if (count_ > 1) {
        // Flushed first, since MPI_Abort may end the process with buffered text unwritten.
        std::fflush(stdout);
        std::fflush(stderr);
        MPI_Abort(MPI_COMM_WORLD, code);
    }
    return code;
}

#else

RankSession::RankSession(int&, char**&) {}

RankSession::~RankSession() = default;

int RankSession::Failed(int code) const {
    static_cast<void>(count_);  // always 1: nothing else to end
    return code;
}

#endif

}  // namespace orrery::sim
