// Exact comparisons for tests: two doubles are equal when their bit patterns
// are, so -0.0 differs from +0.0 and a NaN equals the same NaN.
#pragma once

#include <orrery/orrery.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>

namespace orrery::test {

// Goes through std::bit_cast because reading a double through an integer pointer would break the
// aliasing rules. The result orders nothing; it serves only for equality and for printing.
inline std::uint64_t Bits(double value) { return std::bit_cast<std::uint64_t>(value); }

inline ::testing::AssertionResult SameBits(double actual, double expected) {
    if (Bits(actual) == Bits(expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << actual << " (0x" << std::hex << Bits(actual)
                                         << ") differs from expected " << expected << " (0x" << Bits(expected) << ")";
}

// Compares the whole struct in one memcmp, so one differing bit in one component is enough to
// fail: {0.0, 0, 0} against {-0.0, 0, 0} fails here although == on the components would pass.
inline ::testing::AssertionResult SameBits(const Vector3d& actual, const Vector3d& expected) {
    if (std::memcmp(&actual, &expected, sizeof(Vector3d)) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << "(" << actual.x << ", " << actual.y << ", " << actual.z
                                         << ") differs from expected (" << expected.x << ", " << expected.y << ", "
                                         << expected.z << ")";
}

// Compares representations, not rotations: q and -q turn a vector the same way, yet they fail
// here.
inline ::testing::AssertionResult SameBits(const Quaterniond& actual, const Quaterniond& expected) {
    if (std::memcmp(&actual, &expected, sizeof(Quaterniond)) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << std::hexfloat << "(" << actual.x << ", " << actual.y << ", " << actual.z
                                         << ", " << actual.w << ") differs from expected (" << expected.x << ", "
                                         << expected.y << ", " << expected.z << ", " << expected.w << ")";
}

}  // namespace orrery::test
