// Applying a batch of pending deletes with their memory latency hidden.
//
// One delete alone waits on a chain of cache misses, each link needing the
// one before: the BodyId's line of the map gives the dense index; the index
// gives the body's line in every host-written array and its two list slots;
// the slots give its list entries. The body that fills the gap adds its map
// line and its list entries. From 100,000 bodies up each link is a trip to
// memory, and nothing overlaps them.
//
// The BodyIds of a batch are all known before the first is applied, so a
// pipeline walks ahead of the delete it applies, one link per stage, with
// the distance between stages long enough for a line to arrive:
//
//   delete k + 3d  the map line of its BodyId;
//   delete k + 2d  its dense index (its map line has arrived), then its line
//                  in every host array and its list slots, and the same
//                  lines of the body expected to fill its gap;
//   delete k + d   its list entries (its slots have arrived), and the map
//                  line and list entries of the body expected to fill its gap;
//   delete k       applied, by DeleteBodyNow.
//
// The misses of 3d deletes are then in flight at once. What the stages find
// ahead can be stale by the time its delete runs (an earlier delete of the
// batch may move that body or drop its index, or delete an unknown BodyId, so
// that another body fills the gap): a stale prefetch only wastes one load.
// The deletes themselves run in order, each with its own lookups, so the
// result is exactly that of applying each delete when it was asked.
#include "layer/LayerState.h"
#include "layer/Prefetch.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace orrery {
namespace {

// Deletes between two stages: long enough for a line to arrive while the
// deletes in between run (measured from 10,000 to 1,000,000 bodies: 4 is
// too short at the largest, 16 no better than 8). Every line a delete loads
// it also writes, so the lines are fetched ready to be written.
constexpr std::size_t kAhead = 8;

class DeletePipeline {
public:
    explicit DeletePipeline(LayerState& state) : state_(state), ids_(state.pendingDeletes) {}

    void Run() {
        const std::size_t count = ids_.size();
        // Fill the pipeline: the first deletes' stages run back to back, so
        // their loads at least overlap each other.
        for (std::size_t k = 0; k < std::min(count, 3 * kAhead); ++k) StartMapLine(k);
        for (std::size_t k = 0; k < std::min(count, 2 * kAhead); ++k) StartBodyLines(k, k);
        for (std::size_t k = 0; k < std::min(count, kAhead); ++k) StartListEntries(k, k);
        for (std::size_t k = 0; k < count; ++k) {
            if (k + 3 * kAhead < count) StartMapLine(k + 3 * kAhead);
            if (k + 2 * kAhead < count) StartBodyLines(k + 2 * kAhead, 2 * kAhead);
            if (k + kAhead < count) StartListEntries(k + kAhead, kAhead);
            state_.DeleteBodyNow(ids_[k]);
        }
    }

private:
    static constexpr std::size_t kNotFound = ~std::size_t{0};
    static constexpr std::size_t kRing = 4 * kAhead;  // holds the indices found from stage 2 to stage 3

    void StartMapLine(std::size_t k) { state_.bodyIdToIndex.prefetch(ids_[k]); }

    // pendingBefore (here and below): the deletes still to run before
    // delete k. Each takes one body off the end unless its BodyId is
    // unknown, so the body expected to fill delete k's gap is the one
    // pendingBefore places before the last.
    void StartBodyLines(std::size_t k, std::size_t pendingBefore) {
        const BodyIndexMap::Entry* found = state_.bodyIdToIndex.find(ids_[k]);
        const std::size_t i = found != nullptr ? static_cast<std::size_t>(found->second) : kNotFound;
        index_[k % kRing] = i;
        if (i == kNotFound) return;
        StartBodyLinesAt(i);
        // The filler's lines are near the end, where the deletes before have
        // just been, but a host's writes since its arrival may have evicted them.
        const std::size_t filler = Filler(pendingBefore);
        if (filler != kNotFound && filler > i) StartBodyLinesAt(filler);
    }

    void StartListEntries(std::size_t k, std::size_t pendingBefore) {
        const std::size_t i = index_[k % kRing];
        if (i == kNotFound) return;
        state_.attractorList.PrefetchEntry(i);
        state_.collidableList.PrefetchEntry(i);
        const std::size_t filler = Filler(pendingBefore);
        if (filler == kNotFound || filler <= i) return;
        state_.bodyIdToIndex.prefetch(state_.bodyIds[filler]);
        state_.attractorList.PrefetchEntry(filler);
        state_.collidableList.PrefetchEntry(filler);
    }

    // The body's line in every array a delete reads or writes at its index.
    void StartBodyLinesAt(std::size_t i) {
        StartLine(state_.bodyIds, i);
        state_.ForEachHostArray([&](const auto& array) { StartLine(array, i); });
        state_.attractorList.PrefetchSlot(i);
        state_.collidableList.PrefetchSlot(i);
    }

    std::size_t Filler(std::size_t pendingBefore) const {
        const std::size_t n = state_.BodyCount();
        return n > pendingBefore + 1 ? n - 1 - pendingBefore : kNotFound;
    }

    template <typename Array>
    static void StartLine(const Array& array, std::size_t i) {
        if (i < array.size()) PrefetchForWrite(array.data() + i);
    }

    LayerState& state_;
    const PendingDeletes& ids_;
    std::array<std::size_t, kRing> index_{};
};

}  // namespace

void LayerState::ApplyPendingDeletes() {
    if (pendingDeletes.empty()) return;
    DeletePipeline(*this).Run();
    pendingDeletes.clear();
}

}  // namespace orrery
