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
    Automatic, // the vector kernel where the processor has one (with the scalar
               // diagnostics for attractor lists too short for the vector ones,
               // point masses excepted), otherwise scalar
    Scalar,    // the reference: one body at a time
    Vector,    // blocks of eight bodies and all diagnostics in vector registers
               // (AVX2 on x86-64, NEON on aarch64); fails where the processor
               // has neither
};

// Whether an evaluation derives the orbit diagnostics. The stage evaluations
// inside an adaptive integration step skip them: only the evaluation of the
// step's final state writes them.
enum class Diagnostics { Compute, Skip };

// True when this processor runs the vector kernel: an x86-64 processor with
// AVX2, and every aarch64 processor.
bool VectorKernelSupported();

// Throws std::out_of_range for a buffer index outside 0 to 4 and
// std::invalid_argument for GravityPath::Vector where the kernel cannot run,
// both before anything is read or written. tightening is for tests only: it
// tightens the vector path's orbit bounds for this call by its factors.
void CalculateAccelerationOn(LayerState& layer, AttractorGather& gather, std::int32_t bufferIndex,
                             const SimulationParameters& parameters, GravityPath path,
                             Diagnostics diagnostics = Diagnostics::Compute,
                             const OrbitBoundTightening& tightening = OrbitBoundTightening{});

void CalculateAcceleration(LayerState& layer, AttractorGather& gather, std::int32_t bufferIndex,
                           const SimulationParameters& parameters, Diagnostics diagnostics = Diagnostics::Compute);

}  // namespace orrery
