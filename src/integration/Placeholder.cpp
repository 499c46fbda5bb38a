/*
 * Both methods throw std::logic_error before they read an argument or touch layer state, so a
 * caller gets an exception, never a result.
 */
#include "layer/CPUComputationLayer.h"
#include <stdexcept>
namespace orrery {
void CPUComputationLayer::Integrate(IntegratorType, double, std::int32_t, std::int32_t, SimulationParameters) {
    throw std::logic_error("Integrate is not built yet");
}
double CPUComputationLayer::EstimateError(std::uint32_t, std::uint32_t, BodyId*) {
    throw std::logic_error("EstimateError is not built yet");
}
}  // namespace orrery
