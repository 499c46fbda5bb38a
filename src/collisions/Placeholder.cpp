/*
 * Fills the layer's collision entry with a body that throws std::logic_error on every call.
 */
#include "layer/CPUComputationLayer.h"
#include <stdexcept>
namespace orrery {
std::int32_t CPUComputationLayer::DetectCollisions(double, CollisionRecord*, std::uint32_t) {
    throw std::logic_error("DetectCollisions is not built yet");
}
}  // namespace orrery
