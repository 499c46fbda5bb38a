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

// Makes room for one more element with geometric growth, so that a later
// push_back cannot throw. Reserving exactly size + 1 would reallocate on
// every added body.
template <typename T>
void ReserveOneMore(std::vector<T>& v) {
    if (v.size() == v.capacity()) {
        v.reserve(std::max<std::size_t>(8, v.capacity() * 2));
    }
}

void RemoveAll(std::vector<BodyId>& list, BodyId id) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

}  // namespace

void LayerState::WriteBodyDataToArrays(const BodyData& body, std::uint32_t fields) {
    ++revision;
    const BodyId id = body.BodyId;
    const auto found = bodyIdToIndex.find(id);
    const bool isNew = found == bodyIdToIndex.end();
    if (isNew) {
        fields = field::All;  // a new body takes every writable field
    }

    // Everything that can fail (allocation) happens before the first change,
    // so that a failure leaves the layer exactly as it was.
    std::vector<std::uint32_t>& flags = properties.flags;
    const std::uint32_t oldFlags = isNew ? 0u : flags[static_cast<std::size_t>(found->second)];
    const std::uint32_t newFlags = body.Flags;
    const bool writeFlags = (fields & field::Flags) != 0;
    const std::uint32_t changed = writeFlags ? (oldFlags ^ newFlags) : 0u;
    const bool addAttractor = (changed & flag::Attractor) && (newFlags & flag::Attractor);
    const bool addCollidable = (changed & flag::Collidable) && (newFlags & flag::Collidable);
    if (addAttractor) ReserveOneMore(attractors);
    if (addCollidable) ReserveOneMore(collidables);

    std::size_t i;
    if (isNew) {
        if (BodyCount() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            throw std::length_error("A computation layer holds at most 2147483647 bodies");
        }
        ForEachBodyArray([](auto& array) { ReserveOneMore(array); });
        const auto n = static_cast<std::int32_t>(BodyCount());
        bodyIdToIndex.emplace(id, n);
        try {
            indexToBodyId.emplace(n, id);
        } catch (...) {
            bodyIdToIndex.erase(id);
            throw;
        }
        // Cannot throw from here on: every array has room for one more.
        ForEachBodyArray([](auto& array) {
            using T = typename std::decay_t<decltype(array)>::value_type;
            if constexpr (std::is_same_v<T, Quaterniond>) {
                array.push_back(kIdentityRotation);
            } else {
                array.push_back(T{});
            }
        });
        i = static_cast<std::size_t>(n);
    } else {
        i = static_cast<std::size_t>(found->second);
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
            if (addAttractor) attractors.push_back(id);
            else RemoveAll(attractors, id);
        }
        if (changed & flag::Collidable) {
            if (addCollidable) collidables.push_back(id);
            else RemoveAll(collidables, id);
        }
        flags[i] = newFlags;
    }
}

void LayerState::ReadBodyDataFromArrays(BodyData& body, std::uint32_t fields) const {
    const auto found = bodyIdToIndex.find(body.BodyId);
    if (found == bodyIdToIndex.end()) return;
    const auto i = static_cast<std::size_t>(found->second);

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
    const auto found = bodyIdToIndex.find(bodyId);
    if (found == bodyIdToIndex.end()) return;
    const auto i = static_cast<std::size_t>(found->second);
    const std::size_t last = BodyCount() - 1;

    if (properties.flags[i] & flag::Attractor) RemoveAll(attractors, bodyId);
    if (properties.flags[i] & flag::Collidable) RemoveAll(collidables, bodyId);

    if (i < last) {
        // Only the host-written values move: the current buffer's state and
        // the properties. Rates, derived values and the other buffers stay at
        // their index until the operations that write them run again.
        const auto move = [&](auto& array) { array[i] = array[last]; };
        ForEachQuantity(
            [&](auto role, auto& array) {
                if constexpr (decltype(role)::hostWritten) move(array);
            },
            buffers[kCurrentBuffer]);
        properties.ForEachArray(move);

        const auto lastIndex = static_cast<std::int32_t>(last);
        const BodyId moved = indexToBodyId.at(lastIndex);
        bodyIdToIndex.at(moved) = static_cast<std::int32_t>(i);
        indexToBodyId.at(static_cast<std::int32_t>(i)) = moved;
    }

    ForEachBodyArray([](auto& array) { array.pop_back(); });
    indexToBodyId.erase(static_cast<std::int32_t>(last));
    bodyIdToIndex.erase(bodyId);
}

void LayerState::Clear() {
    ++revision;
    ForEachBodyArray([](auto& array) { array.clear(); });
    attractors.clear();
    collidables.clear();
    bodyIdToIndex.clear();
    indexToBodyId.clear();
}

void LayerState::SwapIntegrationBuffers(std::uint32_t a, std::uint32_t b) {
    CheckBufferIndex(a);
    CheckBufferIndex(b);
    if (a == b) return;
    // Exchanges the arrays' storage, array by array: no element is copied,
    // and nothing is moved through a temporary buffer or freed.
    ForEachQuantity([](auto, auto& x, auto& y) { x.swap(y); }, buffers[a], buffers[b]);
}

}  // namespace orrery
