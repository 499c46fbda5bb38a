// The one check of an integration buffer index. Every operation that takes a
// buffer index calls it before it reads or writes anything, so an index from
// the host can never reach outside the layer's five buffers.
#pragma once

#include <cstdint>

namespace orrery {

// Throws std::out_of_range naming the index and the range 0 to 4.
void CheckBufferIndex(std::int64_t index);

}  // namespace orrery
