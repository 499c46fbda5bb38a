// The library's MPI communicator and what the exchanges share: the rank
// layout of a loop, the agreement on failures, the buffers kept from call to
// call. Only the files of distributed/ include this header (and <mpi.h>).
#pragma once

#include <mpi.h>

#include <cstdint>
#include <vector>

#include "distributed/Distributed.h"

namespace orrery::distributed {

struct Ranks {
    MPI_Comm communicator;  // MPI_COMM_NULL in a single process
    int rank;
    int size;
};

// The library's duplicate of MPI_COMM_WORLD, made at the first call that
// needs it; {MPI_COMM_NULL, 0, 1} while MPI is not initialised or after it
// has been finalised.
Ranks CurrentRanks();

// Rank r's part of count iterations: granules of the given size dealt out in
// contiguous runs, as evenly as whole granules allow, in rank order.
WorkRange RangeOf(std::int64_t count, std::int64_t granule, int rank, int size);

// Called on every rank wherever the ranks must go on together, with the
// agreement's kind, the length of what follows (a loop, a list) and the
// arguments. Throws AgreedFailure, on every rank alike, when a rank failed
// during this call (the lowest failing rank's message), when the kinds
// differ ("The MPI ranks' calls differ"), when the lengths differ ("The MPI
// ranks' layers differ"), or when the arguments differ. Past this point
// nothing fails, so no rank leaves a collective that the others enter, and
// a failed call has written nothing on any rank.
void AgreeToProceed(const Ranks& ranks, Agreement kind, std::int64_t count,
                    const ArgumentDigest& arguments = ArgumentDigest());

// The receive counts and displacements of an exchange of per-rank records,
// in a vector kept from call to call.
struct Layout {
    std::vector<int> counts;
    std::vector<int> displacements;
    void Resize(int size);
};

// A contiguous MPI datatype of the given number of bytes, made once. The
// exchanges move records as bytes: nothing is converted, the bits arrive.
MPI_Datatype BytesType(int bytes);

// Converts a count of records to MPI's int, refusing loops too long for it.
int RecordCount(std::int64_t count);

// Seconds the calls have spent in the agreements and in the exchanges
// (both include waiting for the slowest rank) since the library was loaded,
// and the MPI_Wtime at which the last exchange began (this rank's loop had
// ended) and ended; read by the benchmarks, which separate the waiting from
// the transfer with them.
struct Timing {
    double agreeing = 0.0;
    double exchanging = 0.0;
    double lastExchangeBegan = 0.0;
    double lastExchangeEnded = 0.0;
};

// Adds an exchange that began at the given time and ends now.
void CountExchange(double began);
Timing& Timings();

}  // namespace orrery::distributed
