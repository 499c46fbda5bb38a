// Per-call copy of the attractors' data in contiguous arrays, owned by the
// layer so that its storage is kept from call to call.
#pragma once

#include <cstdint>
#include <vector>

namespace orrery {

struct AttractorGather {
    std::vector<std::int32_t> index;
};

}  // namespace orrery
