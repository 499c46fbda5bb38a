// The library's communicator, the rank layout of a loop and the agreement on
// failures. Everything here runs on the host's calling thread, outside every
// parallel loop, so the host initialises MPI with MPI_THREAD_FUNNELED (or
// more); the library never initialises or finalises MPI itself.
#include "distributed/Communicator.h"

#include "api/LastError.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace orrery::distributed {

namespace {

MPI_Comm libraryCommunicator = MPI_COMM_NULL;

// The agreed failure message: a failing rank broadcasts at most this many
// bytes of its text, into storage that needs no allocation.
constexpr int kMessageCapacity = 1024;
char agreedMessage[kMessageCapacity];

// The outcome of one agreement: the lowest failing rank (size when none) and
// the shortest and longest loop that the ranks are about to exchange.
struct Outcome {
    int failedRank;
    std::int64_t shortest;
    std::int64_t longest;
};

Outcome Agree(const Ranks& ranks, bool failedHere, std::int64_t count) noexcept {
    const double began = MPI_Wtime();
    // One reduction: the minimum of (failing rank, count, -count).
    std::array<std::int64_t, 3> mine{failedHere ? ranks.rank : ranks.size, count, -count};
    std::array<std::int64_t, 3> all{};
    MPI_Allreduce(mine.data(), all.data(), 3, MPI_INT64_T, MPI_MIN, ranks.communicator);
    const Outcome outcome{static_cast<int>(all[0]), all[1], -all[2]};
    if (outcome.failedRank < ranks.size) {
        // The failing rank has set its LastError text in the export frame.
        if (ranks.rank == outcome.failedRank) {
            const char* text = LastErrorText();
            const std::size_t length = std::min<std::size_t>(std::strlen(text), kMessageCapacity - 1);
            std::memcpy(agreedMessage, text, length);
            agreedMessage[length] = '\0';
        }
        MPI_Bcast(agreedMessage, kMessageCapacity, MPI_CHAR, outcome.failedRank, ranks.communicator);
        agreedMessage[kMessageCapacity - 1] = '\0';
        SetLastError(agreedMessage);
    }
    Timings().agreeing += MPI_Wtime() - began;
    return outcome;
}

}  // namespace

Ranks CurrentRanks() {
    int initialized = 0;
    int finalized = 0;
    MPI_Initialized(&initialized);
    MPI_Finalized(&finalized);
    if (initialized == 0 || finalized != 0) return {MPI_COMM_NULL, 0, 1};
    if (libraryCommunicator == MPI_COMM_NULL) {
        // Collective over MPI_COMM_WORLD: every rank makes the same first call.
        MPI_Comm_dup(MPI_COMM_WORLD, &libraryCommunicator);
    }
    Ranks ranks{libraryCommunicator, 0, 1};
    MPI_Comm_rank(libraryCommunicator, &ranks.rank);
    MPI_Comm_size(libraryCommunicator, &ranks.size);
    return ranks;
}

WorkRange RangeOf(std::int64_t count, std::int64_t granule, int rank, int size) {
    const std::int64_t granules = (count + granule - 1) / granule;
    const std::int64_t first = granules * rank / size * granule;
    const std::int64_t end = granules * (rank + 1) / size * granule;
    return {std::min(first, count), std::min(end, count)};
}

void AgreeToProceed(const Ranks& ranks, std::int64_t count) {
    const Outcome outcome = Agree(ranks, false, count);
    if (outcome.failedRank < ranks.size) throw AgreedFailure(agreedMessage);
    if (outcome.shortest != outcome.longest) {
        throw std::runtime_error("The MPI ranks' layers differ: " + std::to_string(outcome.shortest) + " to " +
                                 std::to_string(outcome.longest) + " iterations in one call");
    }
}

void Layout::Resize(int size) {
    counts.resize(static_cast<std::size_t>(size));
    displacements.resize(static_cast<std::size_t>(size));
}

MPI_Datatype BytesType(int bytes) {
    // Few distinct sizes: one per record kind.
    static std::array<std::pair<int, MPI_Datatype>, 8> made{};
    for (auto& [size, type] : made) {
        if (size == bytes) return type;
        if (size == 0) {
            MPI_Type_contiguous(bytes, MPI_BYTE, &type);
            MPI_Type_commit(&type);
            size = bytes;
            return type;
        }
    }
    throw std::logic_error("Too many record kinds for the MPI exchanges");
}

int RecordCount(std::int64_t count) {
    if (count > std::numeric_limits<int>::max()) {
        throw std::length_error("An MPI exchange of " + std::to_string(count) + " records is too long");
    }
    return static_cast<int>(count);
}

Timing& Timings() {
    static Timing timing;
    return timing;
}

void CountExchange(double began) {
    Timing& timing = Timings();
    timing.lastExchangeBegan = began;
    timing.lastExchangeEnded = MPI_Wtime();
    timing.exchanging += timing.lastExchangeEnded - began;
}

}  // namespace orrery::distributed

namespace orrery {

void AgreeBeforeWriting() {
    const distributed::Ranks ranks = distributed::CurrentRanks();
    if (ranks.size > 1) distributed::AgreeToProceed(ranks, 0);
}

bool AgreeOnOutcome(bool failedHere) noexcept {
    const distributed::Ranks ranks = distributed::CurrentRanks();
    if (ranks.size == 1) return !failedHere;
    // The loop length plays no part here: 0 on every rank.
    return distributed::Agree(ranks, failedHere, 0).failedRank == ranks.size;
}

}  // namespace orrery
