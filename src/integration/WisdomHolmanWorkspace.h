// The working storage of the Wisdom-Holman integrator (type 9), kept by the
// processor layer between calls so that a call on a layer whose body count
// has not changed allocates nothing. Nothing in it carries over from one
// call to the next: every call starts from the source buffer alone.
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

    // For tests and benchmarks only: this layer's type 9 calls use a
    // corrector of this many factors (0: none, at most 5; negative: the
    // default, 1).
    int correctorFactorsForTesting = -1;
    // For tests and benchmarks only: this layer's type 9 calls take map
    // steps of this fraction of the shortest Kepler period (not positive:
    // the default, 1/20).
    double stepFractionForTesting = 0.0;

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
