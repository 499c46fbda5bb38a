// The six integrators behind CPUComputationLayer::Integrate. Each advances
// every body of the layer by dt, reading buffer source and writing buffer
// destination (which may be the same buffer); the indices are checked by
// Integrate before any of these runs. parameters is Integrate's own copy of
// the host's settings and goes to every acceleration evaluation of the step.
//
// Bodies flagged PositionLocked keep their position and velocity, bodies
// flagged RotationLocked their orientation and angular velocity: the first
// pass copies them from source to destination, later passes leave them alone.
#pragma once

#include <cstdint>

#include "layer/CPUComputationLayer.h"

namespace orrery {

// One integration buffer's six arrays as raw pointers, taken before a pass.
// Buffers named by source and destination may be the same buffer, so these
// pointers may alias one another: none of them is __restrict.
struct BufferPointers {
    Vector3d* position;
    Vector3d* velocity;
    Vector3d* acceleration;
    Quaterniond* orientation;
    Vector3d* angularVelocity;
    Vector3d* angularAcceleration;
};

inline BufferPointers PointersOf(CPUComputationLayer& layer, std::int32_t buffer) {
    return BufferPointers{layer.position[buffer].data(),        layer.velocity[buffer].data(),
                          layer.acceleration[buffer].data(),    layer.orientation[buffer].data(),
                          layer.angularVelocity[buffer].data(), layer.angularAcceleration[buffer].data()};
}

// One forward Euler pass of length step into buffer `into`: the state of
// buffer `from` advanced with the rates (velocity, acceleration, angular
// velocity and angular acceleration) of buffer `rates`. Normalise says
// whether the turned orientation is brought back to unit length.
template <bool Normalise>
void EulerPass(CPUComputationLayer& layer, double step, std::int32_t from, std::int32_t rates, std::int32_t into);

// Type 1: forward Euler with the accelerations standing in the source buffer.
void ExplicitEulerIntegrator(CPUComputationLayer& layer, double dt, std::int32_t source, std::int32_t destination,
                             const SimulationParameters& parameters);

// Type 2: drift, evaluate, kick (semi-implicit Euler).
void SymplecticEulerIntegrator(CPUComputationLayer& layer, double dt, std::int32_t source, std::int32_t destination,
                               const SimulationParameters& parameters);

// Type 3: velocity Verlet; needs the source buffer's accelerations.
void VelocityVerletIntegrator(CPUComputationLayer& layer, double dt, std::int32_t source, std::int32_t destination,
                              const SimulationParameters& parameters);

// Type 4: explicit midpoint, with buffer 4 holding the midpoint state.
void MidpointIntegrator(CPUComputationLayer& layer, double dt, std::int32_t source, std::int32_t destination,
                        const SimulationParameters& parameters);

// Type 6: Forest-Ruth, fourth order, drift first, three evaluations.
void ForestRuthIntegrator(CPUComputationLayer& layer, double dt, std::int32_t source, std::int32_t destination,
                          const SimulationParameters& parameters);

// Type 7: extended Forest-Ruth-like splitting, fourth order, four evaluations.
void ExtendedForestRuthIntegrator(CPUComputationLayer& layer, double dt, std::int32_t source, std::int32_t destination,
                                  const SimulationParameters& parameters);

}  // namespace orrery
