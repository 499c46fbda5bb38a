// The BodyId-to-dense-index map: open addressing with linear probing in one
// flat table of (BodyId, index) pairs, so that a lookup is usually one cache
// line and an insert or erase allocates nothing. A node-based map allocates
// a node per body and chases a pointer per lookup, which made adding and
// deleting bodies several times dearer than the rest of the work.
//
// The names follow the standard containers (find, end, at, count, size), so
// that a reader looks bodies up as it would in any map. Only the body store
// changes it, and it reserves room before every change it makes, so that a
// change can never fail half done.
#pragma once

#include <orrery/orrery.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "layer/Prefetch.h"

namespace orrery {

class BodyIndexMap {
public:
    // One slot of the table. An empty slot has a negative index (a dense
    // index never is), so every BodyId value can be a key.
    struct Entry {
        BodyId bodyId;
        std::int32_t index;  // the body's dense index
    };

    // Null when the map does not hold id.
    const Entry* find(BodyId id) const {
        if (table_.empty()) return nullptr;
        for (std::size_t k = Home(id);; k = (k + 1) & mask_) {
            const Entry& e = table_[k];
            if (e.index < 0) return nullptr;
            if (e.bodyId == id) return &e;
        }
    }
    Entry* find(BodyId id) { return const_cast<Entry*>(static_cast<const BodyIndexMap&>(*this).find(id)); }
    const Entry* end() const { return nullptr; }

    // The index of id; throws std::out_of_range when the map does not hold it.
    std::int32_t at(BodyId id) const {
        const Entry* e = find(id);
        if (e == nullptr) throw std::out_of_range("No body has the BodyId " + std::to_string(id));
        return e->index;
    }
    // Starts loading the line where id's entry lies, for a lookup to come
    // (a batch of deletes looks up the bodies ahead while it works on one).
    void prefetch(BodyId id) const {
        if (!table_.empty()) PrefetchForWrite(&table_[Home(id)]);
    }

    // Starts loading the line of the run of eight BodyIds after id's. A host
    // that adds its bodies in sequence then finds that line in the cache
    // when it gets there, instead of waiting for it once every eight adds;
    // for any other order it wastes one load.
    void PrefetchNextRun(BodyId id) const {
        if (!table_.empty()) PrefetchForWrite(&table_[Home(static_cast<BodyId>(static_cast<std::uint32_t>(id) + 8u))]);
    }

    std::size_t count(BodyId id) const { return find(id) != nullptr ? 1 : 0; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Makes room for count entries, so that the inserts up to that size
    // cannot fail. May throw std::bad_alloc, leaving the map as it was.
    void reserve(std::size_t count) {
        if (count <= MaxLoad(table_.size())) return;
        std::size_t slots = table_.empty() ? kMinimumSlots : table_.size();
        while (count > MaxLoad(slots)) slots *= 2;
        std::vector<Entry> grown(slots, Entry{0, -1});
        table_.swap(grown);
        mask_ = slots - 1;
        shift_ = 64 + kLineBits;  // 64 minus the bits of a line number
        for (std::size_t s = slots; s > 1; s /= 2) --shift_;
        for (const Entry& e : grown) {
            if (e.index >= 0) Place(e);
        }
    }

    // Enters id -> index. id must be absent, index non-negative and the room
    // reserved.
    void emplace(BodyId id, std::int32_t index) {
        Place(Entry{id, index});
        ++size_;
    }

    // Removes id if the map holds it. The entries after it in its run move
    // back into the gap (backward-shift deletion), so the table never holds
    // tombstones and lookups never slow down with churn.
    void erase(BodyId id) {
        if (table_.empty()) return;
        std::size_t gap = Home(id);
        for (;; gap = (gap + 1) & mask_) {
            if (table_[gap].index < 0) return;
            if (table_[gap].bodyId == id) break;
        }
        for (std::size_t k = (gap + 1) & mask_;; k = (k + 1) & mask_) {
            const Entry e = table_[k];
            if (e.index < 0) break;
            // e may fill the gap unless its home lies cyclically in (gap, k].
            const std::size_t home = Home(e.bodyId);
            const bool homeAfterGap = gap <= k ? (home > gap && home <= k) : (home > gap || home <= k);
            if (!homeAfterGap) {
                table_[gap] = e;
                gap = k;
            }
        }
        table_[gap].index = -1;
        --size_;
    }

    // Empties the map and keeps its table.
    void clear() {
        for (Entry& e : table_) e.index = -1;
        size_ = 0;
    }

private:
    static constexpr std::size_t kMinimumSlots = 16;
    static constexpr unsigned kLineBits = 3;  // 8 slots of 8 bytes: one cache line

    // At most half the slots are used: short probe runs at a cost of 8 to 16
    // bytes a body.
    static std::size_t MaxLoad(std::size_t slots) { return slots / 2; }

    // Eight consecutive BodyIds share one cache line of the table (the low
    // three bits pick the slot in it), and the line of each run of eight is
    // spread over the table by Fibonacci hashing (the high bits of the run's
    // number times 2^64 / phi). A host that numbers its bodies in sequence
    // then adds them at one cache miss per eight, and BodyIds that differ
    // only in their high bits still land on lines of their own.
    std::size_t Home(BodyId id) const {
        const auto key = static_cast<std::uint32_t>(id);
        const std::uint64_t line = (static_cast<std::uint64_t>(key >> kLineBits) * 0x9E3779B97F4A7C15ull) >> shift_;
        return static_cast<std::size_t>(line << kLineBits | (key & ((1u << kLineBits) - 1)));
    }

    void Place(const Entry& e) {
        std::size_t k = Home(e.bodyId);
        while (table_[k].index >= 0) k = (k + 1) & mask_;
        table_[k] = e;
    }

    std::vector<Entry> table_;  // a power of two slots, or none
    std::size_t mask_ = 0;
    unsigned shift_ = 64;  // 64 minus the bits of a line number
    std::size_t size_ = 0;
};

}  // namespace orrery
