// One of the layer's ordered lists (the attractors, the collidables): the
// BodyIds whose flag has the list's bit, in the order in which the bit was
// set, each once, with each entry's dense index beside it.
//
// Removing an entry from the middle of an ordered array shifts everything
// after it, so a removal would cost time in proportion to the list. Here a
// removal only marks its entry as a hole, found through the body's slot (its
// entry's position, one per dense index). Readers pack the stored entries in
// order, passing over the holes (PackIndices, PackEntries), and take each
// entry's dense index from the list itself, so a read squeezes nothing. The
// holes are squeezed out, in one stable pass, only when they come to
// outnumber the entries: a squeeze of S stored entries then follows at least
// S / 2 removals, which keeps a removal O(1) amortized and the store within
// twice the list. The entries a reader sees, and their order, are exactly
// those that removing each entry at once would have left.
//
// The body store keeps the slots beside the other per-body arrays: grown,
// moved and shortened with them (AddBody, MoveBody, TruncateBodies).
#pragma once

#include <orrery/orrery.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "layer/BodyArray.h"
#include "layer/Prefetch.h"

namespace orrery {

class FlagList {
public:
    // The number of bodies in the list (holes not counted).
    std::size_t Count() const { return ids_.size() - holes_; }

    // Writes every entry's dense index, in list order with the holes passed
    // over, to index[0, Count()): what an operation reads the list for.
    // Reads only; allocates nothing and cannot fail.
    void PackIndices(std::int32_t* index) const { Pack<false>(nullptr, index); }
    // The same, with each entry's BodyId beside it in id[0, Count()).
    void PackEntries(BodyId* id, std::int32_t* index) const { Pack<true>(id, index); }

    // The list's BodyIds, with any holes squeezed out first, for the checks
    // that compare the list with a model. Squeezing changes how the list is
    // stored, never what it holds, so it is allowed on a const list; it must
    // not run while another thread reads the list.
    const std::vector<BodyId>& Entries() const {
        if (holes_ != 0) Compact();
        return ids_;
    }

    // Whether the body at dense index body is in the list.
    bool Lists(std::size_t body) const { return slot_[body] >= 0; }

    // Room for every per-body slot up to count bodies. May throw.
    void ReserveBodies(std::size_t count) { slot_.reserve(count); }
    // Room for one more entry, so that Append cannot fail. May throw. A full
    // store that is at least a quarter holes is squeezed instead of grown:
    // growing would copy every entry anyway, and the squeeze frees room for
    // at least a quarter of the store in appends before the next one.
    void ReserveEntry() {
        if (holes_ != 0 && ids_.size() == ids_.capacity() && 4 * holes_ >= ids_.size()) Compact();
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
    // The slots and entries must agree (as they do between the body store's
    // steps): the squeeze that may follow moves entries and rewrites slots.
    // Allocates nothing and cannot fail.
    void Remove(std::size_t body) {
        const std::int32_t slot = slot_[body];
        if (slot < 0) return;
        slot_[body] = kNoSlot;
        const auto k = static_cast<std::size_t>(slot);
        if (k + 1 == ids_.size()) {  // the last entry: nothing after it to keep in order
            ids_.pop_back();
            owner_.pop_back();
        } else {
            owner_[k] = kHole;
            firstHole_ = holes_ == 0 ? k : std::min(firstHole_, k);
            ++holes_;
        }
        if (holes_ > Count()) Compact();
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
    // Out-of-range indices and slots are ignored, so that a caller may
    // prefetch on a guess.
    void PrefetchSlot(std::size_t body) const {
        if (body < slot_.size()) PrefetchForWrite(slot_.data() + body);
    }
    void PrefetchEntry(std::size_t body) const {
        if (body >= slot_.size()) return;
        const std::int32_t slot = slot_[body];
        if (slot >= 0 && static_cast<std::size_t>(slot) < owner_.size()) PrefetchForWrite(owner_.data() + slot);
    }

    // Drops the slots from dense index count on, whose bodies have left the
    // list (a batch of deletes shortens the per-body arrays once, at its end).
    void TruncateBodies(std::size_t count) { slot_.resize(count); }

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
    // Every stored entry is written at the next free position, which moves
    // on only past a listed entry, so what a hole wrote is overwritten by the
    // next entry: no branch on the holes, which removals at random scatter
    // where no prediction finds them. The last entry ends the loop, so
    // nothing is written past Count().
    template <bool WithIds>
    void Pack(BodyId* id, std::int32_t* index) const {
        const std::size_t count = Count();
        const BodyId* ids = ids_.data();
        const std::int32_t* owner = owner_.data();
        for (std::size_t k = 0, n = 0; n < count; ++k) {
            const std::int32_t body = owner[k];
            index[n] = body;
            if constexpr (WithIds) id[n] = ids[k];
            n += body != kHole ? 1 : 0;
        }
    }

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

    // Mutable for Compact (see Entries). Between two calls the holes never
    // outnumber the entries (Remove squeezes when they would).
    mutable std::vector<BodyId> ids_;          // the entries, holes included
    mutable std::vector<std::int32_t> owner_;  // each entry's dense index, or kHole
    mutable BodyArray<std::int32_t> slot_;     // per body: its entry's position, or kNoSlot
    mutable std::size_t holes_ = 0;
    mutable std::size_t firstHole_ = 0;  // the lowest hole, while there are any
};

}  // namespace orrery
