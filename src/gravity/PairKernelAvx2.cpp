#include "gravity/PairKernel.h"

namespace orrery {

// Interim: the block runs body by body through the scalar reference.
void ComputeBlockAvx2(const GravityCall& call, std::int64_t first) {
    for (std::int64_t i = first; i < first + kAvx2BlockBodies; ++i) {
        if (call.softened) {
            ComputeBodyScalar<true, false>(call, i);
        } else {
            ComputeBodyScalar<false, false>(call, i);
        }
    }
}

}  // namespace orrery
