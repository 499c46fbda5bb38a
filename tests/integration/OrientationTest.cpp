/*
 * Pins down the quaternion helpers on hand-computed values: the orientation step and the increment
 * it adds, then normalization with its zero and non-finite cases. Finite results are compared
 * through SameBits, so the expected expressions depend on their order of operations, not just
 * their algebra.
 */
#include "integration/Orientation.h"
#include "support/Bits.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orrery::test {
namespace {

TEST(AdvanceOrientation, AddsTheFirstOrderTurnComponentByComponent) {
    const Quaterniond q{0.3, -0.5, 0.2, 0.7};
    const Vector3d u{1.1, 0.4, -2.3};
    const double k = 0.125;
    // The bracketed terms are the Hamilton product of q with the pure quaternion (u, 0) on its
    // right; swapping the factors would flip the cross-product signs.
    const Quaterniond expected{0.3 + k * (0.7 * 1.1 + -0.5 * -2.3 - 0.2 * 0.4),
                               -0.5 + k * (0.7 * 0.4 + 0.2 * 1.1 - 0.3 * -2.3),
                               0.2 + k * (0.7 * -2.3 + 0.3 * 0.4 - -0.5 * 1.1),
                               0.7 - k * (0.3 * 1.1 + -0.5 * 0.4 + 0.2 * -2.3)};
    EXPECT_TRUE(SameBits(AdvanceOrientation(q, u, k), expected));
    // The increment alone is what AdvanceOrientation adds.
    const Quaterniond dq = OrientationIncrement(q, u, k);
    EXPECT_TRUE(SameBits(Quaterniond{q.x + dq.x, q.y + dq.y, q.z + dq.z, q.w + dq.w}, expected));
}

TEST(AdvanceOrientation, LeavesTheOrientationWithoutTurnOrFactor) {
    const Quaterniond q{0.3, -0.5, 0.2, 0.7};
    EXPECT_TRUE(SameBits(AdvanceOrientation(q, Vector3d{0.0, 0.0, 0.0}, 0.4), q));
    EXPECT_TRUE(SameBits(AdvanceOrientation(q, Vector3d{1.0, 2.0, 3.0}, 0.0), q));
    // x becomes 0 + 0.25 * 3 = 0.75 while w stays 1, so the length is 1.25: the step does not
    // renormalize.
    EXPECT_TRUE(SameBits(AdvanceOrientation(kIdentityRotation, Vector3d{3.0, 0.0, 0.0}, 0.25),
                         Quaterniond{0.75, 0.0, 0.0, 1.0}));
}

TEST(NormalizeQuaternion, ScalesToUnitLengthAndMapsZeroToTheIdentity) {
    EXPECT_TRUE(SameBits(NormalizeQuaternion(Quaterniond{0.0, 0.0, 0.0, 0.0}), kIdentityRotation));
    EXPECT_TRUE(SameBits(NormalizeQuaternion(Quaterniond{0.0, 0.0, 0.0, 2.0}), kIdentityRotation));
    EXPECT_TRUE(SameBits(NormalizeQuaternion(Quaterniond{1.0, 1.0, 1.0, 1.0}), Quaterniond{0.5, 0.5, 0.5, 0.5}));

    const Quaterniond q{0.7, 1.9, -0.4, 2.5};
    // Scaling by one rounded reciprocal can differ in the last bit from dividing each component.
    const double r = 1.0 / std::sqrt(0.7 * 0.7 + 1.9 * 1.9 + -0.4 * -0.4 + 2.5 * 2.5);
    EXPECT_TRUE(SameBits(NormalizeQuaternion(q), Quaterniond{0.7 * r, 1.9 * r, -0.4 * r, 2.5 * r}));
}

TEST(NormalizeQuaternion, PassesNonFiniteLengthsThroughAsNaN) {
    const Quaterniond q = NormalizeQuaternion(Quaterniond{INFINITY, 0.0, 0.0, 1.0});
    // The reciprocal of an infinite length is 0, and infinity times 0 is NaN.
    EXPECT_TRUE(std::isnan(q.x));
    EXPECT_TRUE(std::isnan(NormalizeQuaternion(Quaterniond{NAN, 0.0, 0.0, 1.0}).w));
}

}  // namespace
}  // namespace orrery::test
