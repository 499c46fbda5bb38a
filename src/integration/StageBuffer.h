// The pieces of an integrator that works in a stage buffer of its own and
// writes the destination only at the end (the Wisdom-Holman map; the
// adaptive Gauss-Radau integrator follows the same scheme): exchanging two
// buffers' arrays, lending the stage to the layer in the destination's slot
// for one force evaluation, sizing the stage, and the one turn over dt that
// such an integrator gives every body's orientation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "integration/ExactTurn.h"
#include "integration/Orientation.h"
#include "layer/LayerState.h"
#include "util/Parallel.h"

namespace orrery {

// The stage buffer in the destination's slot while it lives; the
// destination comes back afterwards, also when the evaluation fails.
class LentStage {
public:
    LentStage(IntegrationBuffer& stage, IntegrationBuffer& slot) : stage_(stage), slot_(slot) {
        ExchangeBuffers(stage_, slot_);
    }
    ~LentStage() { ExchangeBuffers(stage_, slot_); }
    LentStage(const LentStage&) = delete;
    LentStage& operator=(const LentStage&) = delete;

private:
    IntegrationBuffer& stage_;
    IntegrationBuffer& slot_;
};

// n bodies in the stage. Its arrays take turns with the layer's own (they
// are lent into the destination's slot and finally become it), so they keep
// the room the layer's one growth step counts on.
inline void ResizeStage(IntegrationBuffer& stage, std::size_t n, std::size_t room) {
    ForEachQuantity(
        [n, room](auto, auto& array) {
            array.reserve(room);
            array.resize(n);
        },
        stage);
}

// Orientations and angular velocities of `into` as such an integrator
// advances them over dt: the exact turn with the source's angular velocity
// (ExactTurn.h), and w + alpha dt; the source's angular acceleration copied.
// RotationLocked bodies, and every body when dt = 0, keep the source's.
inline void TurnOnce(const BufferView& s, const BufferView& into, const std::uint32_t* flags, std::int64_t n,
                     double dt) {
    ParallelForStreaming(n, [=](std::int64_t i) {
        into.angularAcceleration[i] = s.angularAcceleration[i];
        if ((flags[i] & flag::RotationLocked) != 0 || dt == 0.0) {
            into.orientation[i] = s.orientation[i];
            into.angularVelocity[i] = s.angularVelocity[i];
            return;
        }
        const Vector3d w = s.angularVelocity[i];
        const Vector3d alpha = s.angularAcceleration[i];
        into.orientation[i] = turn::ExactTurn(s.orientation[i], w, dt);
        into.angularVelocity[i] = Vector3d{w.x + alpha.x * dt, w.y + alpha.y * dt, w.z + alpha.z * dt};
    });
}

}  // namespace orrery
