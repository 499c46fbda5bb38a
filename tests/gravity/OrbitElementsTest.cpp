#include "gravity/OrbitElements.h"

#include "support/Bits.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orrery {
namespace {

using test::SameBits;

struct Elements {
    bool bound;
    double apoapsis, periapsis, semiMajorAxis, eccentricity, period;
};

Elements Orbit(double G, Vector3d vj, Vector3d vi, Vector3d pj, Vector3d pi, double mj, double mi) {
    Elements e{};
    e.bound = CalculateOrbitElements(G, vj, vi, pj, pi, mj, mi, e.apoapsis, e.periapsis, e.semiMajorAxis,
                                     e.eccentricity, e.period);
    return e;
}

TEST(OrbitElements, CircularEqualMassPair) {
    const Elements e = Orbit(1.0, {0, -0.5, 0}, {0, 0.5, 0}, {-1, 0, 0}, {1, 0, 0}, 1.0, 1.0);
    EXPECT_TRUE(e.bound);
    EXPECT_TRUE(SameBits(e.eccentricity, 0.0));
    EXPECT_TRUE(SameBits(e.periapsis, 1.0));
    EXPECT_TRUE(SameBits(e.apoapsis, 1.0));
    EXPECT_TRUE(SameBits(e.semiMajorAxis, 1.0));
    // sqrt((K / 0.25) * 1): four times the library's pi, 3.1415926.
    EXPECT_TRUE(SameBits(e.period, std::sqrt(kKeplerConstant / 0.25)));
    EXPECT_NEAR(e.period, 12.5663704, 1e-7);
}

}  // namespace
}  // namespace orrery
