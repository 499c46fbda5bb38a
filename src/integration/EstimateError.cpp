#include "integration/Integrators.h"
#include "layer/BufferIndex.h"

#include <cmath>
#include <cstddef>

namespace orrery {

// Sequential on purpose: the strict comparison in index order decides ties
// (the lower index wins) and skips NaN differences, and the pass is cheap.
// Squared distances are compared; the one square root comes at the end.
double EstimateError(LayerState& layer, std::uint32_t a, std::uint32_t b, BodyId* bodyId) {
    layer.SettleComputedArrays();
    CheckBufferIndex(a);
    CheckBufferIndex(b);
    *bodyId = kNoBody;
    const Vector3d* pa = layer.buffers[a].position.data();
    const Vector3d* pb = layer.buffers[b].position.data();
    const std::size_t n = layer.BodyCount();
    double best = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double dx = pa[i].x - pb[i].x;
        const double dy = pa[i].y - pb[i].y;
        const double dz = pa[i].z - pb[i].z;
        const double s = dx * dx + dy * dy + dz * dz;
        if (s > best) {
            best = s;
            *bodyId = layer.bodyIds.at(i);
        }
    }
    return best > 0.0 ? std::sqrt(best) : 0.0;
}

}  // namespace orrery
