/*
 * Makes every CalculateAcceleration call on a CPUComputationLayer throw std::logic_error, with no
 * buffer touched.
 */
#include "layer/CPUComputationLayer.h"
#include <stdexcept>
namespace orrery {
void CPUComputationLayer::CalculateAcceleration(std::int32_t, const SimulationParameters&) {
    throw std::logic_error("CalculateAcceleration is not built yet");
}
}  // namespace orrery
