// A small builder for gravity scenes: bodies written through the layer's own
// WriteBodyDataToArrays, with the fields that gravity reads set explicitly.
#pragma once

#include "cpu/CPUComputationLayer.h"

#include <cstdint>
#include <cstring>

namespace orrery::test {

struct SceneBody {
    BodyId id;
    Vector3d position;
    double mass = 1.0;
    double radius = 0.0;
    std::uint32_t flags = BodyFlags_Attractor;
    std::uint32_t group = ORRERY_NONE;
    double groupScale = 1.0;
    Vector3d velocity{0.0, 0.0, 0.0};
};

inline void AddBody(CPUComputationLayer& layer, const SceneBody& b) {
    BodyData body;
    std::memset(&body, 0, sizeof body);
    body.BodyId = b.id;
    body.Position = b.position;
    body.Velocity = b.velocity;
    body.Mass = b.mass;
    body.Radius = b.radius;
    body.Orientation = {0.0, 0.0, 0.0, 1.0};
    body.Flags = b.flags;
    body.Group = b.group;
    body.GroupGravityScale = b.groupScale;
    layer.WriteBodyDataToArrays(body, BodyDataFields_All);
    // The scenes' tests read and write the computed arrays directly.
    layer.state.SettleComputedArrays();
}

inline SimulationParameters Parameters(double G, std::int32_t softeningMode, double softening = 0.0) {
    SimulationParameters p;
    std::memset(&p, 0, sizeof p);
    p.GravitationalConstant = G;
    p.SofteningMode = softeningMode;
    p.Softening = softening;
    return p;
}

}  // namespace orrery::test
