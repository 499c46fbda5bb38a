// Gathering the broad phase's candidates from parallel tasks into one list
// ordered by checking body, without allocating inside the parallel loop.
#pragma once

#include "collisions/BroadPhase.h"
#include "util/Parallel.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace orrery::broadphase {

// Candidates a task collects on its stack before it appends them to the
// shared list: one lock per batch instead of one per pair.
inline constexpr std::size_t kCandidateBatch = 256;

// The shared list as the tasks see it. The threads append only within the
// storage it already has; a batch that does not fit is dropped and the
// overflow noted.
struct SharedList {
    CandidateOutput output;
    bool overflow = false;

    void Append(const CandidatePair* first, std::size_t count) {
        const std::lock_guard<std::mutex> lock(output.mutex);
        std::vector<CandidatePair>& list = output.candidates;
        if (list.capacity() - list.size() < count) {
            overflow = true;
            return;
        }
        list.insert(list.end(), first, first + count);
    }
};

// One task's batch, and its count of candidates per checking body.
class Batch {
public:
    Batch(SharedList& list, std::size_t* perBody) : list_(list), perBody_(perBody) {}
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch() { Flush(); }

    void Add(std::int32_t body, std::int32_t partner) {
        pairs_[filled_++] = CandidatePair{body, partner};
        ++perBody_[body];
        if (filled_ == kCandidateBatch) Flush();
    }

private:
    void Flush() {
        if (filled_ != 0) list_.Append(pairs_, filled_);
        filled_ = 0;
    }

    SharedList& list_;
    std::size_t* perBody_;
    CandidatePair pairs_[kCandidateBatch];
    std::size_t filled_ = 0;
};

// Runs search(task, batch) for every task as one heavy parallel loop; a task
// adds all of one body's candidates, in the order they are to keep. Then
// orders the list by checking body with a stable counting sort, so the result
// is that of a run on one thread whatever the number of threads. On return,
// perBody[i] is where body i's candidates end.
//
// When the list's storage is too small, the per-body counts are still
// complete: the list is grown once, on this thread, and the search run again.
// In the steady state (the list keeps its storage) it runs once.
template <typename Search>
void CollectCandidates(std::size_t bodies, std::size_t tasks, std::int64_t work, CandidateOutput output,
                       std::vector<std::size_t>& perBodyStorage, std::vector<CandidatePair>& ordered,
                       Search search) {
    perBodyStorage.resize(bodies);
    std::size_t* perBody = perBodyStorage.data();
    SharedList list{output};
    const auto run = [&] {
        std::fill(perBody, perBody + bodies, std::size_t{0});
        const auto task = [&list, perBody, search](std::int64_t t) {
            Batch batch(list, perBody);
            search(static_cast<std::size_t>(t), batch);
        };
        ParallelForHeavy(HeavyLoop::BroadPhase, static_cast<std::int64_t>(tasks), work, task);
    };
    run();
    if (list.overflow) {
        std::size_t total = 0;
        for (std::size_t i = 0; i < bodies; ++i) total += perBody[i];
        output.candidates.clear();
        // Room for some growth, so that a scene whose candidates slowly
        // increase does not search twice on every call.
        output.candidates.reserve(total + total / 8 + kCandidateBatch);
        list.overflow = false;
        run();
    }

    std::size_t offset = 0;
    for (std::size_t i = 0; i < bodies; ++i) {
        const std::size_t count = perBody[i];
        perBody[i] = offset;
        offset += count;
    }
    ordered.resize(output.candidates.size());
    for (const CandidatePair& pair : output.candidates) {
        ordered[perBody[static_cast<std::size_t>(pair.body)]++] = pair;
    }
    output.candidates.swap(ordered);
}

}  // namespace orrery::broadphase
