/*
 * Checks CalculateOrbitElements on pairs of bodies with simple masses and speeds. A helper gathers
 * the output arguments and the returned flag into one struct, so that a test states just the pair
 * and what it expects. The cases run from a circular orbit through an unbound one and a massless
 * partner to the same pair seen from either body.
 */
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

// The partner's values (j) come before the body's own (i), in the order CalculateOrbitElements
// takes them.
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

// With r = 1 and mu = 0.25, a speed of 1.5 gives e = 2.25 / 0.25 - 1 = 8 and a = 1 / (2 - 9) =
// -1/7.
TEST(OrbitElements, UnboundOrbitIsNotBound) {
    // Three times the circular speed: e > 1, a < 0 and a period of sqrt(negative).
    const Elements e = Orbit(1.0, {0, -1.5, 0}, {0, 1.5, 0}, {-1, 0, 0}, {1, 0, 0}, 1.0, 1.0);
    EXPECT_FALSE(e.bound);
    EXPECT_GT(e.eccentricity, 1.0);
    EXPECT_LT(e.semiMajorAxis, 0.0);
    EXPECT_LT(e.apoapsis, 0.0);
    EXPECT_TRUE(std::isnan(e.period));
}

TEST(OrbitElements, MasslessPartnerGivesNoBoundOrbit) {
    const Elements e = Orbit(1.0, {0, 0, 0}, {0, 0.5, 0}, {-1, 0, 0}, {1, 0, 0}, 0.0, 1.0);
    EXPECT_FALSE(e.bound);  // mu = 0
}

// Each body's orbit about the common barycentre: the same shape and period,
// distances in the ratio of the other's mass.
TEST(OrbitElements, SwappingTheBodiesScalesTheDistances) {
    struct Case {
        Vector3d pi, vi, pj, vj;
        double mi, mj;
    };
    // Both pairs must be bound, since a NaN period would fail the comparison below.
    const Case cases[] = {
        {{1, 0, 0}, {0, 0.3, 0.1}, {-2, 0.5, 0}, {0.1, -0.2, 0}, 1.0, 3.0},
        {{0.5, 2, -1}, {0.2, 0, 0.1}, {0, 0, 0}, {0, 0, 0}, 0.25, 4.0},
    };
    for (const Case& c : cases) {
        const Elements a = Orbit(2.0, c.vj, c.vi, c.pj, c.pi, c.mj, c.mi);
        const Elements b = Orbit(2.0, c.vi, c.vj, c.pi, c.pj, c.mi, c.mj);
        EXPECT_EQ(a.bound, b.bound);
        EXPECT_NEAR(a.eccentricity, b.eccentricity, 1e-12);
        EXPECT_NEAR(a.period, b.period, 1e-10 * a.period);
        // With masses 1 and 3 the bodies lie 3/4 and 1/4 of the separation from the barycentre, so
        // a's periapsis times 1/3 is b's.
        EXPECT_NEAR(a.periapsis * c.mi / c.mj, b.periapsis, 1e-12 * b.periapsis);
    }
}

}  // namespace
}  // namespace orrery
