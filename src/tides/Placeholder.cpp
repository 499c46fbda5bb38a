/*
 * A call that reaches this definition throws std::logic_error without touching the layer's state.
 */
#include "layer/CPUComputationLayer.h"
#include <stdexcept>
namespace orrery {
void CPUComputationLayer::ResolveTidalEffects(double, const SimulationParameters&) {
    throw std::logic_error("ResolveTidalEffects is not built yet");
}
}  // namespace orrery
