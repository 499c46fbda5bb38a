// The seven integrators behind Integrate. Each advances every body of the layer
// by dt, reading buffer source and writing buffer destination (which may be
// the same buffer); the indices are checked by Integrate before any of these
// runs. Each integrator file holds its formula alone, as a sequence of passes
// (integration/Pass.h) and acceleration evaluations.
//
// Bodies flagged PositionLocked keep their position and velocity, bodies
// flagged RotationLocked their orientation and angular velocity: the pass
// that first writes a quantity copies it from source to destination, later
// passes leave them alone.
#pragma once

#include <cstdint>

#include "gravity/Gravity.h"
#include "integration/GaussRadauWorkspace.h"
#include "integration/WisdomHolmanWorkspace.h"
#include "layer/LayerState.h"

namespace orrery {

// What one integration step works on: the layer's state, gravity's gather
// arrays, the adaptive integrator's and the Wisdom-Holman map's workspaces
// and the step's own copy of the host's settings, which goes to every
// acceleration evaluation of the step.
//
// An integrator with several evaluations derives the orbit diagnostics in
// its last one only (Diagnostics::Skip for the others). No host can tell:
// an evaluation that derives them rewrites all four of every body, from the
// accelerations' own pass, so a successful call ends with the last
// evaluation's values either way; and a call cannot fail after its first
// evaluation has begun its loop. Everything that can throw (the buffer
// checks, the attractor gather's resolution, which allocates, and under MPI
// the ranks' agreement, which every rank reaches through the same sequence
// of evaluations) comes before the first evaluation writes anything, and
// the later evaluations of the call meet it already settled: the same
// buffers, the same layer revision, the gather resolved and sized. So a
// failing call has written no diagnostics in either case.
struct IntegrationStep {
    LayerState& layer;
    AttractorGather& gather;
    GaussRadauWorkspace& gaussRadau;
    WisdomHolmanWorkspace& wisdomHolman;
    const SimulationParameters& parameters;

    BufferView View(std::int32_t buffer) const { return ViewOf(layer.buffers[buffer]); }
    void CalculateAcceleration(std::int32_t buffer, Diagnostics diagnostics = Diagnostics::Compute) const {
        orrery::CalculateAcceleration(layer, gather, buffer, parameters, diagnostics);
    }
};

// The entry: checks the type and both buffer indices, then runs the step.
// parameters arrives by value: it is the step's own copy of the host's
// record, taken before any integrator runs, so every acceleration evaluation
// of the step reads the same settings whatever the host does meanwhile.
void Integrate(LayerState& layer, AttractorGather& gather, GaussRadauWorkspace& gaussRadau,
               WisdomHolmanWorkspace& wisdomHolman, IntegratorType type, double dt, std::int32_t source,
               std::int32_t destination, SimulationParameters parameters);

// The largest distance between a body's positions in buffers a and b, and
// the BodyId of the first body at that distance (kNoBody when none differ).
double EstimateError(LayerState& layer, std::uint32_t a, std::uint32_t b, BodyId* bodyId);

// One forward Euler pass of length h into buffer `into`: the state of
// buffer `from` advanced with the rates (velocity, acceleration, angular
// velocity and angular acceleration) of buffer `rates`. Normalise says
// whether the turned orientation is brought back to unit length.
template <bool Normalise>
void EulerPass(const IntegrationStep& step, double h, std::int32_t from, std::int32_t rates, std::int32_t into);

// Type 1: forward Euler with the accelerations standing in the source buffer.
void ExplicitEulerIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination);

// Type 2: drift, evaluate, kick (semi-implicit Euler).
void SymplecticEulerIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination);

// Type 3: velocity Verlet; needs the source buffer's accelerations.
void VelocityVerletIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination);

// Type 4: explicit midpoint, with the midpoint buffer holding the midpoint state.
void MidpointIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination);

// Type 6: Forest-Ruth, fourth order, drift first, three evaluations.
void ForestRuthIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination);

// Type 7: extended Forest-Ruth-like splitting, fourth order, four evaluations.
void ExtendedForestRuthIntegrator(const IntegrationStep& step, double dt, std::int32_t source,
                                  std::int32_t destination);

// Type 8: adaptive fifteenth-order Gauss-Radau (IAS15-style) over exactly
// dt in as many substeps as an error of about epsilon = 1e-9 per substep
// needs (GaussRadau.cpp). Writes the destination only on success; a
// failure leaves every buffer as it was.
void GaussRadauIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination);

// Type 9: the Wisdom-Holman map in Jacobi coordinates about the most
// massive attractor, ceil(|dt| / h) equal map steps per call, each the
// splitting SABA_2 (no corrector; the hooks of WisdomHolmanWorkspace choose
// others for measurements) (WisdomHolman.cpp). Pure: reads only the source
// buffer.
void WisdomHolmanIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination);

}  // namespace orrery
