// The working storage of the Wisdom-Holman integrator (type 9), kept by the
// processor layer between calls so that a call on a layer whose body count
// has not changed allocates nothing. By default nothing in it carries over
// from one call to the next: every call starts from the source buffer alone
// (forTesting.keepMappedState is the one exception, for measurements).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "layer/LayerState.h"

namespace orrery {

struct WisdomHolmanWorkspace {
    // The state the force evaluations see: the real positions of the chain's
    // bodies, the source's for the others, and the accelerations gravity
    // writes there. At the end of a call it holds the final state and
    // becomes the destination buffer (the two are swapped).
    IntegrationBuffer stage;

    // For tests and benchmarks only: how this layer's type 9 calls step
    // instead of the defaults.
    struct Choices {
        // A corrector of this many factors (0: none, at most 5; negative:
        // the default, none). Chosen without splittingStages, it selects the
        // drift-kick-drift map (SABA_1) it is built for.
        int correctorFactors = -1;
        // Map steps of this fraction of the shortest Kepler period (not
        // positive: the default, 1/20).
        double stepFraction = 0.0;
        // Laskar and Robutel's SABA_n of this many kicks (1: the
        // drift-kick-drift map; at most 4; not positive: the default,
        // SABA_2, or SABA_1 when only a corrector is chosen).
        int splittingStages = 0;
        // Not pure: a call keeps its mapped state (before the corrector C)
        // in `kept`, and the next call starts from it instead of applying
        // C^-1 to its source, when the source is exactly this call's result
        // (see Kept). The buffers still receive the real state.
        bool keepMappedState = false;
    };
    Choices forTesting;

    // The frame a call works in (WisdomHolman.cpp): how the chain's
    // coordinates are based, the central body (dense index, or -1), the
    // number of slots, the base the first slot is measured from (the
    // central body, or the origin) and the chain's barycentre (Jacobi frame
    // only).
    struct Frame {
        enum class Kind {
            Jacobi,       // a central body that moves: the chain's barycentre is slot 0
            FixedCentre,  // a locked central body: every slot relative to it
            Free,         // no central body: inertial coordinates, straight drifts
        };
        Kind kind = Kind::Free;
        std::int64_t central = -1;
        std::int64_t slots = 0;
        Vector3d basePosition{0.0, 0.0, 0.0};
        Vector3d baseVelocity{0.0, 0.0, 0.0};
        Vector3d centreMassPosition{0.0, 0.0, 0.0};
        Vector3d centreMassVelocity{0.0, 0.0, 0.0};
    };

    // The mapped state a call left (forTesting.keepMappedState), in chain
    // coordinates, with the frame and chain that go with it (the chain,
    // share and mu below stay as that call left them), tagged with what the
    // next call checks before it uses it: the layer's revision (the same
    // bodies, properties and lists), G, the real positions and velocities
    // the call returned, bit for bit, and the map step h (the corrector's
    // drifts and kicks are fractions of it).
    struct Kept {
        bool valid = false;
        std::uint64_t revision = 0;
        double G = 0.0;
        double h = 0.0;
        Frame frame;
        std::vector<Vector3d> position, velocity;
        std::vector<Vector3d> resultPosition, resultVelocity;
    } kept;

    // The bodies that drift, in chain order (dense indices), and per chain
    // slot: the share w_k / M_k by which the slot's coordinate moves the
    // barycentre of the slots up to it, the centre's gravitational parameter
    // mu_k of its Kepler drift, and its coordinate and velocity.
    std::vector<std::int32_t> chain;
    std::vector<double> share;
    std::vector<double> mu;
    std::vector<Vector3d> position;
    std::vector<Vector3d> velocity;

    // Per dense index: the squared distance from the central body that
    // orders the chain.
    std::vector<double> distance;

    // n bodies, the stage with room for `room` (WisdomHolman.cpp).
    void Resize(std::size_t n, std::size_t room);
};

}  // namespace orrery
