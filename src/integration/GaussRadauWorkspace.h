// The working storage of the Gauss-Radau integrator (type 8), kept by the
// CPU computation layer between calls so that a call on a layer whose body count
// has not changed allocates nothing. Nothing in it carries over from one
// call to the next: every call starts from the source buffer alone.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "integration/StageBuffer.h"
#include "layer/LayerState.h"

namespace orrery {

struct GaussRadauWorkspace {
    // Index p of the coefficient arrays is the power of s, the fraction of
    // the substep, that the coefficient multiplies (1 to 7); index 0 stays
    // empty, as the constant term is the acceleration a0 itself.
    static constexpr std::size_t kTerms = 8;

    // For tests only (no export sets it): above 0, this layer's calls take
    // equal substeps of about this length without error control.
    double fixedSubstepForTesting = 0.0;

    // The state the stage evaluations see: the predicted positions, the
    // velocities at the start of the substep, and the accelerations gravity
    // writes there. At the end of a successful call it holds the final
    // state and becomes the destination buffer (the two are swapped).
    IntegrationBuffer stage;

    // The state at the start of the current substep, with the compensation
    // terms of its sums (Kahan): the running sum plus the compensation
    // stands for the exact sum of the increments.
    std::vector<Vector3d> position;
    std::vector<Vector3d> velocity;
    std::vector<Vector3d> acceleration;  // at the start of the substep
    std::vector<Vector3d> positionCompensation;
    std::vector<Vector3d> velocityCompensation;

    // The acceleration over the substep as a polynomial in s, in powers
    // (b) and in Newton form over the Gauss-Radau spacings (g); and the
    // powers of the last accepted substep, from which a rejected one starts
    // again.
    std::array<std::vector<Vector3d>, kTerms> b;
    std::array<std::vector<Vector3d>, kTerms> g;
    std::array<std::vector<Vector3d>, kTerms> accepted;

    // Per-body terms of the reductions, formed in parallel and reduced on
    // the calling thread in body order.
    std::vector<double> correction;  // largest |change of b7| of the body's components
    std::vector<double> scale;       // largest |acceleration| of the body's components
    std::vector<double> weight;      // |a|^2 at the end of the substep
    std::vector<double> rate;        // |da/dt|^2 + |a| |d2a/dt2|, in units of the substep
    std::vector<double> pairTime;    // the shortest time scale of the body's pairs

    // The stage buffer's arrays take turns with the layer's own (they are
    // lent into the destination's slot and finally become it), so they keep
    // the room the layer's one growth step counts on: adding a body after a
    // step must not have to grow them one by one.
    void Resize(std::size_t n, std::size_t room) {
        ResizeStage(stage, n, room);
        for (auto* array : {&position, &velocity, &acceleration, &positionCompensation, &velocityCompensation}) {
            array->resize(n);
        }
        for (std::size_t p = 1; p < kTerms; ++p) {
            b[p].resize(n);
            g[p].resize(n);
            accepted[p].resize(n);
        }
        for (auto* array : {&correction, &scale, &weight, &rate, &pairTime}) array->resize(n);
    }
};

}  // namespace orrery
