// The library's communicator, the rank layout of a loop and the agreement on
// failures. Everything here runs on the host's calling thread, outside every
// parallel loop, so the host initialises MPI with MPI_THREAD_FUNNELED (or
// more); the library never initialises or finalises MPI itself.
#include "distributed/Communicator.h"

#include "api/LastError.h"

#include <algorithm>
#include <array>
#include <cstdio>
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

const char* NameOf(std::int64_t kind) {
    switch (static_cast<Agreement>(kind)) {
        case Agreement::Integrate: return "Integrate";
        case Agreement::DetectCollisions: return "DetectCollisions";
        case Agreement::Gravity: return "CalculateAcceleration without orbit diagnostics";
        case Agreement::GravityWithDiagnostics: return "CalculateAcceleration";
        case Agreement::Tides: return "ResolveTidalEffects";
        case Agreement::CandidatesFound: return "DetectCollisions' candidate count";
        case Agreement::CandidatesGathered: return "DetectCollisions' candidate gather";
        case Agreement::Outcome: return "the end of a call";
    }
    return "an unknown agreement";
}

// What an agreement is about, as the reduction compares it: every quantity
// and its negation, so that one MPI_MIN gives the least and the greatest.
// The digest keeps 62 bits, so that negating it cannot overflow.
enum Slot { kFailedRank, kLeastKind, kGreatestKind, kLeastCount, kGreatestCount, kLeastDigest, kGreatestDigest, kSlots };

// One agreement: true when every rank may go on. Otherwise every rank has
// the same LastError text: the lowest failing rank's message, or the
// mismatch that the reduction found, described from the reduced values
// alone so that every rank words it alike.
bool Agree(const Ranks& ranks, bool failedHere, Agreement kind, std::int64_t count,
           std::uint64_t digest) noexcept {
    const double began = MPI_Wtime();
    const auto kindValue = static_cast<std::int64_t>(kind);
    const auto digestValue = static_cast<std::int64_t>(digest >> 2);
    std::array<std::int64_t, kSlots> mine{failedHere ? ranks.rank : ranks.size, kindValue, -kindValue, count, -count,
                                          digestValue, -digestValue};
    std::array<std::int64_t, kSlots> all{};
    MPI_Allreduce(mine.data(), all.data(), kSlots, MPI_INT64_T, MPI_MIN, ranks.communicator);
    const auto failedRank = static_cast<int>(all[kFailedRank]);
    const std::int64_t leastKind = all[kLeastKind];
    const std::int64_t greatestKind = -all[kGreatestKind];
    bool agreed = false;
    if (failedRank < ranks.size) {
        // The failing rank has set its LastError text in the export frame.
        // The ranks' kinds may differ: the others wait where it did not get to.
        if (ranks.rank == failedRank) {
            const char* text = LastErrorText();
            const std::size_t length = std::min<std::size_t>(std::strlen(text), kMessageCapacity - 1);
            std::memcpy(agreedMessage, text, length);
            agreedMessage[length] = '\0';
        }
        MPI_Bcast(agreedMessage, kMessageCapacity, MPI_CHAR, failedRank, ranks.communicator);
        agreedMessage[kMessageCapacity - 1] = '\0';
    } else if (leastKind != greatestKind) {
        std::snprintf(agreedMessage, kMessageCapacity, "The MPI ranks' calls differ: %s and %s on different ranks",
                      NameOf(leastKind), NameOf(greatestKind));
    } else if (all[kLeastCount] != -all[kGreatestCount]) {
        const bool tides = kind == Agreement::Tides;
        std::snprintf(agreedMessage, kMessageCapacity, "The MPI ranks' layers differ: %lld to %lld %s in %s",
                      static_cast<long long>(all[kLeastCount]), static_cast<long long>(-all[kGreatestCount]),
                      tides ? "attractors" : "bodies", NameOf(kindValue));
    } else if (all[kLeastDigest] != -all[kGreatestDigest]) {
        std::snprintf(agreedMessage, kMessageCapacity, "The MPI ranks' calls differ: %s with different arguments",
                      NameOf(kindValue));
    } else {
        agreed = true;
    }
    if (!agreed) SetLastError(agreedMessage);
    Timings().agreeing += MPI_Wtime() - began;
    return agreed;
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

void AgreeToProceed(const Ranks& ranks, Agreement kind, std::int64_t count, const ArgumentDigest& arguments) {
    if (!Agree(ranks, false, kind, count, arguments.Value())) throw AgreedFailure(agreedMessage);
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

void AgreeToStart(Agreement kind, std::int64_t bodies, const ArgumentDigest& arguments) {
    const distributed::Ranks ranks = distributed::CurrentRanks();
    if (ranks.size > 1) distributed::AgreeToProceed(ranks, kind, bodies, arguments);
}

bool AgreeOnOutcome(bool failedHere) noexcept {
    const distributed::Ranks ranks = distributed::CurrentRanks();
    if (ranks.size == 1) return !failedHere;
    // Nothing follows: no length and no arguments to compare.
    return distributed::Agree(ranks, failedHere, Agreement::Outcome, 0, ArgumentDigest().Value());
}

}  // namespace orrery
