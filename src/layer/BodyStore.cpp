// The exchange of body data with the host: writing (adding) bodies, reading
// them back, deleting them, clearing the layer and swapping buffers.
#include "layer/BufferIndex.h"
#include "layer/LayerState.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace orrery {
namespace {

// The capacity that the per-body arrays grow to when they are full:
// geometric, so that each body is copied about once on average.
std::size_t GrownCapacity(std::size_t current) { return std::max<std::size_t>(8, 2 * current); }

}  // namespace

void LayerState::WriteBodyDataToArrays(const BodyData& body, std::uint32_t fields) {
    ++revision;
    const BodyId id = body.BodyId;
    const BodyIndexMap::Entry* found = bodyIdToIndex.find(id);
    const bool isNew = found == bodyIdToIndex.end();
    if (isNew) {
        fields = field::All;  // a new body takes every writable field
    }

    // Everything that can fail (allocation) happens before the first change,
    // so that a failure leaves the layer exactly as it was.
    BodyArray<std::uint32_t>& flags = properties.flags;
    const std::uint32_t oldFlags = isNew ? 0u : flags[static_cast<std::size_t>(found->index)];
    const std::uint32_t newFlags = body.Flags;
    const bool writeFlags = (fields & field::Flags) != 0;
    const std::uint32_t changed = writeFlags ? (oldFlags ^ newFlags) : 0u;
    const bool addAttractor = (changed & flag::Attractor) && (newFlags & flag::Attractor);
    const bool addCollidable = (changed & flag::Collidable) && (newFlags & flag::Collidable);
    if (addAttractor) attractorList.ReserveEntry();
    if (addCollidable) collidableList.ReserveEntry();

    std::size_t i;
    if (isNew) {
        const std::size_t n = BodyCount();
        if (n >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw std::length_error("A computation layer holds at most 2147483647 bodies");
        }
        if (n == bodyCapacity) {
            // One growth step for every per-body array. An array that has
            // grown before a later one fails keeps only a larger capacity.
            // The computed arrays keep only their settled elements: the rest
            // are zeroed when they are settled.
            const std::size_t capacity = GrownCapacity(bodyCapacity);
            ForEachHostArray([&](auto& array) { array.reserve(capacity); });
            ForEachComputedArray([&](auto& array) { array.ReserveKeeping(capacity, computedSettled); });
            bodyIds.reserve(capacity);
            attractorList.ReserveBodies(capacity);
            collidableList.ReserveBodies(capacity);
            bodyCapacity = capacity;
        }
        bodyIdToIndex.reserve(n + 1);
        // Cannot throw from here on: every array and the map have room. The
        // host arrays' new elements are all written below (a new body takes
        // every field); the computed arrays' wait to be settled.
        ForEachBodyArray([](auto& array) { array.Extend(); });
        bodyIds.push_back(id);
        attractorList.AddBody();
        collidableList.AddBody();
        bodyIdToIndex.emplace(id, static_cast<std::int32_t>(n));
        bodyIdToIndex.PrefetchNextRun(id);
        i = n;
    } else {
        i = static_cast<std::size_t>(found->index);
    }

    IntegrationBuffer& current = buffers[kCurrentBuffer];
    BodyProperties& p = properties;
    if (fields & field::Position) current.position[i] = body.Position;
    if (fields & field::Velocity) current.velocity[i] = body.Velocity;
    if (fields & field::Orientation) current.orientation[i] = body.Orientation;
    if (fields & field::AngularVelocity) current.angularVelocity[i] = body.AngularVelocity;
    if (fields & field::Mass) p.mass[i] = body.Mass;
    if (fields & field::Radius) p.radius[i] = body.Radius;
    if (fields & field::AuxiliaryValue) p.auxiliaryValue[i] = body.AuxiliaryValue;
    if (fields & field::Group) {
        p.group[i] = body.Group;
        p.groupGravityScale[i] = body.GroupGravityScale;
    }
    if (writeFlags) {
        if (changed & flag::Attractor) {
            if (addAttractor) attractorList.Append(i, id);
            else attractorList.Remove(i);
        }
        if (changed & flag::Collidable) {
            if (addCollidable) collidableList.Append(i, id);
            else collidableList.Remove(i);
        }
        flags[i] = newFlags;
    }
}

void LayerState::ReadBodyDataFromArrays(BodyData& body, std::uint32_t fields) const {
    const BodyIndexMap::Entry* found = bodyIdToIndex.find(body.BodyId);
    if (found == bodyIdToIndex.end()) return;
    const auto i = static_cast<std::size_t>(found->index);

    const IntegrationBuffer& current = buffers[kCurrentBuffer];
    const BodyProperties& p = properties;
    const DerivedValues& d = derived;
    if (fields & field::Position) body.Position = current.position[i];
    if (fields & field::Velocity) body.Velocity = current.velocity[i];
    if (fields & field::Acceleration) body.Acceleration = current.acceleration[i];
    if (fields & field::Orientation) body.Orientation = current.orientation[i];
    if (fields & field::AngularVelocity) body.AngularVelocity = current.angularVelocity[i];
    if (fields & field::AngularAcceleration) body.AngularAcceleration = current.angularAcceleration[i];
    if (fields & field::Mass) body.Mass = p.mass[i];
    if (fields & field::Radius) body.Radius = p.radius[i];
    if (fields & field::AuxiliaryValue) body.AuxiliaryValue = p.auxiliaryValue[i];
    if (fields & field::Group) {
        body.Group = p.group[i];
        body.GroupGravityScale = p.groupGravityScale[i];
    }
    if (fields & field::DominantAttractor) body.DominantAttractor = static_cast<std::uint32_t>(d.dominantAttractor[i]);
    if (fields & field::ShortestPeriodPartner) {
        body.ShortestPeriodPartner = static_cast<std::uint32_t>(d.shortestPeriodPartner[i]);
    }
    if (fields & field::RocheRadius) body.RocheRadius = d.rocheRadius[i];

    body.Flags = p.flags[i];
    body.MinimumPeriapsis = d.minimumPeriapsis[i];
    body.TidalVector = d.previousTidalVector[i];
    body.TidalChangeRate = d.tidalChangeRate[i];
}

void LayerState::DeleteBodyFromArrays(BodyId bodyId) {
    ++revision;
    if (pendingDeletes.full()) ApplyPendingDeletes();
    pendingDeletes.push_back(bodyId);
}

void LayerState::Clear() {
    ++revision;
    pendingDeletes.clear();  // their bodies go with the rest
    ForEachBodyArray([](auto& array) { array.clear(); });
    bodyIds.clear();
    attractorList.Clear();
    collidableList.Clear();
    bodyIdToIndex.clear();
    computedSettled = 0;
}

void LayerState::SettleComputedArrays() {
    const std::size_t n = BodyCount();
    if (computedSettled == n) return;
    ForEachComputedArray([&](auto& array) {
        using T = typename std::decay_t<decltype(array)>::value_type;
        T zero{};
        if constexpr (std::is_same_v<T, Quaterniond>) zero = kIdentityRotation;
        std::fill(array.data() + computedSettled, array.data() + n, zero);
    });
    computedSettled = n;
}

void LayerState::SwapIntegrationBuffers(std::uint32_t a, std::uint32_t b) {
    CheckBufferIndex(a);
    CheckBufferIndex(b);
    if (a == b) return;
    // The exchange may bring computed arrays into the current buffer's host
    // quantities, which an add writes and a delete moves: they must hold
    // their values first.
    SettleComputedArrays();
    ExchangeBuffers(buffers[a], buffers[b]);
}

}  // namespace orrery
