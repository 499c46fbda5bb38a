// The data of one computation layer, grouped by role, structure of arrays
// inside each group: the identity (the BodyId map, the BodyIds in dense
// order and the flag lists), five integration buffers, the properties the
// host writes and the values the operations derive. Every group names its
// arrays once, in its visitor; the body store's rules follow from the groups:
// a new body is appended to every array (the host arrays written from its
// record, the computed ones zeroed later, see ForEachHostArray), a delete
// moves the host arrays (the current buffer's host-written state and the
// properties) with the body's identity and nothing else, a swap exchanges
// two buffers whole.
//
// Plain data: nothing here knows the subsystems that compute on it. Their
// working storage lives in their own types (see docs/architecture.md).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "layer/BodyArray.h"
#include "layer/BodyIndexMap.h"
#include "layer/FlagList.h"
#include "layer/PendingDeletes.h"
#include "layer/Types.h"

namespace orrery {

// The role of a buffer quantity: what the host writes (and a delete moves, in
// the current buffer), or a rate that the operations derive.
template <bool Written>
struct QuantityRole {
    static constexpr bool hostWritten = Written;
};
inline constexpr QuantityRole<true> kHostWritten{};
inline constexpr QuantityRole<false> kDerived{};

// One copy of the bodies' dynamic state, with Array<T> as the storage of each
// quantity: BodyArray for the buffers themselves, a raw pointer for the
// views the integrator passes take of them.
template <template <typename> class Array>
struct BufferQuantities {
    Array<Vector3d> position;
    Array<Vector3d> velocity;
    Array<Vector3d> acceleration;
    Array<Quaterniond> orientation;
    Array<Vector3d> angularVelocity;      // in the body's own frame
    Array<Vector3d> angularAcceleration;  // no operation writes it: stays (0, 0, 0)
};

template <typename T>
using ArrayOf = BodyArray<T>;
template <typename T>
using PointerTo = T*;

using IntegrationBuffer = BufferQuantities<ArrayOf>;
// Raw pointers to one buffer's arrays. Two views of one buffer alias each
// other, so none of these pointers is __restrict.
using BufferView = BufferQuantities<PointerTo>;

// The one list of a buffer's quantities, in the order above: calls
// f(role, q...) with quantity q of every buffer (or view) given, so that one
// call can visit one buffer or walk several side by side.
template <typename F, typename... Buffers>
void ForEachQuantity(F&& f, Buffers&... b) {
    f(kHostWritten, b.position...);
    f(kHostWritten, b.velocity...);
    f(kDerived, b.acceleration...);
    f(kHostWritten, b.orientation...);
    f(kHostWritten, b.angularVelocity...);
    f(kDerived, b.angularAcceleration...);
}

// Exchanges two buffers' storage, array by array: no element is copied,
// and nothing is moved through a temporary buffer or freed.
inline void ExchangeBuffers(IntegrationBuffer& a, IntegrationBuffer& b) {
    ForEachQuantity([](auto, auto& x, auto& y) { x.swap(y); }, a, b);
}

inline BufferView ViewOf(IntegrationBuffer& buffer) {
    BufferView view{};
    ForEachQuantity([](auto, auto*& pointer, auto& array) { pointer = array.data(); }, view, buffer);
    return view;
}

// Per-body values the host writes: they move with a body when a delete gives
// it another dense index.
struct BodyProperties {
    BodyArray<double> mass;  // its length is N, the number of bodies
    BodyArray<double> radius;
    BodyArray<double> auxiliaryValue;
    BodyArray<std::uint32_t> flags;
    BodyArray<std::uint32_t> group;
    BodyArray<double> groupGravityScale;

    template <typename F>
    void ForEachArray(F&& f) {
        f(mass);
        f(radius);
        f(auxiliaryValue);
        f(flags);
        f(group);
        f(groupGravityScale);
    }
};

// Per-body values the operations derive: they stay at their dense index when
// a delete moves another body there, until the operation that writes them
// runs again.
struct DerivedValues {
    BodyArray<double> rocheRadius;
    BodyArray<double> minimumPeriapsis;
    BodyArray<BodyId> dominantAttractor;
    BodyArray<BodyId> shortestPeriodPartner;
    BodyArray<Vector3d> tidalVector;
    BodyArray<Vector3d> previousTidalVector;
    BodyArray<double> tidalChangeRate;

    template <typename F>
    void ForEachArray(F&& f) {
        f(rocheRadius);
        f(minimumPeriapsis);
        f(dominantAttractor);
        f(shortestPeriodPartner);
        f(tidalVector);
        f(previousTidalVector);
        f(tidalChangeRate);
    }
};

struct LayerState {
    // Identity: BodyId to dense index and back, always inverse to each other.
    // The way back is a per-body array: it moves with its body, like the
    // host-written values.
    BodyIndexMap bodyIdToIndex;
    BodyArray<BodyId> bodyIds;

    // BodyIds whose flags have Attractor, resp. Collidable, in the order they
    // were set, each with its dense index. The operations read them with
    // FlagList::PackIndices and PackEntries, which pass over the holes that
    // removals leave.
    FlagList attractorList;
    FlagList collidableList;

    std::array<IntegrationBuffer, kBufferCount> buffers;
    BodyProperties properties;
    DerivedValues derived;

    // Deletes asked for and not yet applied (see PendingDeletes). Everything
    // else in the state reads as if they had not been asked for; every
    // operation applies them first (CPUComputationLayer::Settled).
    PendingDeletes pendingDeletes;

    // Counts the writes, deletes and clears (a delete counts when it is
    // asked for, applied or not): while it stands, the bodies,
    // their dense indices, their properties and both lists are unchanged
    // (only the buffers may differ), so a subsystem may keep what it derived
    // from them instead of looking the lists up again.
    std::uint64_t revision = 0;

    // Every per-body array (the 43 of the groups above, the BodyIds and both
    // lists' slots) has room for this many bodies: an add grows them all in
    // one step when N reaches it.
    std::size_t bodyCapacity = 0;

    // N, the number of bodies: the length of the mass array.
    std::size_t BodyCount() const { return properties.mass.size(); }

    // The attractor and collidable lists' BodyIds, squeezed of their holes
    // first (see FlagList): for the checks that compare them with a model.
    const std::vector<BodyId>& Attractors() const { return attractorList.Entries(); }
    const std::vector<BodyId>& Collidables() const { return collidableList.Entries(); }

    // The computed arrays (see ForEachComputedArray) hold their values for
    // the bodies below this index. The bodies from it to N were added since
    // the arrays were last settled, and their elements there are yet to be
    // zeroed: SettleComputedArrays does that before anything reads them.
    std::size_t computedSettled = 0;

    // Applies f to every per-body array: the six quantities of each buffer,
    // buffer by buffer, then the properties, then the derived values.
    template <typename F>
    void ForEachBodyArray(F&& f) {
        for (IntegrationBuffer& buffer : buffers) {
            ForEachQuantity([&](auto, auto& array) { f(array); }, buffer);
        }
        properties.ForEachArray(f);
        derived.ForEachArray(f);
    }

    // The two kinds of per-body array (together, ForEachBodyArray's):
    //  - host arrays, filled from the host's record: the current buffer's
    //    host-written quantities and the properties. An add writes them, a
    //    delete moves them with the body's identity.
    //  - computed arrays, which only the operations write: the current
    //    buffer's rates, the other four buffers and the derived values. An
    //    add leaves them for SettleComputedArrays to zero, a delete leaves
    //    them at their dense index.
    template <typename F>
    void ForEachHostArray(F&& f) {
        ForEachQuantity(
            [&](auto role, auto& array) {
                if constexpr (decltype(role)::hostWritten) f(array);
            },
            buffers[kCurrentBuffer]);
        properties.ForEachArray(f);
    }
    template <typename F>
    void ForEachComputedArray(F&& f) {
        for (std::size_t b = 0; b < buffers.size(); ++b) {
            ForEachQuantity(
                [&](auto role, auto& array) {
                    if (b != static_cast<std::size_t>(kCurrentBuffer) || !decltype(role)::hostWritten) f(array);
                },
                buffers[b]);
        }
        derived.ForEachArray(f);
    }

    // Zeroes the computed arrays' elements of the bodies added since they
    // were last settled (orientations become the identity), one pass per
    // array. Every operation but writing and deleting bodies settles first.
    void SettleComputedArrays();

    // The body store: the exchange of body data with the host (BodyStore.cpp).
    // Write, read and swap work on the state as it stands: apply the pending
    // deletes first. A delete only enters the queue (applying it first when
    // full); a clear drops the queue with the bodies.
    void WriteBodyDataToArrays(const BodyData& body, std::uint32_t fields);
    void ReadBodyDataFromArrays(BodyData& body, std::uint32_t fields) const;
    void DeleteBodyFromArrays(BodyId bodyId);
    void Clear();
    void SwapIntegrationBuffers(std::uint32_t a, std::uint32_t b);

    // Applies the pending deletes in the order asked, one array at a time
    // (DeleteBatch.cpp), and empties the queue. The result is exactly that
    // of applying each delete when it was asked; unknown BodyIds are
    // ignored. Cannot fail. Where the passes run (BatchTasks) changes only
    // their speed; tests ask for the parallel tasks on layers too small to
    // be given them.
    enum class BatchTasks { ByCost, InParallel };
    void ApplyPendingDeletes(BatchTasks tasks = BatchTasks::ByCost);
};

}  // namespace orrery
