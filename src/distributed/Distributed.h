// The hooks through which the heavy operations share their work among the
// ranks of an MPI job (the ORRERY_MPI build; docs/distributed.md).
//
// Every rank holds the whole layer and makes the same calls with the same
// data. A heavy loop (gravity, tides, the collision broad phase) runs only
// over this rank's contiguous range of bodies or list positions; the ranks
// then exchange what their ranges computed with one collective per result
// kind, so that after every call every rank holds the whole state again. Each body's sums are formed by
// one rank, in the same fixed order as in a single process, and the exchange
// copies bits, so the results do not depend on the number of ranks.
//
// Failures: before an operation first writes to the layer, and before each
// split loop, the ranks agree on whether one of them failed during the call
// (AgreeBeforeWriting, Prepare...Exchange); the export frame makes the same
// agreement once more at the end of every call (AgreeOnOutcome). A rank that
// failed meets the others at the agreement they are waiting in, from its
// export frame, so no rank waits on a collective that another will never
// reach; every rank then reports the message of the lowest failing rank.
// Nothing between an agreement and the exchange after the loop can fail.
//
// In the default build every hook is an inline no-op and the range is the
// whole loop. With ORRERY_MPI, a process in which MPI is not initialised (or
// already finalised) behaves the same way: it is a single process.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "layer/LayerState.h"

namespace orrery {

struct GravityCall;
struct CandidatePair;

// The iterations [first, end) of a loop that this rank computes.
struct WorkRange {
    std::int64_t first;
    std::int64_t end;
};

// Thrown on the ranks that did not fail when the agreement finds that another
// rank did; carries that rank's message. The export frame reports it without
// agreeing again: every rank has already learnt the outcome.
class AgreedFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#if defined(ORRERY_MPI)

// Called by an operation after its checks and before it writes anything.
// Throws AgreedFailure when another rank failed during this call.
void AgreeBeforeWriting();

// Called by the export frame at the end of every call, with whether this rank
// failed. Returns true when no rank failed; otherwise sets the LastError text
// to the lowest failing rank's message on every rank and returns false.
bool AgreeOnOutcome(bool failedHere) noexcept;

// Gravity: before the loop over the n bodies, sizes the exchange, agrees
// that no rank failed, and returns this rank's range (whole vector blocks of
// granule bodies from its start); after the loop, gives every rank the
// accelerations and orbit diagnostics of every body.
WorkRange PrepareGravityExchange(std::int64_t n, std::int64_t granule);
void ShareGravityResults(const GravityCall& call);

// Tides, the same for the count positions of the attractor list: after the
// loop, every rank gets the tidal vector, previous tidal vector and tidal
// change rate of every attractor; partner holds the list's dense indices
// (-1: none).
WorkRange PrepareTidalExchange(std::int64_t count);
void ShareTidalResults(LayerState& layer, const std::int32_t* partner, std::int64_t count);

// Collisions: the flags that this rank's broad phase reads, a copy of the
// layer's in which only the bodies of this rank's range keep
// ChecksCollisions, so that it searches for their partners alone; after the
// search, gathers every rank's candidates (each rank's ordered by checking
// body) in rank order, which is the one list ordered by checking body that a
// single process finds.
std::span<const std::uint32_t> RankCheckingFlags(std::span<const std::uint32_t> flags);
void ShareCandidates(std::vector<CandidatePair>& candidates, std::int64_t n);

#else

inline std::span<const std::uint32_t> RankCheckingFlags(std::span<const std::uint32_t> flags) {
    return flags;
}
inline void ShareCandidates(std::vector<CandidatePair>&, std::int64_t) {}
inline void AgreeBeforeWriting() {}
inline bool AgreeOnOutcome(bool failedHere) noexcept {
    return !failedHere;
}
inline WorkRange PrepareGravityExchange(std::int64_t n, std::int64_t) {
    return {0, n};
}
inline void ShareGravityResults(const GravityCall&) {}
inline WorkRange PrepareTidalExchange(std::int64_t count) {
    return {0, count};
}
inline void ShareTidalResults(LayerState&, const std::int32_t*, std::int64_t) {}

#endif

}  // namespace orrery
