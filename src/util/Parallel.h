// The library's two loop schedules, named so that the choice lives in one
// place. Results never depend on the schedule or on whether a team forks:
// each body's values are computed by one thread from its own inputs in a
// fixed order.
//
//  - Streaming passes (the integrators' per-body updates: a few loads and
//    stores per body) use static chunks. Chunks of one body would cost far
//    more in scheduling than the pass itself.
//  - Heavy loops (gravity, the collision broad phase, tides), whose per-body
//    work is large and uneven, are scheduled dynamically so that a slow or
//    busy core does not hold up the others.
//
// Both run on the calling thread, without entering a parallel region at all,
// when the loop is too small to repay a fork and a barrier (microseconds
// each, against nanoseconds of work per body).
//
// A loop body never throws. An exception that leaves a parallel region ends
// the host process (std::terminate): the export frame that turns failures
// into a result of 0 and the LastError text is outside the region and cannot
// catch it. So a body allocates nothing, looks maps up with find (never at or
// operator[]) and marks what it cannot handle for the calling thread to
// report after the loop, as the attractor gather and the collision broad
// phase do. The same body may also run on the calling thread, where a throw
// would escape; the rule holds for both paths so that the thread count never
// decides whether a failure is reported or fatal.
#pragma once

#include <cstdint>

namespace orrery {

// Bodies below which a streaming pass runs on the calling thread.
inline constexpr std::int64_t kStreamingParallelMinBodies = 8192;
// Pair evaluations (or similar units of work) below which a heavy loop does.
inline constexpr std::int64_t kHeavyParallelMinWork = 16384;

// Calls body(i) for i = 0 to count - 1, statically scheduled.
//
// body is taken by value and each thread works on its own copy. Hot loops
// pass a lambda that captures pointers and scalars by value ([=]), so that
// they live in a thread-private object the compiler knows no store in the
// loop can change; a by-reference capture makes it reload them on every
// iteration. (Never capture a container by value: it would be copied.)
template <typename Body>
inline void ParallelForStreaming(std::int64_t count, Body body) {
    if (count < kStreamingParallelMinBodies) {
        for (std::int64_t i = 0; i < count; ++i) body(i);
        return;
    }
#pragma omp parallel for schedule(static) firstprivate(body)
    for (std::int64_t i = 0; i < count; ++i) body(i);
}

// Calls body(i) for i = 0 to count - 1, one iteration per scheduled chunk;
// work estimates the loop's total cost in pair evaluations.
template <typename Body>
inline void ParallelForHeavy(std::int64_t count, std::int64_t work, Body body) {
    if (work < kHeavyParallelMinWork) {
        for (std::int64_t i = 0; i < count; ++i) body(i);
        return;
    }
#pragma omp parallel for schedule(dynamic, 1) firstprivate(body)
    for (std::int64_t i = 0; i < count; ++i) body(i);
}

}  // namespace orrery
