// One of the layer's ordered lists (the attractors, the collidables): the
// BodyIds whose flag has the list's bit, in the order in which the bit was
// set, each once.
//
// Removing an entry from the middle of an ordered array shifts everything
// after it, so a removal would cost time in proportion to the list. Here a
// removal only marks its entry as a hole, found through the body's slot (its
// entry's position, one per dense index); the holes are squeezed out, in one
// stable pass, when the list is next read. A batch of removals between two
// reads then costs one pass in all, and the list a reader sees is exactly
// the list that removing each entry at once would have left.
//
// The body store keeps the slots beside the other per-body arrays: grown,
// moved and shrunk with them (AddBody, MoveBody, PopBody).
#pragma once

#include <orrery/orrery.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "layer/Prefetch.h"

namespace orrery {

class FlagList {
public:
    // The list, with any pending holes squeezed out first. Squeezing changes
    // how the list is stored, never what it holds, so it is allowed on a
    // const list; it runs on the calling thread, before any parallel loop
    // reads the list.
    const std::vector<BodyId>& Entries() const {
        if (holes_ != 0) Compact();
        return ids_;
    }

    // Whether the body at dense index body is in the list.
    bool Lists(std::size_t body) const { return slot_[body] >= 0; }

    // Room for every per-body slot up to count bodies. May throw.
    void ReserveBodies(std::size_t count) { slot_.reserve(count); }
    // Room for one more entry, so that Append cannot fail. May throw. A full
    // store that is at least half holes is squeezed instead of grown, so
    // that flags set and cleared over and over with no read in between keep
    // the store within twice the list (and the squeezing amortized).
    void ReserveEntry() {
        if (holes_ != 0 && ids_.size() == ids_.capacity() && 2 * holes_ >= ids_.size()) Compact();
        if (ids_.size() == ids_.capacity()) ids_.reserve(std::max<std::size_t>(8, 2 * ids_.capacity()));
        if (owner_.size() == owner_.capacity()) owner_.reserve(std::max<std::size_t>(8, 2 * owner_.capacity()));
    }

    // A new body at the next dense index, not in the list (its room reserved).
    void AddBody() { slot_.push_back(kNoSlot); }

    // Enters the body at dense index body, named id, at the end of the list.
    // The body must not be listed and an entry's room must be reserved.
    void Append(std::size_t body, BodyId id) {
        slot_[body] = static_cast<std::int32_t>(ids_.size());
        ids_.push_back(id);
        owner_.push_back(static_cast<std::int32_t>(body));
    }

    // Takes the body at dense index body out of the list, if it is listed.
    void Remove(std::size_t body) {
        const std::int32_t slot = slot_[body];
        if (slot < 0) return;
        slot_[body] = kNoSlot;
        const auto k = static_cast<std::size_t>(slot);
        if (k + 1 == ids_.size()) {  // the last entry: nothing after it to keep in order
            ids_.pop_back();
            owner_.pop_back();
            return;
        }
        owner_[k] = kHole;
        firstHole_ = holes_ == 0 ? k : std::min(firstHole_, k);
        ++holes_;
    }

    // The body at dense index from now stands at to (a delete fills the gap
    // at to with the last body). The body at to must have left the list.
    void MoveBody(std::size_t from, std::size_t to) {
        const std::int32_t slot = slot_[from];
        slot_[to] = slot;
        if (slot >= 0) owner_[static_cast<std::size_t>(slot)] = static_cast<std::int32_t>(to);
    }

    // Start loading what Remove and MoveBody will touch for the body at dense
    // index body: first its slot, then (once the slot has arrived) its entry.
    // Out-of-range indices are ignored: a batch of deletes prefetches for
    // indices that earlier deletes may have dropped.
    void PrefetchSlot(std::size_t body) const {
        if (body < slot_.size()) PrefetchForWrite(slot_.data() + body);
    }
    void PrefetchEntry(std::size_t body) const {
        if (body >= slot_.size()) return;
        const std::int32_t slot = slot_[body];
        if (slot >= 0 && static_cast<std::size_t>(slot) < owner_.size()) PrefetchForWrite(owner_.data() + slot);
    }

    // Drops the slot of the last dense index, whose body has left the list.
    void PopBody() { slot_.pop_back(); }

    // Empties the list and the slots; the storage stays.
    void Clear() {
        ids_.clear();
        owner_.clear();
        slot_.clear();
        holes_ = 0;
    }

    // The stored form, holes included, for the checks of the tests: the
    // number of stored entries, an entry's BodyId and its body (kHole for a
    // hole), a body's slot (kNoSlot when not listed).
    static constexpr std::int32_t kNoSlot = -1;
    static constexpr std::int32_t kHole = -1;
    std::size_t StoredCount() const { return ids_.size(); }
    BodyId StoredId(std::size_t k) const { return ids_[k]; }
    std::int32_t StoredOwner(std::size_t k) const { return owner_[k]; }
    std::int32_t SlotOf(std::size_t body) const { return slot_[body]; }
    std::size_t SlotsSize() const { return slot_.size(); }

private:
    // Moves every entry after the first hole down over the holes, in order,
    // and gives each moved body its new slot.
    void Compact() const {
        std::size_t to = firstHole_;
        const std::size_t stored = ids_.size();
        for (std::size_t k = firstHole_; k < stored; ++k) {
            const std::int32_t body = owner_[k];
            if (body == kHole) continue;
            ids_[to] = ids_[k];
            owner_[to] = body;
            slot_[static_cast<std::size_t>(body)] = static_cast<std::int32_t>(to);
            ++to;
        }
        ids_.resize(to);
        owner_.resize(to);
        holes_ = 0;
    }

    // Mutable for Compact (see Entries).
    mutable std::vector<BodyId> ids_;          // the entries, holes included
    mutable std::vector<std::int32_t> owner_;  // each entry's dense index, or kHole
    mutable std::vector<std::int32_t> slot_;   // per body: its entry's position, or kNoSlot
    mutable std::size_t holes_ = 0;
    mutable std::size_t firstHole_ = 0;  // the lowest hole, while there are any
};

}  // namespace orrery
