#include "layer/CPUComputationLayer.h"

namespace orrery {

// Every field is a standard container or a mutex and frees itself.
CPUComputationLayer::~CPUComputationLayer() = default;

}  // namespace orrery
