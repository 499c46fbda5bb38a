// The diagnostics skip partners that a bound proves cannot change a result:
// on every path the Roche radius, on the vector path also the orbit elements
// and the pull. Here every partner is evaluated (tests/gravity/
// UnprunedGravity.h), on scenes made so that the bounds are close calls and
// on small scenes at the ends of the double range, and compared bit for bit
// with every path; a bound tightened on purpose must change a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "gravity/Gravity.h"
#include "gravity/GravityPaths.h"
#include "gravity/GravityScene.h"
#include "gravity/OrbitElements.h"
#include "gravity/UnprunedGravity.h"
#include "support/Bits.h"
#include "support/Random.h"

namespace orrery {
namespace {

using test::AddBody;
using test::AvailablePaths;
using test::PathName;
using test::Parameters;
using test::SameBits;

// The first body whose results differ from those with nothing pruned, or
// success.
::testing::AssertionResult SameOrbitResults(const CPUComputationLayer& layer, const test::GravityResults& expected) {
    const test::GravityResults got = test::ResultsOf(layer.state, 0);
    for (std::size_t i = 0; i < expected.periapsis.size(); ++i) {
        if (auto r = SameBits(got.acceleration[i], expected.acceleration[i]); !r) return r << " acceleration of body " << i;
        if (auto r = SameBits(got.roche[i], expected.roche[i]); !r) return r << " Roche radius of body " << i;
        if (auto r = SameBits(got.periapsis[i], expected.periapsis[i]); !r) {
            return r << " minimum periapsis of body " << i;
        }
        if (got.dominant[i] != expected.dominant[i]) {
            return ::testing::AssertionFailure() << "dominant attractor of body " << i;
        }
        if (got.partner[i] != expected.partner[i]) {
            return ::testing::AssertionFailure() << "shortest-period partner of body " << i << ": " << got.partner[i]
                                                 << ", expected " << expected.partner[i];
        }
    }
    return ::testing::AssertionSuccess();
}

using SceneBuilder = std::function<void(CPUComputationLayer&, test::Random&)>;

struct BoundScene {
    const char* name;
    SceneBuilder build;
    double G = 1.0;
    friend void PrintTo(const BoundScene& c, std::ostream* out) { *out << c.name; }
};

// A cluster in the unit cube, equal masses, slow enough that most pairs are
// bound, with every eccentricity.
void BoundCluster(CPUComputationLayer& layer, test::Random& random) {
    for (int k = 0; k < 700; ++k) {
        AddBody(layer, {.id = k,
                        .position = {random.Unit(), random.Unit(), random.Unit()},
                        .mass = 1.0,
                        .radius = 1e-3 * random.Unit(),
                        .velocity = {random.Between(-0.8, 0.8), random.Between(-0.8, 0.8), random.Between(-0.8, 0.8)}});
    }
}

// Light bodies about a heavy one on orbits from circular to just past
// parabolic, whose periapses and radii interleave, and shells of nearly
// equal periods: the periapsis and period bounds are near-ties here.
void Hierarchy(CPUComputationLayer& layer, test::Random& random) {
    AddBody(layer, {.id = 0, .position = {0, 0, 0}, .mass = 1000.0, .radius = 0.05});
    for (int k = 1; k < 700; ++k) {
        const double r = 1.0 + 0.01 * (k % 5) + 1e-9 * random.Unit();
        const double angle = random.Between(0.0, 6.283185307179586);
        const double e = k % 3 == 0 ? random.Between(0.95, 1.01) : random.Between(0.0, 0.3);
        // Speed at periapsis r of an orbit of eccentricity e about mass 1000.
        const double speed = std::sqrt(1000.0 * (1.0 + e) / r);
        const double tilt = random.Between(-0.2, 0.2);
        AddBody(layer, {.id = k,
                        .position = {r * std::cos(angle), r * std::sin(angle), 0.0},
                        .mass = random.Between(1e-6, 1e-3),
                        .radius = r * (1.0 - e) / (1.0 + 0.5 * random.Unit()),
                        .velocity = {-speed * std::sin(angle), speed * std::cos(angle), speed * tilt}});
    }
}

// The cluster far from the origin (the barycentre cancels), with mass ratios
// up to 1e12, some zero masses and radial velocities: the bounds' conditions
// fail for many pairs, which must then be evaluated.
void Awkward(CPUComputationLayer& layer, test::Random& random) {
    for (int k = 0; k < 700; ++k) {
        const double offset = k % 4 == 0 ? 1e7 : 0.0;
        const Vector3d p{offset + random.Unit(), random.Unit(), random.Unit()};
        const double mass = k % 50 == 0 ? 0.0 : std::pow(10.0, random.Between(-6.0, 6.0));
        const double radial = k % 5 == 0 ? random.Between(-1.0, 1.0) : 0.0;
        AddBody(layer, {.id = k,
                        .position = p,
                        .mass = mass,
                        .radius = 1e-4,
                        .velocity = {radial * p.x + random.Between(-1e-3, 1e-3), radial * p.y, radial * p.z}});
    }
}

// Two bodies (A1 and A2, equal masses) whose last partners beat an earlier
// one by 2%, each where a bound is nearly tight. A1: partner F1 on a circular
// orbit sets a short period and a periapsis, which partner B1 (eccentricity
// 0.98, longer period) lowers by 2% while its bound s / 2 is only 3% short.
// A2: partner F2 (eccentricity 0.9) sets a small periapsis and a period that
// the circular B2, where the period bound is exact, shortens by 2%. Forty
// fast bystanders between them put B1 and B2 three chunks after F1 and F2.
// A3: partner Y3 pulls 3% harder than the earlier X3 (a tenth of the mass
// at a third of the distance) while the Roche bound proves its Roche radius
// larger, so that only the pull bound decides whether Y3 is looked at.
void NearTies(CPUComputationLayer& layer, test::Random& random) {
    const double G = 1.0;
    const double total = 2.0;
    const auto speed = [&](double periapsis, double e) { return std::sqrt(G * total * (1.0 + e) / periapsis); };
    const Vector3d a2{1000.0, 0.0, 0.0};
    const Vector3d drift{0.0, 0.0, 10.0};  // cluster 2 against cluster 1: unbound
    AddBody(layer, {.id = 1, .position = {0, 0, 0}, .radius = 1e-6});
    AddBody(layer, {.id = 2, .position = {0.1, 0, 0}, .radius = 0.01, .velocity = {0, speed(0.1, 0.0), 0}});
    AddBody(layer, {.id = 3, .position = a2, .radius = 1e-6, .velocity = drift});
    AddBody(layer,
            {.id = 4, .position = {a2.x + 0.1, 0, 0}, .radius = 0.01, .velocity = {0, speed(0.1, 0.9), drift.z}});
    const Vector3d a3{0.0, 1000.0, 0.0};
    const Vector3d drift3{10.0, 0.0, 0.0};
    AddBody(layer, {.id = 7, .position = a3, .radius = 1e-6, .velocity = drift3});
    AddBody(layer, {.id = 8,
                    .position = {a3.x + 0.1, a3.y, a3.z},
                    .mass = 1.0 / (1.03 * 9.0),
                    .radius = 0.01,
                    .velocity = {drift3.x, 50.0, 0.0}});
    for (int k = 0; k < 40; ++k) {
        AddBody(layer, {.id = 100 + k,
                        .position = {-1000.0 - k, 500.0 + random.Unit(), 0},
                        .radius = 0.01,
                        .velocity = {0, 0, -10.0}});
    }
    const double r1 = 0.1 / 1.02;
    AddBody(layer, {.id = 5, .position = {0, r1, 0}, .radius = 0.1, .velocity = {-speed(r1, 0.98), 0, 0}});
    const double r2 = 1.0 / std::cbrt(1.02 * 1.02);
    AddBody(layer, {.id = 6, .position = {a2.x, 0, r2}, .radius = 0.1, .velocity = {speed(r2, 0.0), 0, drift.z}});
    AddBody(layer, {.id = 9, .position = {a3.x, a3.y, a3.z + 0.3}, .radius = 0.01, .velocity = {drift3.x, 50.0, 0.0}});
}

// A cold cluster: every body at rest, equal masses, radii that compete as
// the stand-in periapsis of every orbit (all nearly parabolic), and a few
// bodies that move.
void AtRest(CPUComputationLayer& layer, test::Random& random) {
    for (int k = 0; k < 600; ++k) {
        const Vector3d velocity = k % 60 == 0 ? Vector3d{random.Unit(), 0.0, 0.0} : Vector3d{0.0, 0.0, 0.0};
        AddBody(layer, {.id = k,
                        .position = {random.Unit(), random.Unit(), random.Unit()},
                        .mass = 1.0,
                        .radius = 1e-2 * random.Unit(),
                        .velocity = velocity});
    }
}

// Point masses (radius 0, so no radius can stand in for a periapsis) on
// nearly circular orbits about a heavy body that sits and moves off the
// origin, with masses and distances within a few per cent of each other:
// the heavy body's periapses about its barycentres with them are near-ties
// that the nearly circular bound must decide, with the heavy body's
// distance from the origin weighed against light partners.
void PointMassRing(CPUComputationLayer& layer, test::Random& random) {
    // Off the origin by as much as the weighed cancellation condition
    // allows for these mass ratios (about 1e-8 of the masses, 1e-8 x 2^24).
    const Vector3d centre{0.05, 0.02, 0.0};
    const Vector3d drift{0.3, -0.2, 0.0};
    AddBody(layer, {.id = 0, .position = centre, .mass = 1000.0, .radius = 0.0, .velocity = drift});
    for (int k = 1; k < 600; ++k) {
        const double r = 1.0 + 0.05 * random.Unit();
        const double angle = random.Between(0.0, 6.283185307179586);
        const double e = random.Between(0.0, 0.1);
        const double speed = std::sqrt(1000.0 * (1.0 + e) / r);
        const double tilt = random.Between(-0.1, 0.1);
        AddBody(layer, {.id = k,
                        .position = {centre.x + r * std::cos(angle), centre.y + r * std::sin(angle), tilt},
                        .mass = 1e-5 * (1.0 + 0.1 * random.Unit()),
                        .radius = 0.0,
                        .velocity = {drift.x - speed * std::sin(angle), drift.y + speed * std::cos(angle), 0.0}});
    }
}

class OrbitBounds : public ::testing::TestWithParam<BoundScene> {
protected:
    void SetUp() override {
        test::Random random(2027);
        GetParam().build(layer, random);
        for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
            layer.state.properties.flags[i] |= BodyFlags_OrbitDiagnostics;
        }
        expected = test::UnprunedGravity(layer.state, 0, Parameters(GetParam().G, 0));
    }
    void Run(GravityPath path) {
        CalculateAccelerationOn(layer.state, layer.attractorGather, 0, Parameters(GetParam().G, 0), path);
    }
    CPUComputationLayer layer;
    test::GravityResults expected;
};

TEST_P(OrbitBounds, EveryPathMatchesEveryPartnerEvaluated) {
    for (const GravityPath path : AvailablePaths()) {
        Run(path);
        EXPECT_TRUE(SameOrbitResults(layer, expected)) << "path " << static_cast<int>(path);
    }
}

INSTANTIATE_TEST_SUITE_P(Gravity, OrbitBounds,
                         ::testing::Values(BoundScene{"BoundCluster", BoundCluster}, BoundScene{"Hierarchy", Hierarchy},
                                           BoundScene{"Awkward", Awkward, 0.3}, BoundScene{"NearTies", NearTies},
                                           BoundScene{"AtRest", AtRest}, BoundScene{"PointMassRing", PointMassRing}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each bound, made a little too strong on purpose, skips a partner that
// would have changed a result: the scenes above would catch a bound that is
// not safe.
struct Tightening {
    const char* name;
    OrbitBoundTightening factors;
    SceneBuilder build;
    friend void PrintTo(const Tightening& c, std::ostream* out) { *out << c.name; }
};

class BrokenOrbitBound : public ::testing::TestWithParam<Tightening> {};

TEST_P(BrokenOrbitBound, ChangesAResult) {
    if (!VectorKernelSupported()) GTEST_SKIP() << "the bounds are the vector path's";
    CPUComputationLayer layer;
    test::Random random(2027);
    GetParam().build(layer, random);
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) layer.state.properties.flags[i] |= BodyFlags_OrbitDiagnostics;
    const test::GravityResults expected = test::UnprunedGravity(layer.state, 0, Parameters(1.0, 0));
    CalculateAccelerationOn(layer.state, layer.attractorGather, 0, Parameters(1.0, 0), GravityPath::Vector,
                            Diagnostics::Compute, GetParam().factors);
    EXPECT_FALSE(SameOrbitResults(layer, expected));
}

INSTANTIATE_TEST_SUITE_P(Gravity, BrokenOrbitBound,
                         ::testing::Values(Tightening{"Unbound", {.unbound = 3.0}, BoundCluster},
                                           Tightening{"Periapsis", {.periapsis = 1.05}, NearTies},
                                           Tightening{"NearlyCircular", {.periapsis = 1.05}, PointMassRing},
                                           Tightening{"Period", {.period = 1.05}, NearTies},
                                           Tightening{"AtRest", {.atRest = 1.05}, AtRest},
                                           Tightening{"Pull", {.pull = 1.1}, NearTies}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The bounds at the ends of the double range ----------------------------

// Small scenes where a bound's arithmetic leaves the normal range, every
// body wanting the diagnostics: each path must give the defined values, and
// every field must be that of every partner evaluated.
class RangeEdges : public ::testing::TestWithParam<GravityPath> {
protected:
    void Add(BodyId id, Vector3d position, double mass, double radius, std::uint32_t flags) {
        AddBody(layer, {.id = id, .position = position, .mass = mass, .radius = radius, .flags = flags});
    }
    void Run() {
        const SimulationParameters parameters = Parameters(1.0, 0);
        CalculateAccelerationOn(layer.state, layer.attractorGather, 0, parameters, GetParam());
        EXPECT_TRUE(SameOrbitResults(layer, test::UnprunedGravity(layer.state, 0, parameters)));
    }
    double Roche(std::size_t i) const { return layer.state.derived.rocheRadius[i]; }
    CPUComputationLayer layer;
};

constexpr std::uint32_t kDiagnosed = BodyFlags_Attractor | BodyFlags_OrbitDiagnostics;

// While no Roche radius is known the limit is DBL_MAX (0.6 m + m_j), whose
// square overflows; so does the bound's square (m r above 3.2e154), and the
// two infinities must not settle the partner.
TEST_P(RangeEdges, RocheRadiusOfAHeavyDistantPair) {
    Add(1, {0, 0, 0}, 1e100, 1.0, kDiagnosed);
    Add(2, {1e55, 0, 0}, 1e100, 1.0, kDiagnosed);
    Run();
    // 0.42434 1e55 / (0.6 + ln 2), correctly rounded factors.
    const double expected = RocheRadius(1e100, 1e100, 1e55 * 1e55);
    EXPECT_TRUE(SameBits(expected, 0x1.121462dccbf1bp+181));  // 3.2814516891747516e54
    EXPECT_TRUE(SameBits(Roche(0), expected));
    EXPECT_TRUE(SameBits(Roche(1), expected));
}

// A finite smallest so far whose limit's square overflows, with a partner
// whose bound's square overflows too: the later, smaller Roche radius must
// replace the earlier one.
TEST_P(RangeEdges, RocheRadiusBelowAKnownOneWhereTheSquaresOverflow) {
    Add(1, {0, 0, 0}, 1e90, 1.0, kDiagnosed);
    Add(2, {2e64, 0, 0}, 1e90, 1.0, kDiagnosed);
    Add(3, {-4e64, 0, 0}, 1e100, 1.0, kDiagnosed);
    Run();
    // 7.87808098892835e60: the rounding of 1 + q^(1/3) (q = 1e-10) puts it
    // 2e-13 below the value in real arithmetic, 7.87808098893001e60.
    const double expected = RocheRadius(1e90, 1e100, 4e64 * 4e64);
    EXPECT_TRUE(SameBits(expected, 0x1.39c33ed49d2ddp+202));
    EXPECT_LT(expected, RocheRadius(1e90, 1e90, 2e64 * 2e64));
    EXPECT_TRUE(SameBits(Roche(0), expected));
}

// A squared separation in the subnormal range carries a relative error of up
// to 1e-8, far beyond the pull bound's margin: body 3 pulls harder than
// body 2 by 1e-9 (they pull nearly alike: a thousandth of the separation,
// a thousand times the mass), and comes two vector chunks after it, where
// the Roche bound settles it too. The pull bound must not judge it weak.
TEST_P(RangeEdges, DominantAttractorAtASubnormalSquaredSeparation) {
    const double dB = 1.2345678e-158;
    const double dA = dB * 1e-3 * (1 - 1e-9);
    Add(1, {0, 0, 0}, 1e40, 1e-45, kDiagnosed);
    Add(2, {dA, 0, 0}, 1e43, 1e-45, BodyFlags_Attractor);
    for (int k = 0; k < 30; ++k) Add(10 + k, {1.0 + k, 1.0, 1.0}, 0.0, 1e-45, BodyFlags_Attractor);
    Add(3, {0, 0, dB}, 1e40, 1e-45, BodyFlags_Attractor);
    Run();
    EXPECT_EQ(layer.state.derived.dominantAttractor[0], 3);
}

INSTANTIATE_TEST_SUITE_P(Gravity, RangeEdges, ::testing::ValuesIn(AvailablePaths()), PathName);

}  // namespace
}  // namespace orrery
