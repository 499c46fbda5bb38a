// The MPI side of the test and benchmark hosts of the MPI build: MPI
// initialised as a host must, since the library never does (funnelled: only
// this thread calls MPI, and through it the library), and finalised when the
// object goes. Run without mpirun, the program is a job of one rank.
#pragma once

#include <mpi.h>

namespace orrery::test {

class MpiJob {
public:
    MpiJob(int& argc, char**& argv) {
        int provided = 0;
        MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        MPI_Comm_size(MPI_COMM_WORLD, &size);
    }
    ~MpiJob() { MPI_Finalize(); }
    MpiJob(const MpiJob&) = delete;
    MpiJob& operator=(const MpiJob&) = delete;

    int rank = 0;
    int size = 1;
};

}  // namespace orrery::test
