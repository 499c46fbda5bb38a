// The hooks through which the heavy operations share their work among the
// ranks of an MPI job (the ORRERY_MPI build; docs/distributed.md).
//
// Every rank holds the whole layer and makes the same calls with the same
// data. A heavy loop (gravity, tides) runs only over this rank's contiguous
// range of bodies or list positions; the ranks then exchange what their
// ranges computed with one collective per result kind, so that after every
// call every rank holds the whole state again. Each body's sums are formed by
// one rank, in the same fixed order as in a single process, and the exchange
// copies bits, so the results do not depend on the number of ranks.
//
// Failures: before any exchange the ranks agree on whether one of them
// failed during the call (AgreeBeforeExchange); the export frame makes the
// same agreement once more at the end of every call (AgreeOnOutcome). A rank
// that failed meets the others at the agreement they are waiting in, from its
// export frame, so no rank waits on a collective that another will never
// reach; every rank then reports the message of the lowest failing rank.
//
// In the default build every hook is an inline no-op and the range is the
// whole loop. With ORRERY_MPI, a process in which MPI is not initialised (or
// already finalised) behaves the same way: it is a single process.
#pragma once

#include <cstdint>
#include <stdexcept>

#include "layer/LayerState.h"

namespace orrery {

struct GravityCall;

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

// The range of count iterations that this rank computes: contiguous, in rank
// order, starting on a multiple of granule (a vector block of bodies).
WorkRange LocalWorkRange(std::int64_t count, std::int64_t granule);

// Called by the export frame at the end of every call, with whether this rank
// failed. Returns true when no rank failed; otherwise sets the LastError text
// to the lowest failing rank's message on every rank and returns false.
bool AgreeOnOutcome(bool failedHere) noexcept;

// After the acceleration loop over LocalWorkRange(n, granule): gives every
// rank the accelerations and orbit diagnostics of every body.
void ShareGravityResults(const GravityCall& call, std::int64_t n, std::int64_t granule);

// After the tidal loop over LocalWorkRange(count, 1) of the attractor list:
// gives every rank the tidal vector, previous tidal vector and tidal change
// rate of every attractor; partner holds the list's dense indices (-1: none).
void ShareTidalResults(LayerState& layer, const std::int32_t* partner, std::int64_t count);

#else

inline WorkRange LocalWorkRange(std::int64_t count, std::int64_t) {
    return {0, count};
}
inline bool AgreeOnOutcome(bool failedHere) noexcept {
    return !failedHere;
}
inline void ShareGravityResults(const GravityCall&, std::int64_t, std::int64_t) {}
inline void ShareTidalResults(LayerState&, const std::int32_t*, std::int64_t) {}

#endif

}  // namespace orrery
