// orrery-sim as an MPI job (the ORRERY_MPI build): the program initialises
// MPI, since the library never does, and every rank runs the same scenario
// with the same calls; rank 0 alone prints and writes files. Built without
// MPI, the program is the one process of a job of one.
#pragma once

namespace orrery::sim {

class RankSession {
public:
    // Initialises MPI (funnelled: only this thread calls MPI, and through it
    // the library); on every rank but 0, sends stdout and stderr to /dev/null.
    RankSession(int& argc, char**& argv);
    // Finalises MPI, after every layer is gone.
    ~RankSession();
    RankSession(const RankSession&) = delete;
    RankSession& operator=(const RankSession&) = delete;

    // The exit code of a run that failed on this rank, after its clean-up.
    // In a job of several ranks it ends the job on every rank instead
    // (MPI_Abort with the code): the others may be waiting for this one in a
    // collective call, and would wait forever.
    int Failed(int code) const;

    // True on rank 0, the rank that prints and writes files.
    bool Primary() const { return rank_ == 0; }
    // This process's place among the job's processes on its machine.
    int LocalRank() const { return localRank_; }
    // The job's processes: 1 without mpirun.
    int Count() const { return count_; }
    // Whether the program was built for MPI jobs.
    static constexpr bool Distributed() {
#if defined(ORRERY_SIM_MPI)
        return true;
#else
        return false;
#endif
    }

private:
    int rank_ = 0;
    int count_ = 1;
    int localRank_ = 0;
};

}  // namespace orrery::sim
