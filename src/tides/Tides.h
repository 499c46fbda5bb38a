// Tidal stretching of every attractor by the other attractors, and the
// working storage it keeps from call to call.
#pragma once

#include <cstdint>
#include <vector>

#include "layer/LayerState.h"

namespace orrery {

struct TidalWorkspace {
    // The dense index of each attractor-list entry, in list order, as packed
    // for the layer and revision below (valid only when resolved is true).
    std::vector<std::int32_t> partners;
    bool resolved = false;
    const LayerState* layer = nullptr;
    std::uint64_t revision = 0;
};

// Writes the tidal vector, the previous tidal vector and the tidal change rate
// of every attractor from the current buffer's positions and orientations.
void ResolveTidalEffects(LayerState& layer, TidalWorkspace& workspace, double timeStep,
                         const SimulationParameters& parameters);

}  // namespace orrery
