// The four orbit diagnostics that CalculateAcceleration derives for every
// hundredth body and for bodies flagged OrbitDiagnostics.
#include "gravity/Gravity.h"
#include "gravity/OrbitElements.h"
#include "gravity/PairKernel.h"
#include "math/CorrectlyRounded.h"

#include "gravity/GravityScene.h"
#include "support/Bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace orrery {
namespace {

using test::AddBody;
using test::Parameters;
using test::SameBits;

constexpr double kMax = std::numeric_limits<double>::max();

// Expected Roche radius of a body of mass mi beside a partner of mass mj, with r2 the squared
// separation. The tests compare bits, so the grouping of the operations is part of the value. Two
// unit masses at distance 2 give q = 1, s = 1 and L = ln 2: 0.84868 / 1.29315, about 0.656.
double Roche(double r2, double mi, double mj) {
    const double q = mi / mj;
    const double s = math::PowTwoThirds(q);
    const double L = math::Log(1.0 + math::Cbrt(q));
    return ((std::sqrt(r2) * 0.42434) * s) / (s * 0.6 + L);
}

// The barycentre test's shortcut through the squares against the root it
// stands for: limits of t's range, both margins and the squares' rounding
// either side of them, zero, infinities and NaNs.
TEST(BarycentreTest, RootGreaterDecidesAsTheRoot) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double denormal = std::numeric_limits<double>::denorm_min();
    // 1e200 squared overflows to infinity and 1e-200 squared underflows to zero, so there the
    // squares alone cannot decide. A negative t loses its sign: the root of 0 is above -1, though
    // 0 is not above 1.
    for (const double t : {1.0, 0.023249999999999996, 5e-4, 3.7e12, 1e-150, 1e150, 0.99e-150, 1.01e150, 3e-161,
                           1.5e-157, 1e-200, 1e200, 0.0, -0.0, -1.0, nan, inf, denormal, kMax}) {
        std::vector<double> squares{0.0, -0.0, nan, inf, denormal, kMax, 1.0};
        const double t2 = t * t;
        for (const double margin : {0.0, 0x1p-40, -0x1p-40, 0x1p-52, -0x1p-52, 1e-12, -1e-12}) {
            double o2 = t2 * (1.0 + margin);
            // Eight steps up, then sixteen values on the way down, cover the neighbours from 8
            // above to 7 below the start. Where t2 is 0 the walk passes below zero, where the root
            // is NaN and the comparison false.
            for (int step = 0; step < 8; ++step) {
                o2 = std::nextafter(o2, inf);
            }
            for (int step = 0; step < 16; ++step) {
                squares.push_back(o2);
                o2 = std::nextafter(o2, -inf);
            }
        }
        for (const double o2 : squares) {
            EXPECT_EQ(RootGreater(o2, t), std::sqrt(o2) > t) << "o2 " << o2 << ", t " << t;
        }
    }
}

// Runs each test once per path on a layer of its own. The tests count on bodies taking indices in
// the order they are added: index 0 is a multiple of 100, so the first body gets diagnostics
// without the flag.
class Diagnostics : public ::testing::TestWithParam<GravityPath> {
protected:
    void Run(const SimulationParameters& parameters) {
        CalculateAccelerationOn(layer.state, layer.attractorGather, 0, parameters, GetParam());
    }
    // Far bodies that attract nothing, so that the bodies under test fill a vector block.
    void AddBystanders(int count) {
        for (int k = 0; k < count; ++k) {
            // Cleared flags keep these out of the attractors, so their mass of 1 pulls on nothing,
            // and ids from 1000 up stay clear of those under test.
            AddBody(layer, {.id = 1000 + k, .position = {1e9 + k, 0, 0}, .mass = 1.0, .flags = 0});
        }
    }
    CPUComputationLayer layer;
};

// The squared relative speed is 1, equal to G (m + m) / r = 2 / 2, so the orbit is circular. Body
// 7 is 1 from the barycentre, beyond 5 radii (0.05), so its orbit is formed.
TEST_P(Diagnostics, CircularPairGivesPeriapsisPeriodRocheAndDominant) {
    AddBody(layer, {.id = 7, .position = {1, 0, 0}, .mass = 1.0, .radius = 0.01, .velocity = {0, 0.5, 0}});
    AddBody(layer, {.id = 9, .position = {-1, 0, 0}, .mass = 1.0, .radius = 0.02, .velocity = {0, -0.5, 0}});
    AddBystanders(6);
    Run(Parameters(1.0, 0));
    double apoapsis, periapsis, semiMajorAxis, eccentricity, period;
    ASSERT_TRUE(CalculateOrbitElements(1.0, {0, -0.5, 0}, {0, 0.5, 0}, {-1, 0, 0}, {1, 0, 0}, 1.0, 1.0, apoapsis,
                                       periapsis, semiMajorAxis, eccentricity, period));
    EXPECT_EQ(layer.state.derived.dominantAttractor[0], 9);
    EXPECT_EQ(layer.state.derived.shortestPeriodPartner[0], 9);
    EXPECT_TRUE(SameBits(layer.state.derived.minimumPeriapsis[0], periapsis));
    EXPECT_TRUE(SameBits(layer.state.derived.rocheRadius[0], Roche(4.0, 1.0, 1.0)));
    // Body 1 has neither index rule nor flag.
    EXPECT_EQ(layer.state.derived.dominantAttractor[1], kNoBody);
    EXPECT_EQ(layer.state.derived.shortestPeriodPartner[1], kNoBody);
    EXPECT_TRUE(SameBits(layer.state.derived.rocheRadius[1], kMax));
    EXPECT_TRUE(SameBits(layer.state.derived.minimumPeriapsis[1], kMax));
}

TEST_P(Diagnostics, EveryHundredthIndexAndFlaggedBodies) {
    for (int k = 0; k < 205; ++k) {
        const std::uint32_t flags = BodyFlags_Attractor | (k == 151 ? std::uint32_t{BodyFlags_OrbitDiagnostics} : 0u);
        AddBody(layer, {.id = k, .position = {double(k), 0.5 * k, 0}, .mass = 1.0 + k, .flags = flags});
    }
    Run(Parameters(1.0, 0));
    for (int k = 0; k < 205; ++k) {
        // Indices 0, 100 and 200 qualify by position and 151 by its flag alone. Masses start at 1,
        // so a Roche radius exists wherever it is wanted.
        const bool wanted = k % 100 == 0 || k == 151;
        EXPECT_EQ(layer.state.derived.dominantAttractor[k] != kNoBody, wanted) << k;
        EXPECT_EQ(layer.state.derived.rocheRadius[k] != kMax, wanted) << k;
    }
}

TEST_P(Diagnostics, DominantUsesTheUnscaledPullAndKeepsTheEarlierOfATie) {
    // Group partner 2 pulls ten times harder than 3 unscaled, but 0.01 times as hard scaled.
    AddBody(layer, {.id = 1, .position = {0, 0, 0}, .mass = 1.0, .flags = 0, .group = 6, .groupScale = 0.01});
    // At body 1 the pulls are 10 / 4 = 2.5 from this body and 1 / 4 = 0.25 from body 3. With the
    // group scale the first would be 0.025 and body 3 would win.
    AddBody(layer, {.id = 2, .position = {0, 2, 0}, .mass = 10.0, .group = 6});
    AddBody(layer, {.id = 3, .position = {0, -2, 0}, .mass = 1.0});
    // Setting this flag alone drops the default attractor bit, so body 4 can share body 1's
    // position without either pulling the other.
    AddBody(layer, {.id = 4, .position = {0, 0, 0}, .mass = 1.0, .flags = BodyFlags_OrbitDiagnostics});
    AddBody(layer, {.id = 5, .position = {3, 0, 0}, .mass = 2.0});
    AddBody(layer, {.id = 6, .position = {-3, 0, 0}, .mass = 2.0});
    AddBystanders(2);
    Run(Parameters(1.0, 0));
    EXPECT_EQ(layer.state.derived.dominantAttractor[0], 2);
    // Body 4 (index 3): attractors 2 (mass 10 at 2) leads; 5 and 6 tie below it.
    EXPECT_EQ(layer.state.derived.dominantAttractor[3], 2);
}

// Both pulls are 2 / 9, in opposite directions, so their squares are equal and only a strict
// comparison leaves body 5, the first added, in place.
TEST_P(Diagnostics, TieBetweenEqualPullsKeepsTheEarlierEntry) {
    AddBody(layer, {.id = 1, .position = {0, 0, 0}, .mass = 1.0, .flags = 0});
    AddBody(layer, {.id = 5, .position = {3, 0, 0}, .mass = 2.0});
    AddBody(layer, {.id = 6, .position = {-3, 0, 0}, .mass = 2.0});
    AddBystanders(5);
    Run(Parameters(1.0, 0));
    EXPECT_EQ(layer.state.derived.dominantAttractor[0], 5);
}

TEST_P(Diagnostics, MassZeroBodyHasNoRocheRadiusAndMassZeroPartnerNeverDominates) {
    AddBody(layer, {.id = 1, .position = {0, 0, 0}, .mass = 0.0, .flags = 0});
    AddBody(layer, {.id = 2, .position = {0, 4, 0}, .mass = 3.0});
    // Nearer than body 2, so a choice by distance alone would pick it.
    AddBody(layer, {.id = 3, .position = {0, 1, 0}, .mass = 0.0});
    AddBystanders(5);
    Run(Parameters(1.0, 0));
    EXPECT_TRUE(SameBits(layer.state.derived.rocheRadius[0], kMax));  // q = 0: 0 / 0 for every partner
    EXPECT_EQ(layer.state.derived.dominantAttractor[0], 2);           // the massless partner pulls 0
}

TEST_P(Diagnostics, BarycentreWithinFiveRadiiGivesNoOrbit) {
    // The heavy body sits 10/101 from the pair's barycentre, well within 5 radii.
    AddBody(layer, {.id = 1, .position = {0, 0, 0}, .mass = 100.0, .radius = 1.0, .flags = 0,
                    .velocity = {0, 0, 0}});
    AddBody(layer, {.id = 2, .position = {10, 0, 0}, .mass = 1.0, .radius = 0.1, .velocity = {0, 3, 0}});
    AddBystanders(6);
    Run(Parameters(1.0, 0));
    // Only the orbit is withheld: 10 / 101 is about 0.099 against 5 radii of 1.0, while the
    // dominant attractor and the Roche radius do not depend on the barycentre.
    EXPECT_EQ(layer.state.derived.dominantAttractor[0], 2);
    EXPECT_TRUE(SameBits(layer.state.derived.rocheRadius[0], Roche(100.0, 100.0, 1.0)));
    EXPECT_TRUE(SameBits(layer.state.derived.minimumPeriapsis[0], kMax));
    EXPECT_EQ(layer.state.derived.shortestPeriodPartner[0], kNoBody);
}

TEST_P(Diagnostics, NearlyParabolicOrbitTakesThePartnersRadius) {
    // At apoapsis of an orbit with e = 0.995: speed 0.5 sqrt(1 - e) for mu = 0.25, r = 1.
    const double v = 0.5 * std::sqrt(0.005);
    AddBody(layer, {.id = 1, .position = {1, 0, 0}, .mass = 1.0, .radius = 0.01, .velocity = {0, v, 0}});
    // The true periapsis is about 0.0025 and body 1's own radius is 0.01, so a result of 0.125 can
    // only come from this partner's radius.
    AddBody(layer, {.id = 2, .position = {-1, 0, 0}, .mass = 1.0, .radius = 0.125,
                    .velocity = {0, -v, 0}});
    AddBystanders(6);
    Run(Parameters(1.0, 0));
    double apoapsis, periapsis, semiMajorAxis, eccentricity, period;
    ASSERT_TRUE(CalculateOrbitElements(1.0, {0, -v, 0}, {0, v, 0}, {-1, 0, 0}, {1, 0, 0}, 1.0, 1.0, apoapsis,
                                       periapsis, semiMajorAxis, eccentricity, period));
    ASSERT_GT(eccentricity, 0.99);
    EXPECT_TRUE(SameBits(layer.state.derived.minimumPeriapsis[0], 0.125));
    EXPECT_EQ(layer.state.derived.shortestPeriodPartner[0], 2);
}

TEST_P(Diagnostics, UnboundPartnerGivesNoPeriapsisAndNoPeriod) {
    // The relative speed of 10 is far above the escape speed sqrt(2 * 2 / 2), about 1.41. The
    // default radius of 0 lets the pair past the barycentre test, so the orbit itself is what gets
    // rejected.
    AddBody(layer, {.id = 1, .position = {1, 0, 0}, .mass = 1.0, .velocity = {0, 5, 0}});
    AddBody(layer, {.id = 2, .position = {-1, 0, 0}, .mass = 1.0, .velocity = {0, -5, 0}});
    AddBystanders(6);
    Run(Parameters(1.0, 0));
    EXPECT_EQ(layer.state.derived.dominantAttractor[0], 2);
    EXPECT_TRUE(SameBits(layer.state.derived.minimumPeriapsis[0], kMax));
    EXPECT_EQ(layer.state.derived.shortestPeriodPartner[0], kNoBody);
}

TEST_P(Diagnostics, ZeroGravitationalConstantLeavesNoDominantAndNoPartner) {
    AddBody(layer, {.id = 1, .position = {1, 0, 0}, .mass = 1.0, .velocity = {0, 0.5, 0}});
    AddBody(layer, {.id = 2, .position = {-1, 0, 0}, .mass = 1.0, .velocity = {0, -0.5, 0}});
    AddBystanders(6);
    Run(Parameters(0.0, 0));
    // The partner lies at smaller x, so its pull term is -0.0; added to a sum that starts at +0.0
    // it gives the +0.0 whose bits are expected.
    EXPECT_TRUE(SameBits(layer.state.buffers[0].acceleration[0], Vector3d{0, 0, 0}));
    EXPECT_EQ(layer.state.derived.dominantAttractor[0], kNoBody);
    EXPECT_EQ(layer.state.derived.shortestPeriodPartner[0], kNoBody);
    EXPECT_TRUE(SameBits(layer.state.derived.rocheRadius[0], Roche(4.0, 1.0, 1.0)));  // independent of G
}

// The names come from the position in Values, so Scalar must stay first.
INSTANTIATE_TEST_SUITE_P(Gravity, Diagnostics,
                         ::testing::Values(GravityPath::Scalar, GravityPath::Automatic),
                         [](const auto& info) { return std::string(info.index == 0 ? "Scalar" : "Automatic"); });

}  // namespace
}  // namespace orrery
