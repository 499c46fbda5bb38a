// The library's parallel loops, by kind, and the runtime that runs them: the
// one place where either is chosen.
//
// Runtime. The build picks one (ORRERY_PARALLEL_RUNTIME in CMake):
//  - oneTBB, the default wherever it exists: work stealing, the calling
//    thread takes part, idle workers sleep instead of spinning, and a loop
//    ends when its last chunk is done, not when every worker has checked in.
//    A worker that shares its core with another process therefore delays a
//    loop by at most the chunk it holds, and its remaining chunks are stolen.
//  - OpenMP (for targets without oneTBB, such as MinGW): the same chunks,
//    scheduled dynamically. Its workers spin while they wait, so it loses
//    more speed next to busy cores.
// Both use the CPUs of the process's affinity mask, as it stands when the
// library first runs a parallel loop.
//
// Results never depend on the runtime, the number of threads or the
// schedule: each iteration writes only its own entries, and every sum is
// formed by one thread in a fixed order.
//
// Loop kinds. A chunk is the unit a thread takes at a time; its size (the
// grain) is chosen per kind so that it costs a few tens of microseconds:
// long enough that scheduling is noise, short enough that a worker the
// operating system puts aside holds back only a small share of a call.
//  - Streaming passes (the integrators' per-body updates, copies and
//    fills): a few loads and stores per body, so chunks of many bodies.
//  - Heavy loops (gravity, the collision broad phase, tides), whose
//    iterations are uneven and costly: chunks of a fixed amount of work.
// A loop too small to repay waking another thread runs on the calling
// thread without calling the runtime at all.
//
// A loop body never throws. Under OpenMP an exception that leaves a
// parallel region ends the host process (std::terminate); oneTBB would
// cancel the loop's other chunks and carry it out half done. Either way the
// export frame, which turns failures into a result of 0 and the LastError
// text, could not report it faithfully. So a body allocates nothing, looks
// maps up with find (never at or operator[]) and marks what it cannot
// handle for the calling thread to report after the loop, as the attractor
// gather and the collision broad phase do. The same body may also run on
// the calling thread, where a throw would escape; the rule holds for both
// paths so that the thread count never decides how a failure ends.
#pragma once

#include <algorithm>
#include <cstdint>

#if defined(ORRERY_PARALLEL_TBB)
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#elif defined(ORRERY_PARALLEL_OPENMP)
#include <omp.h>
#else
#error "Parallel.h needs ORRERY_PARALLEL_TBB or ORRERY_PARALLEL_OPENMP"
#endif

#if defined(__SANITIZE_THREAD__)
#define ORRERY_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORRERY_TSAN 1
#endif
#endif
#if defined(ORRERY_TSAN) && defined(ORRERY_PARALLEL_TBB)
#include <sanitizer/tsan_interface.h>
#endif

namespace orrery {

// The heavy loops, each with its own measure of work.
enum class HeavyLoop {
    Gravity,      // work: pair evaluations
    BroadPhase,   // work: pair bounds tested (or their equivalent in grid queries, sorting)
    NarrowPhase,  // work: candidate pairs whose contact interval is solved
    Tides,        // work: pair evaluations
};

// Units of each heavy loop's work that one thread gets through in a
// microsecond, roughly: a gravity pair costs about a nanosecond with the
// vector kernel, a broad-phase bound half that, a tidal pair four and a
// contact interval some forty.
inline constexpr std::int64_t WorkPerMicrosecond(HeavyLoop loop) {
    switch (loop) {
        case HeavyLoop::Gravity:
            return 1024;
        case HeavyLoop::BroadPhase:
            return 2048;
        case HeavyLoop::NarrowPhase:
            return 24;
        case HeavyLoop::Tides:
            return 256;
    }
    return 1024;
}

// Below these sizes a loop runs on the calling thread. Waking the workers
// and waiting for the last chunk costs about 10 microseconds; measured on
// 15 cores, a streaming pass gains from threads from about 4,096 bodies and
// gravity from about 32,768 pairs (180 bodies that all attract), where
// either takes some 20 to 30 microseconds on one thread.
//
// Bodies below which a streaming pass runs on the calling thread.
inline constexpr std::int64_t kStreamingParallelMinBodies = 4096;
// Bodies per chunk of a streaming pass: at most the first, and fewer for
// passes that would otherwise give each thread less than four chunks, but
// never fewer than the second.
inline constexpr std::int64_t kStreamingGrain = 4096;
inline constexpr std::int64_t kStreamingMinGrain = 1024;
// One thread's time below which a heavy loop runs on the calling thread.
inline constexpr std::int64_t kHeavyParallelMinMicroseconds = 32;
// Time per chunk of a heavy loop: at most the first, and less for loops that
// would otherwise give each thread less than four chunks, but never less
// than the second.
inline constexpr std::int64_t kHeavyChunkMicroseconds = 32;
inline constexpr std::int64_t kHeavyMinChunkMicroseconds = 4;
// Chunks per thread that a loop aims for, so that the threads which find
// their cores free take over the share of one that does not.
inline constexpr std::int64_t kChunksPerThread = 4;

namespace parallel_detail {

#if defined(ORRERY_TSAN) && defined(ORRERY_PARALLEL_TBB)
// oneTBB hands chunks to its workers inside its own, uninstrumented code,
// so ThreadSanitizer cannot see that a loop's chunks start after the code
// before the loop and end before the code after it. These two marks state
// exactly that, and nothing more: chunks of one loop stay unordered among
// themselves, so a race between iterations is still reported. The marks
// are the loop's own (the address of its body, and the byte after it), so
// loops that host threads run at the same time on distinct layers are not
// ordered by them either, and a race between those layers is reported too.
inline const char* JoinMark(const void* body) {
    return static_cast<const char*>(body) + 1;
}
inline void Fork(const void* body) {
    __tsan_release(const_cast<void*>(body));
}
inline void ChunkStart(const void* body) {
    __tsan_acquire(const_cast<void*>(body));
}
inline void ChunkEnd(const void* body) {
    __tsan_release(const_cast<char*>(JoinMark(body)));
}
inline void Join(const void* body) {
    __tsan_acquire(const_cast<char*>(JoinMark(body)));
}
#else
inline void Fork(const void*) {}
inline void ChunkStart(const void*) {}
inline void ChunkEnd(const void*) {}
inline void Join(const void*) {}
#endif

// One chunk of a loop: the body copied into a local object, then called for
// each index of the chunk.
template <typename Body>
void RunChunk(const void* body, std::int64_t begin, std::int64_t end) {
    ChunkStart(body);
    const Body local = *static_cast<const Body*>(body);
    for (std::int64_t i = begin; i < end; ++i) local(i);
    ChunkEnd(body);
}

#if defined(ORRERY_PARALLEL_TBB)
// What oneTBB runs for every loop: a pointer to the loop's RunChunk and to
// its body. One type for all loops keeps oneTBB's task code instantiated
// once, and the names in a stack trace short enough for the sanitizers'
// symbolizer, at the cost of one indirect call per chunk.
struct Chunks {
    void (*run)(const void*, std::int64_t, std::int64_t);
    const void* body;
    void operator()(const oneapi::tbb::blocked_range<std::int64_t>& range) const {
        run(body, range.begin(), range.end());
    }
};
#endif

}  // namespace parallel_detail

// Calls body(i) for i = 0 to count - 1 in chunks of at most grain
// iterations. body is copied once per chunk into a local object: the hot
// loops pass lambdas that capture pointers and scalars by value ([=]), and a
// local copy whose address never escapes lets the compiler keep them in
// registers, where a shared object would have to be reloaded after every
// store. (Never capture a container by value: it would be copied.)
template <typename Body>
void ParallelFor(std::int64_t count, std::int64_t grain, const Body& body) {
    using namespace parallel_detail;
    grain = std::max<std::int64_t>(grain, 1);
    Fork(&body);
#if defined(ORRERY_PARALLEL_TBB)
    // The simple partitioner splits to the grain and no further: every chunk
    // holds between grain / 2 and grain iterations.
    const Chunks chunks{&RunChunk<Body>, &body};
    oneapi::tbb::parallel_for(
        oneapi::tbb::blocked_range<std::int64_t>(0, count, static_cast<std::size_t>(grain)), chunks,
        oneapi::tbb::simple_partitioner());
#else
    const std::int64_t chunks = (count + grain - 1) / grain;
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t c = 0; c < chunks; ++c) RunChunk<Body>(&body, c * grain, std::min(count, (c + 1) * grain));
#endif
    Join(&body);
}

// The number of threads the parallel loops use at most, the caller's
// included.
inline int ParallelThreads() {
#if defined(ORRERY_PARALLEL_TBB)
    const auto limit = oneapi::tbb::global_control::active_value(oneapi::tbb::global_control::max_allowed_parallelism);
    return static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(oneapi::tbb::this_task_arena::max_concurrency()), limit));
#else
    return omp_get_max_threads();
#endif
}

// Both loops below take the body by reference and, below their threshold,
// run it from a local copy on the calling thread: a body taken by value
// would be copied a second time into a parameter that must live in memory
// (the parallel path takes its address), and that copy, with moves that
// straddle the stores of the first, stalls the store-to-load forwarding of
// every one of them, a cost that a pass over a few bodies feels whole.

// Calls body(i) for i = 0 to count - 1: a streaming pass over bodies.
template <typename Body>
inline void ParallelForStreaming(std::int64_t count, const Body& body) {
    if (count < kStreamingParallelMinBodies) {
        const Body local = body;
        for (std::int64_t i = 0; i < count; ++i) local(i);
        return;
    }
    const std::int64_t share = count / (kChunksPerThread * ParallelThreads());
    ParallelFor(count, std::clamp(share, kStreamingMinGrain, kStreamingGrain), body);
}

// Calls body(i) for i = 0 to count - 1, a heavy loop whose iterations
// together cost about work units of its kind.
template <typename Body>
inline void ParallelForHeavy(HeavyLoop loop, std::int64_t count, std::int64_t work, const Body& body) {
    const std::int64_t rate = WorkPerMicrosecond(loop);
    if (work < kHeavyParallelMinMicroseconds * rate || count < 2) {
        const Body local = body;
        for (std::int64_t i = 0; i < count; ++i) local(i);
        return;
    }
    const std::int64_t share = work / (kChunksPerThread * ParallelThreads());
    const std::int64_t chunkWork = std::clamp(share, kHeavyMinChunkMicroseconds * rate, kHeavyChunkMicroseconds * rate);
    // Iterations per chunk, from the average cost of an iteration.
    const std::int64_t perIteration = std::max<std::int64_t>(work / count, 1);
    ParallelFor(count, std::max<std::int64_t>(chunkWork / perIteration, 1), body);
}

// The number of threads the parallel loops use when nothing limits them:
// one per CPU of the process's affinity mask.
inline int AvailableThreads() {
#if defined(ORRERY_PARALLEL_TBB)
    return oneapi::tbb::info::default_concurrency();
#else
    return omp_get_num_procs();
#endif
}

// While it lives, the parallel loops of the whole process use at most
// threads threads, the caller's included. For tests and benchmarks that
// compare thread counts; the library itself never limits them.
class ThreadLimit {
public:
#if defined(ORRERY_PARALLEL_TBB)
    explicit ThreadLimit(int threads)
        : control_(oneapi::tbb::global_control::max_allowed_parallelism,
                   static_cast<std::size_t>(std::max(threads, 1))) {}
#else
    explicit ThreadLimit(int threads) : saved_(omp_get_max_threads()) {
        omp_set_num_threads(std::max(threads, 1));
    }
    ~ThreadLimit() {
        omp_set_num_threads(saved_);
    }
#endif
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;

private:
#if defined(ORRERY_PARALLEL_TBB)
    oneapi::tbb::global_control control_;
#else
    int saved_;
#endif
};

}  // namespace orrery
