// Applying a batch of pending deletes, one array at a time.
//
// A delete fills the gap its body leaves with the last body: every array
// that moves with a body copies the last element over the deleted one, and
// the arrays shrink by one. What a batch does to such an array is then the
// same for every one of them, and each array can be given it whole in a
// pass of its own instead of one element per delete.
//
// What makes a delete slow is memory, not work: from 100,000 bodies up each
// of its fifteen or so lines (the map's, the body's in every host array, the
// lists') is a trip to memory, and done delete by delete each waits behind
// the lookups and branches of the one before. Here every pass but one knows
// all the addresses it will touch before it starts, so it loads them far
// ahead and keeps many in flight, and it walks one array's pages at a time.
// The passes:
//
//   1. Look-up: each BodyId's dense index in the map as the batch found it
//      (independent lookups, whose lines are loaded ahead).
//   2. Replay, on indices only: which position each delete empties and which
//      body fills it. Bodies only ever move from the end, so only the
//      batch's last K positions (K deletes) can change hands, and the replay
//      keeps them in two small tables; the flags it needs are those of the
//      bodies as the batch found them, since the flags array has not moved
//      yet. It records each delete's move with both bodies' flags, and then
//      each body that ends at another position (a relocation).
//   3. The map: the deleted BodyIds erased, in the order asked, then the
//      relocated bodies given their new index.
//   4. Every array that moves with a body (the host arrays and the BodyIds):
//      the relocations.
//   5. Each list: the recorded removals and moves of its members, in order.
//   6. Every per-body array shortened once to the new count.
//
// Passes 3 to 5 are independent tasks, each on a structure of its own (the
// map, each array, each list), so in a large layer, where their lines come
// from memory, they can run in parallel: one core keeps only so many misses
// in flight. Waking the workers costs 10 to 40 µs, though (the more on a
// virtual machine), so this pays only for the longest batches: measured on
// 8 and 15 cores, in a layer of a million bodies with listed bodies among
// the deleted a batch took typically 10 to 40% less time in parallel;
// without them, or at 100,000 bodies, it took longer.
//
// The result is the same in every byte as that of the deletes one by one:
// dense indices, values, the lists' orders and stored form (each list goes
// through the same changes in the same order), the map's table (the same
// erases in the same order; a move changes only an entry's value).
#include "layer/LayerState.h"
#include "layer/Prefetch.h"
#include "util/Parallel.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace orrery {
namespace {

// Elements between a line's prefetch and its use. A pass over an array does
// little per element, so it must run far ahead for a line from memory to
// arrive in time; the look-up, which does more, less far.
constexpr std::size_t kArrayAhead = 32;
constexpr std::size_t kLookupAhead = 16;

// Runs use(k) for k in [0, count), each after start(k + ahead): what use(k)
// touches was asked for `ahead` steps before it (the first `ahead` all at
// once, before the first use).
template <typename Start, typename Use>
void WithLookAhead(std::size_t count, std::size_t ahead, Start start, Use use) {
    for (std::size_t k = 0; k < std::min(count, ahead); ++k) start(k);
    for (std::size_t k = 0; k < count; ++k) {
        if (k + ahead < count) start(k + ahead);
        use(k);
    }
}

// When the tasks run in parallel: layers of at least this many bodies, at
// least this many deletes, and a list among the structures they change.
constexpr std::size_t kParallelMinBodies = std::size_t{1} << 19;
constexpr std::size_t kParallelMinDeletes = 64;

constexpr std::size_t kCapacity = PendingDeletes::kCapacity;
constexpr std::uint32_t kNone = ~std::uint32_t{0};

// One delete as the replay found it: the position it empties (to), the last
// position, whose body fills it (from; equal to to when the deleted body is
// last), both bodies' flags, and the deleted BodyId.
struct Move {
    std::uint32_t to;
    std::uint32_t from;
    std::uint32_t goneFlags;
    std::uint32_t fillerFlags;
    BodyId id;
};

// A body that began in the tail and ends the batch elsewhere: its final
// position (to, below the new count) and its first (from, at or past it).
struct Relocation {
    std::uint32_t to;
    std::uint32_t from;
};

// The dense indices the batch has deleted so far: an open-addressing set in
// a table of at least twice the batch's size, so the replay can tell a
// BodyId named twice (or unknown) from one still to delete. Only the part of
// the table that the batch's size needs is cleared, so that a batch of one
// costs little more than its delete.
class IndexSet {
public:
    explicit IndexSet(std::size_t count) {
        while ((std::size_t{1} << bits_) < 2 * count) ++bits_;
        std::fill(slots_.begin(), slots_.begin() + (std::ptrdiff_t{1} << bits_), kNone);
    }
    // Enters index; false if it was there already.
    bool Insert(std::uint32_t index) {
        const std::size_t mask = (std::size_t{1} << bits_) - 1;
        for (std::size_t k = (index * 0x9E3779B9u) >> (32 - bits_);; k = (k + 1) & mask) {
            if (slots_[k] == index) return false;
            if (slots_[k] == kNone) {
                slots_[k] = index;
                return true;
            }
        }
    }

private:
    static constexpr unsigned kMaxBits = 10;
    static_assert((std::size_t{1} << kMaxBits) >= 2 * kCapacity);
    unsigned bits_ = 2;
    std::array<std::uint32_t, std::size_t{1} << kMaxBits> slots_;
};

class DeleteBatch {
public:
    explicit DeleteBatch(LayerState& state) : s_(state), ids_(state.pendingDeletes) {}

    void Apply(LayerState::BatchTasks where) {
        const std::size_t before = s_.BodyCount();
        LookUp();
        Replay();
        Relocate();
        const std::int64_t tasks = RunTask(-1);
        const bool worthwhile = before >= kParallelMinBodies && count_ >= kParallelMinDeletes && listed_ != 0;
        if (where == LayerState::BatchTasks::InParallel || worthwhile) {
            ParallelFor(tasks, 1, [this](std::int64_t task) { RunTask(task); });
        } else {
            for (std::int64_t task = 0; task < tasks; ++task) RunTask(task);
        }

        const std::size_t n = before - count_;
        s_.ForEachBodyArray([&](auto& array) { array.resize(n); });
        s_.bodyIds.resize(n);
        s_.attractorList.TruncateBodies(n);
        s_.collidableList.TruncateBodies(n);
        s_.computedSettled = std::min(s_.computedSettled, n);
    }

private:
    // Runs one task of passes 3 to 5 and returns their number (with task -1,
    // runs none). No two tasks touch the same memory: the map's task reads
    // the moved bodies' BodyIds at their sources, which the BodyIds' task
    // only reads too (its copies write below the new count). The longest
    // tasks come first: the calling thread starts with them while the
    // workers wake, and they take the rest.
    std::int64_t RunTask(std::int64_t task) {
        std::int64_t next = 0;
        if (task == next++) UpdateMap();
        if (task == next++) ApplyTo(s_.attractorList, flag::Attractor);
        if (task == next++) ApplyTo(s_.collidableList, flag::Collidable);
        s_.ForEachHostArray([&](auto& array) {
            if (task == next++) ApplyTo(array);
        });
        if (task == next++) ApplyTo(s_.bodyIds);
        return next;
    }

    // Pass 1. Each index found also starts loading its flags, for the replay.
    void LookUp() {
        const BodyIndexMap& map = s_.bodyIdToIndex;
        WithLookAhead(
            ids_.size(), kLookupAhead, [&](std::size_t k) { map.prefetch(ids_[k]); },
            [&](std::size_t k) {
                const BodyIndexMap::Entry* found = map.find(ids_[k]);
                origin_[k] = found != nullptr ? static_cast<std::uint32_t>(found->index) : kNone;
                if (found != nullptr) PrefetchForWrite(s_.properties.flags.data() + found->index);
            });
    }

    // Pass 2. A position at or past tailStart_ is in the tail: the only
    // positions whose body can change during the batch. bodyAt_ holds the
    // body (as its index when the batch began) at each tail position, and
    // positionOf_ the position of each body that began in the tail (kNone
    // once deleted). Every other body keeps its position until deleted.
    void Replay() {
        const std::size_t count = ids_.size();
        const std::size_t n0 = s_.BodyCount();
        tailStart_ = n0 - std::min(n0, count);
        for (std::size_t t = 0; t < n0 - tailStart_; ++t) {
            bodyAt_[t] = static_cast<std::uint32_t>(tailStart_ + t);
            positionOf_[t] = static_cast<std::uint32_t>(tailStart_ + t);
        }
        const BodyArray<std::uint32_t>& flags = s_.properties.flags;
        IndexSet deleted(count);
        std::size_t n = n0;
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t body = origin_[k];
            if (body == kNone || !deleted.Insert(body)) continue;  // unknown, or deleted earlier in the batch
            const std::uint32_t at = InTail(body) ? positionOf_[body - tailStart_] : body;
            const auto last = static_cast<std::uint32_t>(n - 1);
            const std::uint32_t filler = bodyAt_[last - tailStart_];
            const std::uint32_t fillerFlags = at < last ? flags[filler] : 0u;
            moves_[count_++] = Move{at, last, flags[body], fillerFlags, ids_[k]};
            listed_ |= (flags[body] | fillerFlags) & (flag::Attractor | flag::Collidable);
            if (InTail(body)) positionOf_[body - tailStart_] = kNone;
            if (at < last) {
                if (InTail(at)) bodyAt_[at - tailStart_] = filler;
                positionOf_[filler - tailStart_] = at;
            }
            n = last;
        }
    }

    // The replay's outcome for the map and the arrays that move with a body:
    // each body that began in the tail and survives at another position,
    // one copy each however often the batch moved it. The sources all lie
    // at or past the new count and the destinations below it, so no copy
    // reads what another writes. (Sorting them by destination, to walk the
    // pages in order, cost more than it saved.)
    void Relocate() {
        const std::size_t tail = s_.BodyCount() - tailStart_;
        for (std::size_t t = 0; t < tail; ++t) {
            const std::uint32_t at = positionOf_[t];
            if (at != kNone && at != tailStart_ + t) {
                relocations_[relocated_++] = Relocation{at, static_cast<std::uint32_t>(tailStart_ + t)};
            }
        }
    }

    // Pass 3. Only values change when a body moves (not the table's layout),
    // so the moved bodies take their final index after the erases.
    void UpdateMap() {
        BodyIndexMap& map = s_.bodyIdToIndex;
        WithLookAhead(
            count_, kLookupAhead, [&](std::size_t k) { map.prefetch(moves_[k].id); },
            [&](std::size_t k) { map.erase(moves_[k].id); });
        const auto movedId = [&](std::size_t r) { return s_.bodyIds[relocations_[r].from]; };
        WithLookAhead(
            relocated_, kLookupAhead, [&](std::size_t r) { map.prefetch(movedId(r)); },
            [&](std::size_t r) { map.find(movedId(r))->index = static_cast<std::int32_t>(relocations_[r].to); });
    }

    // Pass 4, for one array.
    template <typename Array>
    void ApplyTo(Array& array) {
        auto* a = array.data();
        WithLookAhead(
            relocated_, kArrayAhead, [&](std::size_t r) { StartElement(a + relocations_[r].to); },
            [&](std::size_t r) { a[relocations_[r].to] = a[relocations_[r].from]; });
    }

    // An element whose size is not a power of two (a vector's 24 bytes) may
    // straddle two lines.
    template <typename T>
    static void StartElement(const T* element) {
        PrefetchForWrite(element);
        if constexpr ((sizeof(T) & (sizeof(T) - 1)) != 0) {
            PrefetchForWrite(reinterpret_cast<const char*>(element) + sizeof(T) - 1);
        }
    }

    // Pass 5, for one list: its members' removals and moves, in the order
    // the deletes made them. Its slots (the deleted body's and the filler's)
    // are loaded 2·kArrayAhead moves ahead, the entries they name kArrayAhead
    // ahead. A list that neither body of a
    // move is in is not touched for it.
    void ApplyTo(FlagList& list, std::uint32_t bit) {
        const auto touches = [&](const Move& m) { return ((m.goneFlags | m.fillerFlags) & bit) != 0; };
        for (std::size_t k = 0; k < count_; ++k) {
            if (k + 2 * kArrayAhead < count_ && touches(moves_[k + 2 * kArrayAhead])) {
                const Move& ahead = moves_[k + 2 * kArrayAhead];
                list.PrefetchSlot(ahead.to);
                if (ahead.fillerFlags & bit) list.PrefetchSlot(ahead.from);
            }
            if (k + kArrayAhead < count_ && touches(moves_[k + kArrayAhead])) {
                const Move& ahead = moves_[k + kArrayAhead];
                list.PrefetchEntry(ahead.to);
                if (ahead.fillerFlags & bit) list.PrefetchEntry(ahead.from);
            }
            const Move& m = moves_[k];
            if (m.goneFlags & bit) list.Remove(m.to);
            if (m.to < m.from && (m.fillerFlags & bit)) list.MoveBody(m.from, m.to);
        }
    }

    bool InTail(std::uint32_t position) const { return position >= tailStart_; }

    LayerState& s_;
    const PendingDeletes& ids_;
    std::array<std::uint32_t, kCapacity> origin_;      // per delete asked: the body's index, or kNone
    std::array<std::uint32_t, kCapacity> bodyAt_;      // per tail position: the body there
    std::array<std::uint32_t, kCapacity> positionOf_;  // per body that began in the tail: its position
    std::array<Move, kCapacity> moves_;
    std::size_t count_ = 0;  // the deletes that delete a body: moves_[0, count_)
    std::uint32_t listed_ = 0;  // the list flags of the moves' bodies, together
    std::array<Relocation, kCapacity> relocations_;
    std::size_t relocated_ = 0;
    std::size_t tailStart_ = 0;
};

}  // namespace

void LayerState::ApplyPendingDeletes(BatchTasks tasks) {
    if (pendingDeletes.empty()) return;
    DeleteBatch(*this).Apply(tasks);
    pendingDeletes.clear();
}

}  // namespace orrery
