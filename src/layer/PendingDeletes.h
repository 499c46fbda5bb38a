// The deletes the host has asked for that the layer has yet to apply, in the
// order asked.
//
// One delete touches about fifteen cache lines at random places (the map's
// line, the body's line in each host-written array, the lists' slots and
// entries), each behind the one before it, and one export call cannot start
// the next call's loads. So a delete only enters its BodyId here, and the
// whole batch is applied at once before anything else looks at or changes
// the layer, one array at a time, each pass loading its lines far ahead
// (LayerState::ApplyPendingDeletes). The storage lives inside the object, so
// that entering a delete allocates nothing and cannot fail; a full queue is
// applied before it takes another.
#pragma once

#include <orrery/orrery.h>

#include <array>
#include <cstddef>

namespace orrery {

class PendingDeletes {
public:
    // Long enough that the loads started ahead of a batch's first deletes
    // are a small part of it, short enough to stay in the first-level cache.
    static constexpr std::size_t kCapacity = 512;

    bool empty() const { return size_ == 0; }
    bool full() const { return size_ == kCapacity; }
    std::size_t size() const { return size_; }
    BodyId operator[](std::size_t k) const { return ids_[k]; }

    // Enters a delete; the queue must not be full.
    void push_back(BodyId id) { ids_[size_++] = id; }
    void clear() { size_ = 0; }

private:
    std::array<BodyId, kCapacity> ids_{};
    std::size_t size_ = 0;
};

}  // namespace orrery
