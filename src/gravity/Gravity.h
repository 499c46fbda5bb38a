// The acceleration computation on a layer's state, with the gather arrays
// that gravity keeps between calls. CalculateAccelerationOn takes an explicit
// choice of code path, so that tests and benchmarks can run the scalar
// reference and the vector kernel on the same layer and compare their bits;
// CalculateAcceleration uses GravityPath::Automatic.
#pragma once

#include "gravity/AttractorGather.h"
#include "gravity/PairKernel.h"
#include "layer/LayerState.h"

#include <cstdint>

namespace orrery {

enum class GravityPath {
    Automatic, // the vector kernel where the processor has AVX2, otherwise scalar
    Scalar,    // the reference: one body at a time
    Avx2,      // blocks of eight bodies in AVX2 registers; fails without AVX2
};

// True when this processor runs the AVX2 kernel.
bool Avx2Supported();

// Throws std::out_of_range for a buffer index outside 0 to 4 and
// std::invalid_argument for GravityPath::Avx2 on a processor without AVX2,
// both before anything is read or written.
void CalculateAccelerationOn(LayerState& layer, AttractorGather& gather, std::int32_t bufferIndex,
                             const SimulationParameters& parameters, GravityPath path);

// For tests only: tightens the vector path's orbit bounds by these factors
// from the next call on (OrbitBoundTightening{} restores them).
void TightenOrbitBoundsForTesting(const OrbitBoundTightening& tightening);

void CalculateAcceleration(LayerState& layer, AttractorGather& gather, std::int32_t bufferIndex,
                           const SimulationParameters& parameters);

}  // namespace orrery
