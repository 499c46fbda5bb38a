// What a recording takes at a sample, and the energy it sums.
#pragma once

#include <orrery/run.h>

#include <cstdint>
#include <vector>

namespace orrery::run {

// Kinetic plus potential energy of the bodies ids that are in the layer:
// sum of m v^2 / 2, and -G m_a m_b / sqrt(r^2 + s) over every pair in which a
// body attracts (s the softening under SofteningMode 2, else 0), each pair
// once. O(N x attractors). scratch holds the records between calls.
double Energy(const OrreryRunLibrary& library, OrreryLayer layer, const SimulationParameters& parameters,
              const BodyId* ids, std::uint32_t count, std::vector<BodyData>& scratch);

// Checks a recording before a run that takes up to samples samples.
void CheckRecording(const OrreryRunRecording& recording, std::int64_t samples, const char* where);

// Appends one sample at time.
void Sample(const OrreryRunLibrary& library, OrreryLayer layer, const SimulationParameters& parameters,
            OrreryRunRecording& recording, double time, std::vector<BodyData>& scratch);

}  // namespace orrery::run
