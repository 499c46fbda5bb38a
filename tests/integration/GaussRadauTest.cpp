// The adaptive Gauss-Radau integrator (type 8), judged by physics: its
// order with the substep fixed, a very eccentric orbit, the outer solar
// system over a million days and the Pythagorean three-body problem; and
// its contract: a pure call over exactly dt, the final evaluation's
// accelerations and diagnostics, and a failure that leaves every buffer
// as it was.
#include "integration/Integrators.h"
#include "integration/PhysicsScenes.h"
#include "support/Bits.h"
#include "support/LayerInvariants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace orrery::test {
namespace {

constexpr IntegratorType kGaussRadau = ORRERY_INTEGRATOR_GAUSS_RADAU;

// The host protocol for type 8: no acceleration needed in the source first;
// integrate source into destination, swap.
void Step(CPUComputationLayer& layer, double dt, const SimulationParameters& parameters) {
    layer.Integrate(kGaussRadau, dt, kCurrentBuffer, 1, parameters);
    layer.SwapIntegrationBuffers(kCurrentBuffer, 1);
}

// With the substep fixed, the error after ten periods of a mildly eccentric
// orbit falls as h^15: two doublings of the substep count in the range where
// truncation is far above rounding (higher eccentricities need substeps so
// short that rounding takes over before the rate shows). The rate creeps up
// to 15 from below as h shrinks; 14 is what these counts reach.
TEST(GaussRadau, ErrorFallsAtTheFifteenthOrder) {
    constexpr double e = 0.1;
    const double span = 10.3 * KeplerOrbit::Period();
    const auto error = [&](int substeps) {
        CPUComputationLayer layer;
        layer.gaussRadau.fixedSubstepForTesting = span / substeps;
        KeplerOrbit::Load(layer, e);
        Step(layer, span, Gravity(1.0));
        Vector3d r, v;
        KeplerOrbit::Exact(e, span, r, v);
        const Vector3d& p1 = layer.state.buffers[kCurrentBuffer].position[0];
        const Vector3d& p2 = layer.state.buffers[kCurrentBuffer].position[1];
        return std::hypot((p2.x - p1.x) - r.x, (p2.y - p1.y) - r.y);
    };
    for (const int coarse : {34, 40}) {
        const double observed = std::log2(error(coarse) / error(2 * coarse));
        EXPECT_GT(observed, 13.5) << coarse << " substeps";
        EXPECT_LT(observed, 16.5) << coarse << " substeps";
    }
}

// e = 0.99 over 100 orbits from apoapsis, in ten calls of ten orbits: the
// energy sampled after each call stays within 3e-13, and after exactly 100
// periods the orbit closes within 1e-10 a. (At periapsis, a hundredth of a
// from the partner, the rounding of the barycentric positions alone moves
// the energy by some 1e-15 per passage, so the bound is close to what double
// precision allows: the error is a walk of roundings, and a dt one to five
// units in its last place longer gives anything from 4e-14 to 1.8e-13.)
TEST(GaussRadau, VeryEccentricOrbitKeepsEnergyAndCloses) {
    constexpr double e = 0.99;
    constexpr double a = 1.0;
    CPUComputationLayer layer;
    const double r = a * (1.0 + e);
    const double v = std::sqrt(KeplerOrbit::kMu * (1.0 - e) / r);
    const double f1 = KeplerOrbit::kM2 / KeplerOrbit::kMu;
    const double f2 = KeplerOrbit::kM1 / KeplerOrbit::kMu;
    AddBody(layer, 1, KeplerOrbit::kM1, {-f1 * r, 0.0, 0.0}, {0.0, -f1 * v, 0.0});
    AddBody(layer, 2, KeplerOrbit::kM2, {f2 * r, 0.0, 0.0}, {0.0, f2 * v, 0.0});
    const SimulationParameters parameters = Gravity(1.0);
    const double e0 = Energy(layer, 1.0);
    const Vector3d start = layer.state.buffers[kCurrentBuffer].position[1];
    double worst = 0.0;
    for (int k = 0; k < 10; ++k) {
        Step(layer, 10.0 * KeplerOrbit::Period(), parameters);
        worst = std::max(worst, std::abs((Energy(layer, 1.0) - e0) / e0));
    }
    EXPECT_LE(worst, 3e-13);
    const Vector3d end = layer.state.buffers[kCurrentBuffer].position[1];
    EXPECT_LE(std::hypot(end.x - start.x, end.y - start.y, end.z - start.z), 1e-10 * a);
}

// The outer solar system over a million days in calls of 1,000 days: the
// largest relative energy error stays within 1e-14, and Jupiter's sidereal
// period, from the last return to its starting direction, is 4332.565 days.
TEST(GaussRadau, OuterSolarSystemOverAMillionDays) {
    const SolarSystem system = SolarSystem::Read();
    ASSERT_EQ(system.mass.size(), 6u) << "the scene file was not found or not read";
    CPUComputationLayer layer;
    system.Load(layer);
    const SimulationParameters parameters = Gravity(system.G);
    const double e0 = system.Energy(layer);

    const auto relative = [&](const CPUComputationLayer& l) {
        const Vector3d& s = l.state.buffers[kCurrentBuffer].position[0];
        const Vector3d& j = l.state.buffers[kCurrentBuffer].position[1];
        return Vector3d{j.x - s.x, j.y - s.y, j.z - s.z};
    };
    const Vector3d r0 = relative(layer);
    const Vector3d& vs = layer.state.buffers[kCurrentBuffer].velocity[0];
    const Vector3d& vj = layer.state.buffers[kCurrentBuffer].velocity[1];
    const Vector3d v0{vj.x - vs.x, vj.y - vs.y, vj.z - vs.z};
    const Vector3d n{r0.y * v0.z - r0.z * v0.y, r0.z * v0.x - r0.x * v0.z, r0.x * v0.y - r0.y * v0.x};
    const Vector3d e2{n.y * r0.z - n.z * r0.y, n.z * r0.x - n.x * r0.z, n.x * r0.y - n.y * r0.x};
    const auto angle = [&](const Vector3d& r) {
        return std::atan2(r.x * e2.x + r.y * e2.y + r.z * e2.z, r.x * r0.x + r.y * r0.y + r.z * r0.z);
    };

    constexpr double kSample = 1000.0;
    double worst = 0.0;
    int revolutions = 0;
    double previous = 0.0;
    double crossingStart = -1.0;  // the sample before the last crossing
    std::vector<BodyData> beforeCrossing(system.mass.size());
    std::vector<BodyData> current(system.mass.size());
    for (int k = 1; k <= 1000; ++k) {
        for (std::size_t i = 0; i < current.size(); ++i) {
            current[i].BodyId = static_cast<BodyId>(i);
            layer.ReadBodyDataFromArrays(current[i], field::All);
        }
        Step(layer, kSample, parameters);
        worst = std::max(worst, std::abs((system.Energy(layer) - e0) / e0));
        const double now = angle(relative(layer));
        if (previous < 0.0 && now >= 0.0 && previous > -2.0) {
            ++revolutions;
            crossingStart = (k - 1) * kSample;
            beforeCrossing = current;
        }
        previous = now;
    }
    EXPECT_LE(worst, 1e-14);
    ASSERT_GT(revolutions, 200);

    // The crossing inside its sample interval, by bisection on the time of
    // one call from the state at the interval's start (the call is pure).
    CPUComputationLayer probe;
    for (const BodyData& body : beforeCrossing) probe.WriteBodyDataToArrays(body, field::All);
    double lo = 0.0, hi = kSample;
    for (int k = 0; k < 40; ++k) {
        const double mid = 0.5 * (lo + hi);
        probe.Integrate(kGaussRadau, mid, kCurrentBuffer, 1, parameters);
        const Vector3d& s = probe.state.buffers[1].position[0];
        const Vector3d& j = probe.state.buffers[1].position[1];
        (angle(Vector3d{j.x - s.x, j.y - s.y, j.z - s.z}) >= 0.0 ? hi : lo) = mid;
    }
    const double period = (crossingStart + 0.5 * (lo + hi)) / revolutions;
    EXPECT_NEAR(period, 4332.565, 0.001);
}

// Szebehely and Peters (1967): masses 3, 4 and 5 at rest at (1, 3), (-2, -1)
// and (1, -1), G = 1. By t = 70 the mass-3 body is leaving the other two,
// which stay bound to each other. The energy error after the close
// encounters is a walk of roundings: steps of 1 to 1 + 5 units in the last
// place give anything from 4e-12 to 1.2e-10, hence the bound of 3e-10.
TEST(GaussRadau, PythagoreanProblemEndsAsPublished) {
    CPUComputationLayer layer;
    AddBody(layer, 3, 3.0, {1.0, 3.0, 0.0}, {0.0, 0.0, 0.0});
    AddBody(layer, 4, 4.0, {-2.0, -1.0, 0.0}, {0.0, 0.0, 0.0});
    AddBody(layer, 5, 5.0, {1.0, -1.0, 0.0}, {0.0, 0.0, 0.0});
    const SimulationParameters parameters = Gravity(1.0);
    const double e0 = Energy(layer, 1.0);
    double distanceBefore = 0.0;
    const auto distanceOfThree = [&] {
        const auto& p = layer.state.buffers[kCurrentBuffer].position;
        const auto& m = layer.state.properties.mass;
        const double cx = (m[1] * p[1].x + m[2] * p[2].x) / (m[1] + m[2]);
        const double cy = (m[1] * p[1].y + m[2] * p[2].y) / (m[1] + m[2]);
        return std::hypot(p[0].x - cx, p[0].y - cy);
    };
    for (int k = 1; k <= 70; ++k) {
        if (k == 69) distanceBefore = distanceOfThree();
        Step(layer, 1.0, parameters);
    }
    EXPECT_LE(std::abs((Energy(layer, 1.0) - e0) / e0), 3e-10);

    const auto& p = layer.state.buffers[kCurrentBuffer].position;
    const auto& v = layer.state.buffers[kCurrentBuffer].velocity;
    const auto& m = layer.state.properties.mass;
    // The pair 4-5: negative two-body energy.
    const double rx = p[2].x - p[1].x, ry = p[2].y - p[1].y;
    const double ux = v[2].x - v[1].x, uy = v[2].y - v[1].y;
    const double pairEnergy = 0.5 * (ux * ux + uy * uy) - (m[1] + m[2]) / std::hypot(rx, ry);
    EXPECT_LT(pairEnergy, 0.0);
    // The mass-3 body relative to the pair's barycentre: positive energy, receding.
    const double M = m[1] + m[2];
    const double cx = (m[1] * p[1].x + m[2] * p[2].x) / M, cy = (m[1] * p[1].y + m[2] * p[2].y) / M;
    const double cvx = (m[1] * v[1].x + m[2] * v[2].x) / M, cvy = (m[1] * v[1].y + m[2] * v[2].y) / M;
    const double dx = p[0].x - cx, dy = p[0].y - cy, dvx = v[0].x - cvx, dvy = v[0].y - cvy;
    const double escapeEnergy = 0.5 * (dvx * dvx + dvy * dvy) - (m[0] + M) / std::hypot(dx, dy);
    EXPECT_GT(escapeEnergy, 0.0);
    EXPECT_GT(distanceOfThree(), distanceBefore);
}

// A tight binary (period about 4) asked for a step of 1e13: every substep
// would be below 2^-40 of dt. The call fails, names a body, and no buffer
// or derived value has changed.
TEST(GaussRadau, SubstepBelowTheFloorFailsAndChangesNothing) {
    CPUComputationLayer layer;
    AddBody(layer, 41, 1.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
    AddBody(layer, 42, 1.0, {1.0, 0.0, 0.0}, {0.0, 1.4, 0.0});
    for (int b = 1; b < kBufferCount; ++b) {
        for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
            layer.state.buffers[b].position[i].x = 10.0 * b + i;
            layer.state.buffers[b].acceleration[i].y = -3.0 * b;
            layer.state.buffers[b].orientation[i].w = 0.5 * b;
        }
    }
    const auto before = LayerBytes(layer);
    const SimulationParameters parameters = Gravity(1.0);
    OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
    for (const auto& [source, destination] : {std::pair{0, 1}, std::pair{0, 4}, std::pair{0, 0}}) {
        EXPECT_EQ(extern_Integrate(handle, kGaussRadau, 1e13, source, destination, &parameters), 0);
        const std::string message = extern_GetLastError();
        EXPECT_NE(message.find("below its floor"), std::string::npos) << message;
        EXPECT_NE(message.find("body 4"), std::string::npos) << message;
        EXPECT_TRUE(LayerBytes(layer) == before) << "a failed call changed the layer";
    }
    // The same scene over a step it can take succeeds.
    EXPECT_EQ(extern_Integrate(handle, kGaussRadau, 10.0, 0, 1, &parameters), 1);
}

// A pure call: the same source gives the same bits whatever ran before, in
// place or into another buffer; the destination's accelerations and orbit
// diagnostics are those of one evaluation of the final state; dt = 0
// copies the source; a step back returns close to the start; locked bodies
// keep their state.
TEST(GaussRadau, CallsArePureAndEndWithTheFinalStatesEvaluation) {
    CPUComputationLayer layer;
    KeplerOrbit::Load(layer, 0.3);
    AddBody(layer, 7, 0.5, {3.0, 0.5, 0.1}, {0.1, 0.5, 0.0});
    BodyData locked{};
    locked.BodyId = 7;
    layer.ReadBodyDataFromArrays(locked, field::All);
    locked.Flags = flag::Attractor | flag::PositionLocked | flag::OrbitDiagnostics;
    locked.AngularVelocity = {0.0, 0.0, 0.3};
    layer.WriteBodyDataToArrays(locked, field::All);
    const SimulationParameters parameters = Gravity(1.0);

    layer.Integrate(kGaussRadau, 1.7, 0, 1, parameters);
    const IntegrationBuffer one = layer.state.buffers[1];
    layer.Integrate(kGaussRadau, -0.4, 0, 2, parameters);  // something else in between
    layer.Integrate(kGaussRadau, 1.7, 0, 1, parameters);
    ExpectSameMotion(layer.state.buffers[1], one, layer.BodyCount(), "an earlier call mattered");
    layer.state.buffers[3] = layer.state.buffers[0];
    layer.Integrate(kGaussRadau, 1.7, 3, 3, parameters);
    ExpectSameMotion(layer.state.buffers[3], one, layer.BodyCount(), "in place");

    // The final accelerations and diagnostics: as one evaluation of buffer 1 gives them.
    layer.Integrate(kGaussRadau, 1.7, 0, 1, parameters);
    const auto derived = layer.state.derived;
    layer.CalculateAcceleration(1, parameters);
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
        EXPECT_TRUE(SameBits(layer.state.buffers[1].acceleration[i], one.acceleration[i]));
        EXPECT_TRUE(SameBits(layer.state.derived.minimumPeriapsis[i], derived.minimumPeriapsis[i]));
        EXPECT_EQ(layer.state.derived.dominantAttractor[i], derived.dominantAttractor[i]);
    }
    // The locked body: translation copied, rotation advanced.
    EXPECT_TRUE(SameBits(one.position[2], layer.state.buffers[0].position[2]));
    EXPECT_TRUE(SameBits(one.velocity[2], layer.state.buffers[0].velocity[2]));
    EXPECT_GT(one.orientation[2].z, 0.2);

    // dt = 0: the source state, evaluated.
    layer.Integrate(kGaussRadau, 0.0, 0, 2, parameters);
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
        EXPECT_TRUE(SameBits(layer.state.buffers[2].position[i], layer.state.buffers[0].position[i]));
        EXPECT_TRUE(SameBits(layer.state.buffers[2].velocity[i], layer.state.buffers[0].velocity[i]));
        EXPECT_TRUE(SameBits(layer.state.buffers[2].orientation[i], layer.state.buffers[0].orientation[i]));
    }
    layer.CalculateAcceleration(0, parameters);
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
        EXPECT_TRUE(SameBits(layer.state.buffers[2].acceleration[i], layer.state.buffers[0].acceleration[i]));
    }

    // Forward and back again.
    layer.Integrate(kGaussRadau, -1.7, 1, 2, parameters);
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
        const Vector3d& a = layer.state.buffers[2].position[i];
        const Vector3d& b = layer.state.buffers[0].position[i];
        EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y, a.z - b.z), 1e-12) << "body " << i;
    }
}

// --- Faults found in review, each held to the sound behaviour -----------------

// The number before " substeps accepted" in a failure message, or -1.
long long AcceptedSubsteps(const std::string& message) {
    const auto at = message.find(" substeps accepted");
    if (at == std::string::npos) return -1;
    auto start = message.rfind(' ', at - 1);
    return std::stoll(message.substr(start + 1, at - start - 1));
}

// A call far shorter than the dynamics (1e-9 of the period and less, either
// way) takes one substep of the whole dt: the floor bounds the control's
// proposals, not a substep that dt cuts short. The result is the exact orbit.
TEST(GaussRadau, CallsFarShorterThanTheDynamicsSucceed) {
    const SimulationParameters parameters = Gravity(1.0);
    for (const double dt : {5e-9, 1e-9, 1e-12, -1e-9, 1e-300}) {
        CPUComputationLayer layer;
        KeplerOrbit::Load(layer, 0.1);
        OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
        ASSERT_EQ(extern_Integrate(handle, kGaussRadau, dt, 0, 1, &parameters), 1) << dt << ": " << extern_GetLastError();
        Vector3d r, v;
        KeplerOrbit::Exact(0.1, dt, r, v);
        const Vector3d& p1 = layer.state.buffers[1].position[0];
        const Vector3d& p2 = layer.state.buffers[1].position[1];
        EXPECT_LE(std::hypot((p2.x - p1.x) - r.x, (p2.y - p1.y) - r.y), 4e-16) << dt;
    }
}

// The Sun, a planet, and a test particle (it attracts nothing) whose state
// is not finite: the Sun and the planet end bit for bit where they end
// without the particle, and the particle carries its own NaN.
TEST(GaussRadau, ANonFiniteTestParticleChangesNoOtherBody) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const SimulationParameters parameters = Gravity(1.0);
    const auto scene = [](CPUComputationLayer& layer) {
        AddBody(layer, 1, 1.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
        AddBody(layer, 2, 1e-3, {1.0, 0.0, 0.0}, {0.0, 1.3, 0.0});
    };
    CPUComputationLayer alone;
    scene(alone);
    alone.Integrate(kGaussRadau, 100.0, 0, 1, parameters);
    struct Case {
        Vector3d position, velocity;
    };
    for (const Case c : {Case{{kNaN, 0.0, 0.0}, {0.0, 0.0, 0.0}}, Case{{kInf, 0.0, 0.0}, {0.0, 0.0, 0.0}},
                         Case{{0.0, -kInf, 2.0}, {0.0, 0.0, 0.0}}, Case{{2.0, 0.0, 0.0}, {kNaN, 0.0, 0.0}}}) {
        CPUComputationLayer layer;
        scene(layer);
        AddBody(layer, 3, 0.0, c.position, c.velocity, 0);
        OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
        ASSERT_EQ(extern_Integrate(handle, kGaussRadau, 100.0, 0, 1, &parameters), 1) << extern_GetLastError();
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(SameBits(layer.state.buffers[1].position[i], alone.state.buffers[1].position[i])) << i;
            EXPECT_TRUE(SameBits(layer.state.buffers[1].velocity[i], alone.state.buffers[1].velocity[i])) << i;
        }
        const Vector3d& planet = layer.state.buffers[1].position[1];
        EXPECT_LT(std::hypot(planet.x, planet.y), 5.5) << "the planet stays on its orbit (apoapsis 5.4)";
        const Vector3d& particle = layer.state.buffers[1].position[2];
        EXPECT_FALSE(std::isfinite(particle.x + particle.y + particle.z));
    }
}

// Pairs whose force is zero by the force law bound no substep: the two parts
// of a composite (one group, group scale 0, one centre, radius 0), two
// coincident PositionLocked attractors, and a massless attractor on top of a
// moving test particle (the force law's 0 times infinity makes that
// particle's own pull NaN, which stays its own). Each scene steps as it does
// with types 2 to 7, and the composite's parts, pulled alike, stay together
// bit for bit.
TEST(GaussRadau, PairsThatFeelNoForceDoNotBoundTheSubsteps) {
    const SimulationParameters parameters = Gravity(1.0);
    const Vector3d centre{0.0, 0.0, 0.0};
    const auto planet = [](CPUComputationLayer& layer) {
        AddBody(layer, 9, 1e-3, {3.0, 0.0, 0.0}, {0.0, 0.8, 0.0}, flag::Attractor);
    };
    std::vector<std::function<void(CPUComputationLayer&)>> scenes = {
        [&](CPUComputationLayer& layer) {
            AddBody(layer, 1, 0.5, centre, {0.0, 0.0, 0.0}, flag::Attractor, 7, 0.0);
            AddBody(layer, 2, 0.5, centre, {0.0, 0.0, 0.0}, flag::Attractor, 7, 0.0);
            planet(layer);
        },
        [&](CPUComputationLayer& layer) {
            AddBody(layer, 1, 0.5, centre, {0.0, 0.0, 0.0}, flag::Attractor | flag::PositionLocked);
            AddBody(layer, 2, 0.5, centre, {0.0, 0.0, 0.0}, flag::Attractor | flag::PositionLocked);
            planet(layer);
        },
        [&](CPUComputationLayer& layer) {
            AddBody(layer, 1, 1.0, centre, {0.0, 0.0, 0.0}, flag::Attractor);
            AddBody(layer, 2, 0.0, {2.0, 0.0, 0.0}, {0.0, 0.7, 0.0}, flag::Attractor);
            AddBody(layer, 3, 0.0, {2.0, 0.0, 0.0}, {0.0, 0.6, 0.0}, 0);
            planet(layer);
        },
    };
    for (std::size_t k = 0; k < scenes.size(); ++k) {
        CPUComputationLayer layer;
        scenes[k](layer);
        OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
        ASSERT_EQ(extern_Integrate(handle, ORRERY_INTEGRATOR_FOREST_RUTH, 0.01, 0, 2, &parameters), 1);
        EXPECT_EQ(extern_Integrate(handle, kGaussRadau, 1.0, 0, 1, &parameters), 1)
            << "scene " << k << ": " << extern_GetLastError();
        const Vector3d& p = layer.state.buffers[1].position[layer.BodyCount() - 1];
        EXPECT_TRUE(std::isfinite(p.x + p.y + p.z)) << "scene " << k << ": the planet";
        if (k == 0) {
            EXPECT_TRUE(SameBits(layer.state.buffers[1].position[0], layer.state.buffers[1].position[1]));
            EXPECT_NE(layer.state.buffers[1].position[0].x, 0.0) << "the planet pulls the composite";
        }
    }
}

// An infinite gravitational constant or attractor mass makes every time
// scale zero: the call fails with a message that says which, and changes
// nothing. A test particle's infinite mass is no reason to fail.
TEST(GaussRadau, AnInfiniteConstantOrMassFailsWithAClearMessage) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double G, mass;
        const char* message;
    };
    for (const Case c : {Case{kInf, 1.0, "needs a finite gravitational constant, got inf"},
                         Case{-kInf, 1.0, "needs a finite gravitational constant, got -inf"},
                         Case{1.0, kInf, "needs finite attractor masses, body 2 has mass inf"}}) {
        CPUComputationLayer layer;
        AddBody(layer, 1, 1.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
        AddBody(layer, 2, c.mass, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0});
        const auto before = LayerBytes(layer);
        const SimulationParameters parameters = Gravity(c.G);
        OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
        EXPECT_EQ(extern_Integrate(handle, kGaussRadau, 0.1, 0, 1, &parameters), 0);
        const std::string message = extern_GetLastError();
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
        EXPECT_TRUE(LayerBytes(layer) == before);
    }
    // The mass of a body that pulls nothing changes no force: infinite, it
    // moves like any other test particle.
    CPUComputationLayer layer;
    AddBody(layer, 1, 1.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
    AddBody(layer, 2, kInf, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, 0);
    const SimulationParameters parameters = Gravity(1.0);
    OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
    EXPECT_EQ(extern_Integrate(handle, kGaussRadau, 0.1, 0, 1, &parameters), 1) << extern_GetLastError();
}

// The orientation turns exactly: q (x) exp(w dt / 2), here against the
// closed form from the platform's sine and cosine. A whole turn (w dt =
// 2 pi) ends where it started (as -q, the same rotation); angles of many
// turns, either sign of dt, any axis; a RotationLocked body keeps its bits.
TEST(GaussRadau, RotatesExactlyOverTheWholeStep) {
    const SimulationParameters parameters = Gravity(1.0);
    const double pi = std::numbers::pi;
    struct Case {
        Vector3d w;
        double dt, tolerance;
    };
    const Quaterniond q0{0.1, -0.3, 0.5, std::sqrt(1.0 - 0.35)};
    for (const Case c : {Case{{0.0, 0.0, 2.0 * pi}, 1.0, 1e-15}, Case{{0.0, 0.0, 2.0 * pi}, 0.25, 1e-15},
                         Case{{1.0, -2.0, 3.0}, 0.7, 1e-15}, Case{{1.0, -2.0, 3.0}, -0.7, 1e-15},
                         Case{{0.3, 0.2, -0.1}, 1e3, 1e-12}, Case{{0.0, 5.0, 1.0}, 1e6, 1e-9},
                         Case{{1e-200, 0.0, 0.0}, 1e199, 1e-15}}) {
        // Two bodies that feel no force (no attractor), so that any dt is
        // a straight line for their translation.
        CPUComputationLayer layer;
        AddBody(layer, 1, 1.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, 0);
        BodyData spinning{};
        spinning.BodyId = 1;
        layer.ReadBodyDataFromArrays(spinning, field::All);
        spinning.Orientation = q0;
        spinning.AngularVelocity = c.w;
        layer.WriteBodyDataToArrays(spinning, field::All);
        spinning.BodyId = 2;
        spinning.Flags = flag::RotationLocked;
        spinning.Position = {1.0, 0.0, 0.0};
        layer.WriteBodyDataToArrays(spinning, field::All);
        layer.Integrate(kGaussRadau, c.dt, 0, 1, parameters);

        const double n = std::hypot(c.w.x, c.w.y, c.w.z);
        const double angle = 0.5 * n * c.dt;
        const double sn = std::sin(angle) / n;
        const Quaterniond p{sn * c.w.x, sn * c.w.y, sn * c.w.z, std::cos(angle)};
        const Quaterniond expected{q0.w * p.x + q0.x * p.w + q0.y * p.z - q0.z * p.y,
                                   q0.w * p.y + q0.y * p.w + q0.z * p.x - q0.x * p.z,
                                   q0.w * p.z + q0.z * p.w + q0.x * p.y - q0.y * p.x,
                                   q0.w * p.w - q0.x * p.x - q0.y * p.y - q0.z * p.z};
        const Quaterniond& q = layer.state.buffers[1].orientation[0];
        EXPECT_NEAR(q.x, expected.x, c.tolerance) << c.dt;
        EXPECT_NEAR(q.y, expected.y, c.tolerance) << c.dt;
        EXPECT_NEAR(q.z, expected.z, c.tolerance) << c.dt;
        EXPECT_NEAR(q.w, expected.w, c.tolerance) << c.dt;
        EXPECT_TRUE(SameBits(layer.state.buffers[1].orientation[1], layer.state.buffers[0].orientation[1]));
        EXPECT_TRUE(SameBits(layer.state.buffers[1].angularVelocity[0], c.w));
    }
}

// A particle that feels nothing (in the binary's group with scale 0) drifts
// at unit speed beside a tight binary: its displacement, the sum of the
// substeps, is dt to within two units in its last place.
TEST(GaussRadau, TheSubstepsAddUpToDt) {
    const SimulationParameters parameters = Gravity(1.0);
    for (const double dt : {10.0, -10.0, 7.3}) {
        CPUComputationLayer layer;
        AddBody(layer, 1, 1.0, {0.0, 0.0, 0.0}, {0.0, -0.5, 0.0}, flag::Attractor, 4, 1.0);
        AddBody(layer, 2, 1.0, {0.05, 0.0, 0.0}, {0.0, 0.5 * std::sqrt(40.0), 0.0}, flag::Attractor, 4, 1.0);
        AddBody(layer, 3, 0.0, {0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, 0, 4, 0.0);
        OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
        ASSERT_EQ(extern_Integrate(handle, kGaussRadau, dt, 0, 1, &parameters), 1) << extern_GetLastError();
        const double covered = layer.state.buffers[1].position[2].x;
        EXPECT_LE(std::fabs(covered - dt), 2.0 * (std::nextafter(std::fabs(dt), 100.0) - std::fabs(dt)))
            << dt << " covered as " << covered;
    }
}

// A unit binary asked for dt = 1e8 would need some 10^9 substeps: the call
// finds out soon after its first 4,000 attempts, not after a million. Calls that
// start with substeps far too short for their dt and can still finish do:
// a hyperbolic flyby from its closest approach, and a comet (e = 0.9999)
// just before its periapsis over 100 periods.
TEST(GaussRadau, ACallThatCannotFinishFindsOutEarly) {
    const SimulationParameters parameters = Gravity(1.0);
    {
        CPUComputationLayer layer;
        AddBody(layer, 1, 1.0, {0.0, 0.0, 0.0}, {0.0, -0.5, 0.0});
        AddBody(layer, 2, 1.0, {1.0, 0.0, 0.0}, {0.0, 0.5, 0.0});
        const auto before = LayerBytes(layer);
        OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
        EXPECT_EQ(extern_Integrate(handle, kGaussRadau, 1e8, 0, 1, &parameters), 0);
        const std::string message = extern_GetLastError();
        EXPECT_NE(message.find("cannot finish within 1000000 substep attempts"), std::string::npos) << message;
        const long long accepted = AcceptedSubsteps(message);
        EXPECT_GE(accepted, 0) << message;
        EXPECT_LT(accepted, 5000) << message;
        EXPECT_TRUE(LayerBytes(layer) == before);
    }
    {
        CPUComputationLayer layer;
        AddBody(layer, 1, 1.0, {0.0, 0.0, 0.0}, {0.0, -10.0, 0.0});
        AddBody(layer, 2, 1.0, {1e-3, 0.0, 0.0}, {0.0, 10.0 + std::sqrt(4e3), 0.0});
        OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
        EXPECT_EQ(extern_Integrate(handle, kGaussRadau, 1e5, 0, 1, &parameters), 1) << extern_GetLastError();
    }
    {
        constexpr double e = 0.9999;
        CPUComputationLayer layer;
        AddBody(layer, 1, 1.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
        AddBody(layer, 2, 0.0, {1.0 - e, 0.0, 0.0}, {0.0, std::sqrt((1.0 + e) / (1.0 - e)), 0.0}, 0);
        OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
        ASSERT_EQ(extern_Integrate(handle, kGaussRadau, -1e-3, 0, 1, &parameters), 1) << extern_GetLastError();
        ASSERT_EQ(extern_SwapIntegrationBuffers(handle, 0, 1), 1);
        EXPECT_EQ(extern_Integrate(handle, kGaussRadau, 200.0 * std::numbers::pi, 0, 1, &parameters), 1)
            << extern_GetLastError();
    }
}

// A zero time scale (coincident bodies of radius 0, or masses of DBL_MAX)
// with a dt so short that 2^-40 of it underflows: the call fails at once,
// takes no substep of length 0, and reports the real floor.
TEST(GaussRadau, NeverTakesASubstepOfLengthZero) {
    const SimulationParameters parameters = Gravity(1.0);
    const double largest = std::numeric_limits<double>::max();
    struct Case {
        double mass;
        Vector3d second;
    };
    for (const Case c : {Case{1.0, {0.0, 0.0, 0.0}}, Case{largest, {1.0, 0.0, 0.0}}}) {
        for (const double dt : {1e-315, -4e-320}) {
            CPUComputationLayer layer;
            AddBody(layer, 1, c.mass, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
            AddBody(layer, 2, c.mass, c.second, {0.0, 0.0, 0.0});
            OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
            EXPECT_EQ(extern_Integrate(handle, kGaussRadau, dt, 0, 1, &parameters), 0);
            const std::string message = extern_GetLastError();
            EXPECT_NE(message.find("below its floor (substep 0, floor 4.94066e-324, 0 substeps accepted"),
                      std::string::npos)
                << message;
        }
    }
}

// Bodies that feel no force (one attractor alone; test particles without an
// attractor) over a finite dt as long as 1e300 move on straight lines, each
// component x + v dt as one rounding gives it, with no NaN anywhere.
TEST(GaussRadau, ForceFreeBodiesOverHugeStepsStayFinite) {
    const SimulationParameters parameters = Gravity(1.0);
    for (const std::uint32_t flags : {std::uint32_t{flag::Attractor}, std::uint32_t{0}}) {
        for (const double dt : {1.4e154, 1e200, -1e300}) {
            CPUComputationLayer layer;
            const Vector3d x{1.0, 2.0, 3.0};
            const Vector3d v{0.5, -0.25, 0.0};
            AddBody(layer, 1, 1.0, x, v, flags);
            if (flags == 0) AddBody(layer, 2, 1.0, {0.0, 0.0, 0.0}, {1.0, 1.0, 1.0}, 0);
            BodyData spin{};
            spin.BodyId = 1;
            layer.ReadBodyDataFromArrays(spin, field::All);
            spin.AngularVelocity = {0.0, 0.0, 1.0};
            layer.WriteBodyDataToArrays(spin, field::All);
            OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
            ASSERT_EQ(extern_Integrate(handle, kGaussRadau, dt, 0, 1, &parameters), 1) << extern_GetLastError();
            EXPECT_TRUE(SameBits(layer.state.buffers[1].position[0], Vector3d{x.x + v.x * dt, x.y + v.y * dt, x.z + v.z * dt}))
                << dt;
            EXPECT_TRUE(SameBits(layer.state.buffers[1].velocity[0], v));
            const Quaterniond& q = layer.state.buffers[1].orientation[0];
            EXPECT_TRUE(std::isfinite(q.x + q.y + q.z + q.w)) << dt;
        }
    }
}

}  // namespace
}  // namespace orrery::test
