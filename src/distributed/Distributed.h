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
// Failures: at every point where the ranks must go on together (when an
// operation starts, before each split loop, before each gather) they agree,
// with one reduction, on whether one of them failed during the call, and on
// what they are about to do: the agreement's kind (the operation and the
// point in it), the length of the loop and a digest of the call's arguments.
// The export frame makes the same agreement once more at the end of every
// call (AgreeOnOutcome). A rank that failed meets the others at the
// agreement they are waiting in, from its export frame; ranks whose kinds,
// lengths or arguments differ have taken different paths, and every rank
// fails there. Either way every rank learns the same outcome at the same
// agreement and leaves the call with the same message, so no rank waits on a
// collective that another will never reach. What a rank does between two
// agreements follows from what they agreed on, and cannot fail.
//
// In the default build every hook is an inline no-op and the range is the
// whole loop. With ORRERY_MPI, a process in which MPI is not initialised (or
// already finalised) behaves the same way: it is a single process.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "layer/LayerState.h"

namespace orrery {

struct GravityCall;
struct CandidatePair;

// What an agreement is about. The kinds that open an operation come first;
// the gravity loop has one kind with the orbit diagnostics' gathers and one
// without, since the two exchange different arrays.
enum class Agreement : std::int64_t {
    Integrate = 1,
    DetectCollisions,
    Gravity,
    GravityWithDiagnostics,
    Tides,
    CandidatesFound,
    CandidatesGathered,
    Outcome,
};

// A digest of the arguments an operation reads (the values, bit for bit),
// compared across the ranks: ranks that make one call with different
// arguments fail rather than compute different things. FNV-1a over the bytes.
class ArgumentDigest {
public:
    ArgumentDigest& Add(std::uint64_t bits) noexcept {
        for (int byte = 0; byte < 8; ++byte) {
            value_ = (value_ ^ ((bits >> (8 * byte)) & 0xFFu)) * 0x100000001B3u;
        }
        return *this;
    }
    ArgumentDigest& Add(std::int64_t number) noexcept { return Add(static_cast<std::uint64_t>(number)); }
    ArgumentDigest& Add(double number) noexcept { return Add(std::bit_cast<std::uint64_t>(number)); }
    // The fields that gravity reads (softening only where it applies).
    ArgumentDigest& AddGravity(const SimulationParameters& parameters) noexcept {
        const bool softened = parameters.SofteningMode == 2;
        Add(parameters.GravitationalConstant).Add(std::int64_t{softened ? 1 : 0});
        return Add(softened ? parameters.Softening : 0.0);
    }
    std::uint64_t Value() const noexcept { return value_; }

private:
    std::uint64_t value_ = 0xCBF29CE484222325u;
};

// The iterations [first, end) of a loop that this rank computes.
struct WorkRange {
    std::int64_t first;
    std::int64_t end;
};

// Thrown on the ranks that did not fail when an agreement finds that another
// rank did (carrying that rank's message), and on every rank when the ranks'
// agreements differ (carrying the mismatch). The export frame reports it
// without agreeing again: every rank has already learnt the outcome.
class AgreedFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

#if defined(ORRERY_MPI)

// Called by an operation (Integrate, DetectCollisions) after its checks and
// before it writes anything, with its body count and arguments. Throws
// AgreedFailure, on every rank alike, when a rank failed during this call or
// the ranks' agreements differ.
void AgreeToStart(Agreement kind, std::int64_t bodies, const ArgumentDigest& arguments);

// Called by the export frame at the end of every call, with whether this rank
// failed. Returns true when no rank failed and every rank reached the end of
// its call; otherwise sets the LastError text, on every rank alike, to the
// lowest failing rank's message or to the mismatch, and returns false.
bool AgreeOnOutcome(bool failedHere) noexcept;

// Gravity: before the loop over the n bodies, sizes the exchange, agrees
// (on the kind, n and the arguments) that no rank failed, and returns this rank's range (whole vector blocks of
// granule bodies from its start); after the loop, gives every rank the
// accelerations and orbit diagnostics of every body.
WorkRange PrepareGravityExchange(std::int64_t n, std::int64_t granule, bool diagnostics,
                                 const ArgumentDigest& arguments);
void ShareGravityResults(const GravityCall& call);

// Tides, the same for the count positions of the attractor list: after the
// loop, every rank gets the tidal vector, previous tidal vector and tidal
// change rate of every attractor; partner holds the list's dense indices
// (-1: none).
WorkRange PrepareTidalExchange(std::int64_t count, const ArgumentDigest& arguments);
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
inline void AgreeToStart(Agreement, std::int64_t, const ArgumentDigest&) {}
inline bool AgreeOnOutcome(bool failedHere) noexcept {
    return !failedHere;
}
inline WorkRange PrepareGravityExchange(std::int64_t n, std::int64_t, bool, const ArgumentDigest&) {
    return {0, n};
}
inline void ShareGravityResults(const GravityCall&) {}
inline WorkRange PrepareTidalExchange(std::int64_t count, const ArgumentDigest&) {
    return {0, count};
}
inline void ShareTidalResults(LayerState&, const std::int32_t*, std::int64_t) {}

#endif

}  // namespace orrery
