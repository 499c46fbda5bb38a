// A plain model of a layer's body store, as a host observes it through the
// exports: one record per dense index, in dense order, with the attractor and
// collidable lists beside it. It follows the layer's rules (a new body is
// appended; a delete moves the last body's host-written values into the gap
// and nothing else; a swap exchanges two buffers whole) and tracks which
// values it knows bit for bit: operations that compute make the values they
// write unknown, and the initial zeros stay known until something writes
// them. Used by the body-store model test and by the layer call fuzzer, so it
// needs only the public header.
#pragma once

#include <orrery/orrery.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orrery::test {

inline constexpr int kModelBuffers = 5;

// The host-written state of one body in one buffer.
struct ModelKinematics {
    Vector3d position{};
    Vector3d velocity{};
    Quaterniond orientation{0.0, 0.0, 0.0, 1.0};
    Vector3d angularVelocity{};
    bool positionKnown = true, velocityKnown = true, orientationKnown = true, angularVelocityKnown = true;

    void Forget() { positionKnown = velocityKnown = orientationKnown = angularVelocityKnown = false; }
};

// One dense index of the layer, field for field as the layer keeps it.
struct ModelBody {
    BodyId id = 0;
    ModelKinematics buffer[kModelBuffers];
    bool accelerationZero[kModelBuffers] = {true, true, true, true, true};
    double mass = 0, radius = 0, auxiliaryValue = 0, groupGravityScale = 0;
    std::uint32_t group = 0, flags = 0;
    bool diagnosticsZero = true;  // Roche radius, minimum periapsis, the two partners
    bool tidesZero = true;        // tidal vector, previous tidal vector, change rate
};

struct BodyStoreModel {
    std::vector<ModelBody> bodies;
    std::vector<BodyId> attractors, collidables;

    // The dense index of id, or -1.
    long Find(BodyId id) const {
        const auto found = index_.find(id);
        return found == index_.end() ? -1 : static_cast<long>(found->second);
    }

    void Write(const BodyData& r, std::uint32_t fields) {
        long i = Find(r.BodyId);
        if (i < 0) {
            bodies.emplace_back();
            bodies.back().id = r.BodyId;
            i = static_cast<long>(bodies.size() - 1);
            index_[r.BodyId] = bodies.size() - 1;
            fields = BodyDataFields_All;  // a new body takes every writable field
        }
        ModelBody& b = bodies[static_cast<std::size_t>(i)];
        ModelKinematics& k = b.buffer[0];
        if (fields & BodyDataFields_Position) {
            k.position = r.Position;
            k.positionKnown = true;
        }
        if (fields & BodyDataFields_Velocity) {
            k.velocity = r.Velocity;
            k.velocityKnown = true;
        }
        if (fields & BodyDataFields_Orientation) {
            k.orientation = r.Orientation;
            k.orientationKnown = true;
        }
        if (fields & BodyDataFields_AngularVelocity) {
            k.angularVelocity = r.AngularVelocity;
            k.angularVelocityKnown = true;
        }
        if (fields & BodyDataFields_Mass) b.mass = r.Mass;
        if (fields & BodyDataFields_Radius) b.radius = r.Radius;
        if (fields & BodyDataFields_AuxiliaryValue) b.auxiliaryValue = r.AuxiliaryValue;
        if (fields & BodyDataFields_Group) {
            b.group = r.Group;
            b.groupGravityScale = r.GroupGravityScale;
        }
        if (fields & BodyDataFields_Flags) {
            const std::uint32_t changed = b.flags ^ r.Flags;
            if (changed & BodyFlags_Attractor) SetListed(attractors, b.id, (r.Flags & BodyFlags_Attractor) != 0);
            if (changed & BodyFlags_Collidable) SetListed(collidables, b.id, (r.Flags & BodyFlags_Collidable) != 0);
            b.flags = r.Flags;
        }
    }

    void Delete(BodyId id) {
        const long found = Find(id);
        if (found < 0) return;
        SetListed(attractors, id, false);
        SetListed(collidables, id, false);
        const auto i = static_cast<std::size_t>(found);
        const std::size_t last = bodies.size() - 1;
        if (i < last) {
            // Host-written values move; buffers 1 to 4, accelerations and the
            // derived values stay at their index.
            ModelBody& gap = bodies[i];
            const ModelBody& moved = bodies[last];
            gap.id = moved.id;
            index_[moved.id] = i;
            gap.buffer[0] = moved.buffer[0];
            gap.mass = moved.mass;
            gap.radius = moved.radius;
            gap.auxiliaryValue = moved.auxiliaryValue;
            gap.group = moved.group;
            gap.groupGravityScale = moved.groupGravityScale;
            gap.flags = moved.flags;
        }
        bodies.pop_back();
        index_.erase(id);
    }

    void Clear() {
        bodies.clear();
        attractors.clear();
        collidables.clear();
        index_.clear();
    }

    void Swap(int a, int b) {
        for (ModelBody& body : bodies) {
            std::swap(body.buffer[a], body.buffer[b]);
            std::swap(body.accelerationZero[a], body.accelerationZero[b]);
        }
    }

    // What one integration step of type into destination writes (the
    // stepping protocol of docs/stepping.md): the destination's state, the
    // midpoint buffer's state and accelerations for the midpoint method,
    // the destination's accelerations and every body's diagnostics for the
    // integrators that evaluate forces.
    void Integrated(std::int32_t type, int destination) {
        for (ModelBody& s : bodies) {
            s.buffer[destination].Forget();
            if (type == ORRERY_INTEGRATOR_MIDPOINT) {
                s.buffer[4].Forget();
                s.accelerationZero[4] = false;
            } else if (type != ORRERY_INTEGRATOR_EXPLICIT_EULER) {
                s.accelerationZero[destination] = false;
            }
            if (type != ORRERY_INTEGRATOR_EXPLICIT_EULER) s.diagnosticsZero = false;
        }
    }

    void Accelerated(int buffer) {
        for (ModelBody& s : bodies) {
            s.accelerationZero[buffer] = false;
            s.diagnosticsZero = false;
        }
    }

    void TidesResolved() {
        for (ModelBody& s : bodies) {
            if (s.flags & BodyFlags_Attractor) s.tidesZero = false;
        }
    }

private:
    std::unordered_map<BodyId, std::size_t> index_;  // the dense index of every BodyId in bodies

    static void SetListed(std::vector<BodyId>& list, BodyId id, bool listed) {
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
        if (listed) list.push_back(id);
    }
};

}  // namespace orrery::test
