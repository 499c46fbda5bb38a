/*
 * Bounds test for buffer indices that returns nothing and reports failure only by throwing.
 */
#include "layer/BufferIndex.h"

#include "layer/Types.h"

#include <stdexcept>
#include <string>

namespace orrery {

void CheckBufferIndex(std::int64_t index) {
    // A std::uint32_t argument widens unchanged, so 4294967295 fails the upper test and is
    // reported as itself, not as -1.
    if (index < 0 || index >= kBufferCount) {
        throw std::out_of_range("Integration buffer index " + std::to_string(index) +
                                " is outside the range 0 to 4");
    }
}

}  // namespace orrery
