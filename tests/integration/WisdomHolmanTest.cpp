// The Wisdom-Holman map (type 9), judged by physics: two-body orbits exact
// to rounding, the Kepler solver within its iteration bound, the outer
// solar system's energy at long steps and over 1e8 days with Jupiter's
// period; and its contract: a pure call whose destination ends with the
// final state's evaluation, and the cases the map does not fit (no
// attractor, close encounters) run to finite results.
#include "integration/Integrators.h"
#include "integration/KeplerDrift.h"
#include "integration/PhysicsScenes.h"
#include "support/Bits.h"
#include "support/LayerInvariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace orrery::test {
namespace {

constexpr IntegratorType kWisdomHolman = ORRERY_INTEGRATOR_WISDOM_HOLMAN;

Vector3d operator-(const Vector3d& a, const Vector3d& b) { return Vector3d{a.x - b.x, a.y - b.y, a.z - b.z}; }

// The host protocol for type 9: no acceleration needed in the source first;
// integrate source into destination, swap.
void Step(CPUComputationLayer& layer, double dt, const SimulationParameters& parameters) {
    layer.Integrate(kWisdomHolman, dt, kCurrentBuffer, 1, parameters);
    layer.SwapIntegrationBuffers(kCurrentBuffer, 1);
}

// The relative two-body orbit of parameter mu, eccentricity e and periapsis
// distance q, started at periapsis on the x axis, at time t: Kepler's
// equation (elliptic, E - e sin E = M, or hyperbolic, e sinh H - H = M)
// solved by bisection in long double.
void ExactOrbit(double mu, double e, double q, double t, Vector3d& r, Vector3d& v) {
    const long double a = q / std::fabs(1.0L - e);  // |a|
    const long double n = std::sqrt(mu / (a * a * a));
    const long double M = n * t;
    const bool bound = e < 1.0;
    const auto kepler = [&](long double x) { return bound ? x - e * std::sin(x) - M : e * std::sinh(x) - x - M; };
    long double lo = -50.0L, hi = 50.0L;
    if (bound) {
        lo = M - 1.0L;
        hi = M + 1.0L;
    }
    for (int k = 0; k < 200; ++k) {
        const long double mid = 0.5L * (lo + hi);
        (kepler(mid) < 0.0L ? lo : hi) = mid;
    }
    const long double x = 0.5L * (lo + hi);
    if (bound) {
        const long double b = std::sqrt(1.0L - e * e);
        const long double rate = n / (1.0L - e * std::cos(x));
        r = {static_cast<double>(a * (std::cos(x) - e)), static_cast<double>(a * b * std::sin(x)), 0.0};
        v = {static_cast<double>(-a * std::sin(x) * rate), static_cast<double>(a * b * std::cos(x) * rate), 0.0};
    } else {
        const long double b = std::sqrt(e * e - 1.0L);
        const long double rate = n / (e * std::cosh(x) - 1.0L);
        r = {static_cast<double>(a * (e - std::cosh(x))), static_cast<double>(a * b * std::sinh(x)), 0.0};
        v = {static_cast<double>(-a * std::sinh(x) * rate), static_cast<double>(a * b * std::cosh(x) * rate), 0.0};
    }
}

struct TwoBodyCase {
    const char* name;
    double e;
    bool lockedCentre;  // the central body PositionLocked: a fixed centre
    double dt;          // in units of the time from periapsis to r = 2q
    int steps;
    double tolerance;   // of position and velocity, relative to q and v_periapsis
    double invariants;  // of energy and angular momentum, relative
};

// The relative orbit's specific energy and angular momentum.
void Invariants(const Vector3d& r, const Vector3d& v, double mu, double& energy, double& momentum) {
    energy = 0.5 * (v.x * v.x + v.y * v.y + v.z * v.z) - mu / std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
    momentum = r.x * v.y - r.y * v.x;
}

// Two bodies: the kick is zero to rounding, so the map is the Kepler drift
// alone, and the corrector's kicks change nothing either. After many steps
// the relative orbit's energy and angular momentum are the starting ones to
// within rounding, and its state is the exact orbit's. At e = 0.99 each
// drift into periapsis takes an end position a / q = 100 times smaller than
// the terms it is the difference of; in double that rounds the energy by
// some 1e-12 a drift (10^4 times 2^-53), and the solver computes such
// drifts in double-double so that it is kept to 5e-13 over 100 orbits (the
// energy measured at periapsis, itself a difference 100 times smaller than
// its terms). The phase is what rounding moves most: a relative energy
// error of 1e-15 shifts the period by 1.5e-15 of itself, which over 100
// orbits and 2.4 q per unit time at periapsis puts the body some 1e-7 q off.
TEST(WisdomHolman, TwoBodyOrbitsAreExactToRounding) {
    const TwoBodyCase cases[] = {
        {"e = 0.99, 100 orbits", 0.99, false, 0.0, 2000, 2e-6, 2e-12},
        {"e = 1.5, hyperbolic", 1.5, false, 0.37, 400, 1e-11, 1e-12},
        {"e = 0.5 about a locked centre", 0.5, true, 0.0, 2000, 1e-9, 1e-12},
    };
    for (const TwoBodyCase& c : cases) {
        SCOPED_TRACE(c.name);
        constexpr double m1 = 1.0, m2 = 1e-3, q = 0.7;
        const double mu = c.lockedCentre ? m1 : m1 + m2;
        const double vp = std::sqrt(mu * (1.0 + c.e) / q);
        // Elliptic cases step a twentieth of the period, 2000 steps.
        const double dt = c.e < 1.0 ? 2.0 * std::numbers::pi * std::sqrt(std::pow(q / (1.0 - c.e), 3) / mu) / 20.0
                                    : c.dt;
        CPUComputationLayer layer;
        const double f1 = c.lockedCentre ? 0.0 : m2 / mu, f2 = c.lockedCentre ? 1.0 : m1 / mu;
        AddBody(layer, 1, m1, {-f1 * q, 0.0, 0.0}, {0.0, -f1 * vp, 0.0});
        AddBody(layer, 2, m2, {f2 * q, 0.0, 0.0}, {0.0, f2 * vp, 0.0});
        if (c.lockedCentre) {
            BodyData sun{};
            sun.BodyId = 1;
            layer.ReadBodyDataFromArrays(sun, field::All);
            sun.Flags |= flag::PositionLocked;
            layer.WriteBodyDataToArrays(sun, field::All);
        }
        const SimulationParameters parameters = Gravity(1.0);
        double worst = 0.0, drift = 0.0;
        double e0 = 0.0, h0 = 0.0;
        Invariants({q, 0.0, 0.0}, {0.0, vp, 0.0}, mu, e0, h0);
        for (int k = 1; k <= c.steps; ++k) {
            Step(layer, dt, parameters);
            const auto& p = layer.state.buffers[kCurrentBuffer].position;
            const auto& u = layer.state.buffers[kCurrentBuffer].velocity;
            double e1 = 0.0, h1 = 0.0;
            Invariants(p[1] - p[0], u[1] - u[0], mu, e1, h1);
            drift = std::max({drift, std::fabs((e1 - e0) / e0), std::fabs((h1 - h0) / h0)});
            if (k % (c.steps / 10) != 0) continue;
            Vector3d r, v;
            ExactOrbit(mu, c.e, q, k * dt, r, v);
            const double dr = std::hypot(p[1].x - p[0].x - r.x, p[1].y - p[0].y - r.y, p[1].z - p[0].z) / q;
            const double dv = std::hypot(u[1].x - u[0].x - v.x, u[1].y - u[0].y - v.y, u[1].z - u[0].z) / vp;
            worst = std::max({worst, dr, dv});
        }
        std::printf("%s: largest relative deviation %.3g, of energy or angular momentum %.3g\n", c.name, worst,
                    drift);
        EXPECT_LT(worst, c.tolerance);
        EXPECT_LT(drift, c.invariants);
        if (c.lockedCentre) {
            EXPECT_EQ(layer.state.buffers[kCurrentBuffer].position[0].x, 0.0);
        }
    }
}

// Over a grid of eccentricities (circular to e = 100), starting phases and
// steps from 1e-6 to 1e4 of the periapsis time scale, forwards and back: the
// solver converges before its bound, a drift and the drift back return to
// the start (to 1e-7 of the farthest distance: the way back from far out on
// an unbound orbit magnifies the rounding), and the energy is kept.
TEST(WisdomHolman, KeplerSolverStaysWithinItsIterationBound) {
    const double eccentricities[] = {0.0, 0.1, 0.5, 0.9, 0.99, 0.999, 0.99999, 1.0, 1.00001, 1.01, 1.5, 3.0, 10.0, 100.0};
    const double steps[] = {1e-6, 1e-3, 0.1, 0.5, 1.0, 3.0, 10.0, 100.0, 1e4};
    const double phases[] = {0.0, 0.3, 1.0, 3.0};
    int most = 0;
    double worstReturn = 0.0, worstEnergy = 0.0;
    for (const double e : eccentricities) {
        for (const double phase : phases) {
            constexpr double mu = 1.0, q = 1.0;
            // Periapsis state, then the phase as a drift of its own.
            Vector3d r0{q, 0.0, 0.0};
            Vector3d v0{0.0, std::sqrt(mu * (1.0 + e) / q), 0.01};
            KeplerDrift(r0, v0, mu, phase);
            const auto energy = [&](const Vector3d& r, const Vector3d& v) {
                return 0.5 * (v.x * v.x + v.y * v.y + v.z * v.z) - mu / std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
            };
            const double e0 = energy(r0, v0);
            for (const double t : steps) {
                for (const double sign : {1.0, -1.0}) {
                    Vector3d r = r0, v = v0;
                    const int there = KeplerDrift(r, v, mu, sign * t);
                    const Vector3d far = r;
                    const double e1 = energy(r, v);
                    const int back = KeplerDrift(r, v, mu, -sign * t);
                    most = std::max({most, there, back});
                    const double scale = std::max(1.0, std::sqrt(far.x * far.x + far.y * far.y + far.z * far.z));
                    worstReturn = std::max(worstReturn, std::hypot(r.x - r0.x, r.y - r0.y, r.z - r0.z) / scale);
                    worstEnergy = std::max(worstEnergy, std::fabs(e1 - e0) / std::max(std::fabs(e0), 1.0));
                    EXPECT_LT(there, kKeplerMaxIterations) << "e " << e << ", t " << sign * t;
                    EXPECT_LT(back, kKeplerMaxIterations) << "e " << e << ", t " << -sign * t << " back";
                }
            }
        }
    }
    std::printf("at most %d iterations (bound %d); return %.3g, energy %.3g\n", most, kKeplerMaxIterations,
                worstReturn, worstEnergy);
    EXPECT_LT(worstReturn, 1e-7);
    EXPECT_LT(worstEnergy, 1e-12);

    // Inputs that are not numbers end within the bound too.
    Vector3d r{1.0, 0.0, 0.0}, v{0.0, std::nan(""), 0.0};
    EXPECT_LE(KeplerDrift(r, v, 1.0, 1.0), kKeplerMaxIterations);
    EXPECT_TRUE(std::isnan(r.y));
}

double WorstEnergyError(double dt, double span, int correctorFactors = -1, double stepFraction = 0.0, int stages = 0,
                        bool keep = false) {
    const SolarSystem system = SolarSystem::Read();
    CPUComputationLayer layer;
    layer.wisdomHolman.forTesting = {correctorFactors, stepFraction, stages, keep};
    system.Load(layer);
    const SimulationParameters parameters = Gravity(system.G);
    const double e0 = system.Energy(layer);
    double worst = 0.0;
    const int steps = static_cast<int>(std::lround(span / dt));
    const int every = std::max(1, static_cast<int>(std::lround(100.0 / dt)));
    for (int k = 1; k <= steps; ++k) {
        Step(layer, dt, parameters);
        if (k % every == 0) worst = std::max(worst, std::abs((system.Energy(layer) - e0) / e0));
    }
    return worst;
}

// The outer solar system over 1e5 days, the energy sampled every 100 days:
// the corrector takes the drift-kick-drift map's error at long steps down to
// the O(eps^2 dt^2) floor, which without it (a corrector of 0 factors) lies
// a thousand times higher; a single factor leaves an O(eps dt^4) part that
// two factors remove at the longest steps. The default (factors -1) is
// SABA_2, which has that order without a corrector.
TEST(WisdomHolman, OuterSolarSystemAtLongSteps) {
    ASSERT_EQ(SolarSystem::Read().mass.size(), 6u) << "the scene file was not found or not read";
    struct Rung {
        int factors;
        double dt, bound;
    };
    const Rung ladder[] = {
        {-1, 200.0, 1.5e-7}, {-1, 100.0, 1e-8}, {-1, 12.5, 1.5e-11}, {0, 100.0, 1e-6}, {2, 200.0, 1.5e-8},
        {2, 100.0, 1e-9}, {5, 100.0, 1e-9},
    };
    for (const Rung& rung : ladder) {
        const double worst = WorstEnergyError(rung.dt, 1e5, rung.factors);
        std::printf("corrector %d, dt %g days: max |dE/E| %.3g\n", rung.factors, rung.dt, worst);
        EXPECT_LE(worst, rung.bound) << "corrector " << rung.factors << ", dt " << rung.dt;
        if (rung.factors == 0) {
            EXPECT_GT(worst, 1e-7) << "the corrector is not what lowers the error";
        }
    }
}

// SABA_n (no corrector) on the outer solar system in calls of 100 days (one
// map step each): its error O(eps h^(2n) + eps^2 h^2) falls with each stage
// added, and SABA_2 already lies below the drift-kick-drift map with its
// corrector at the same step.
TEST(WisdomHolman, SabaSplittingsLowerTheErrorWithEachStage) {
    ASSERT_EQ(SolarSystem::Read().mass.size(), 6u) << "the scene file was not found or not read";
    const double corrected = WorstEnergyError(100.0, 1e5, 1, 0.0, 1);
    struct Rung {
        int stages;
        double bound;
    };
    const Rung ladder[] = {{2, 1e-9}, {3, 1.5e-10}, {4, 8e-11}};
    double previous = corrected;
    for (const Rung& rung : ladder) {
        const double worst = WorstEnergyError(100.0, 1e5, 0, 0.0, rung.stages);
        std::printf("SABA_%d, dt 100 days: max |dE/E| %.3g (drift-kick-drift, corrected: %.3g)\n", rung.stages, worst,
                    corrected);
        EXPECT_LE(worst, rung.bound) << "SABA_" << rung.stages;
        EXPECT_LT(worst, 0.7 * previous) << "SABA_" << rung.stages;
        previous = worst;
    }
}

// Not pure, for measurements: a layer that keeps its mapped state starts a
// call from it only when the source is bit for bit the last call's result
// on an unchanged layer; the buffers still receive the real state (the
// corrector applied), so the energy error is that of the pure calls.
TEST(WisdomHolman, AKeptMappedStateIsUsedOnlyForTheLastResult) {
    const SolarSystem system = SolarSystem::Read();
    ASSERT_EQ(system.mass.size(), 6u) << "the scene file was not found or not read";
    const SimulationParameters parameters = Gravity(system.G);
    const auto keeping = [&](CPUComputationLayer& layer) {
        layer.wisdomHolman.forTesting.correctorFactors = 1;
        layer.wisdomHolman.forTesting.keepMappedState = true;
        system.Load(layer);
    };
    const auto same = [](const IntegrationBuffer& a, const IntegrationBuffer& b) {
        for (std::size_t i = 0; i < a.position.size(); ++i) {
            if (!SameBits(a.position[i], b.position[i]) || !SameBits(a.velocity[i], b.velocity[i])) return false;
        }
        return true;
    };
    CPUComputationLayer layer;
    keeping(layer);
    layer.Integrate(kWisdomHolman, 100.0, 0, 1, parameters);
    const IntegrationBuffer first = layer.state.buffers[1];
    // A source that is not the last result: the call starts afresh.
    layer.Integrate(kWisdomHolman, 100.0, 0, 2, parameters);
    EXPECT_TRUE(same(layer.state.buffers[2], first)) << "a kept state was used for another source";

    // The same first call's result as a fresh layer's source: C^-1 applied.
    CPUComputationLayer fresh;
    keeping(fresh);
    fresh.state.buffers[0] = first;
    fresh.Integrate(kWisdomHolman, 100.0, 0, 1, parameters);

    // From the last result: the kept state, so other bits than afresh, the
    // same state to the corrector's rounding.
    layer.Integrate(kWisdomHolman, 100.0, 0, 1, parameters);
    layer.SwapIntegrationBuffers(0, 1);
    layer.Integrate(kWisdomHolman, 100.0, 0, 1, parameters);
    EXPECT_FALSE(same(layer.state.buffers[1], fresh.state.buffers[1])) << "the kept state was not used";
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
        const Vector3d d = layer.state.buffers[1].position[i] - fresh.state.buffers[1].position[i];
        EXPECT_LT(std::hypot(d.x, d.y, d.z), 1e-12) << "body " << i;
    }

    // Another dt from the last result: another map step, so afresh.
    CPUComputationLayer longer;
    keeping(longer);
    longer.Integrate(kWisdomHolman, 50.0, 0, 1, parameters);
    longer.SwapIntegrationBuffers(0, 1);
    const IntegrationBuffer half = longer.state.buffers[0];
    longer.Integrate(kWisdomHolman, 100.0, 0, 1, parameters);
    CPUComputationLayer halfFresh;
    keeping(halfFresh);
    halfFresh.state.buffers[0] = half;
    halfFresh.Integrate(kWisdomHolman, 100.0, 0, 1, parameters);
    EXPECT_TRUE(same(longer.state.buffers[1], halfFresh.state.buffers[1])) << "a kept state outlived its map step";

    // A write of the same values changes the layer's revision: afresh again.
    CPUComputationLayer written;
    keeping(written);
    written.Integrate(kWisdomHolman, 100.0, 0, 1, parameters);
    written.SwapIntegrationBuffers(0, 1);
    BodyData body{};
    body.BodyId = written.state.bodyIds[0];
    written.ReadBodyDataFromArrays(body, field::All);
    written.WriteBodyDataToArrays(body, field::All);
    written.Integrate(kWisdomHolman, 100.0, 0, 1, parameters);
    EXPECT_TRUE(same(written.state.buffers[1], fresh.state.buffers[1])) << "a kept state outlived a write";

    // Over 1e5 days in calls of 100 days, the error of the pure calls.
    const double pure = WorstEnergyError(100.0, 1e5, 1);
    const double kept = WorstEnergyError(100.0, 1e5, 1, 0.0, 0, true);
    std::printf("calls of 100 days: max |dE/E| %.4g pure, %.4g keeping the mapped state\n", pure, kept);
    EXPECT_NEAR(kept, pure, 0.01 * pure);
}

// The step rule: a call of dt takes ceil(|dt| / h) equal map steps, h by
// default 1/20 of the shortest Kepler period (Jupiter's, 4333 days), the
// corrector once a call. Calls of 1,000 days so take five steps of 200 days
// and keep their error; made of one map step each (h a whole period), the
// same calls lose a thousand times more; at h = 1/400 of the period (93
// steps a call) the error is that of 10-day steps.
TEST(WisdomHolman, ACallTakesEqualMapStepsOfAFractionOfTheShortestPeriod) {
    ASSERT_EQ(SolarSystem::Read().mass.size(), 6u) << "the scene file was not found or not read";
    const double ruled = WorstEnergyError(1000.0, 1e5);
    const double single = WorstEnergyError(1000.0, 1e5, -1, 1.0);
    const double fine = WorstEnergyError(1000.0, 1e5, -1, 1.0 / 400.0);
    std::printf("calls of 1000 days: max |dE/E| %.3g in steps of h = P/20, %.3g in one step, %.3g at h = P/400\n",
                ruled, single, fine);
    EXPECT_LE(ruled, 1.5e-7);
    EXPECT_GT(single, 1e3 * ruled);
    EXPECT_LE(fine, 1e-10);
}

// 1e8 days at dt = 100 days: the largest energy error over the last tenth
// is at most twice that over the first tenth (no drift), and Jupiter's
// sidereal period, from its crossings of the starting direction over the
// first 1e6 days, is 4332.565 days. Over the whole 1e8 days the mean period
// is 4332.583 days: the planets' secular cycles move it, and the same
// measure over 3e7 days gives 4332.5706 for this map and for type 8 alike.
TEST(WisdomHolman, OuterSolarSystemOverAHundredMillionDays) {
    const SolarSystem system = SolarSystem::Read();
    ASSERT_EQ(system.mass.size(), 6u) << "the scene file was not found or not read";
    CPUComputationLayer layer;
    system.Load(layer);
    const SimulationParameters parameters = Gravity(system.G);
    const double e0 = system.Energy(layer);
    const JupiterAngle angle(layer);
    constexpr double dt = 100.0;
    constexpr int kSteps = 1000000;
    double firstTenth = 0.0, lastTenth = 0.0;
    double previous = 0.0, firstCrossing = -1.0, lastCrossing = -1.0, earlyCrossing = -1.0;
    int crossings = 0, earlyCrossings = 0;
    for (int k = 1; k <= kSteps; ++k) {
        Step(layer, dt, parameters);
        const double error = std::abs((system.Energy(layer) - e0) / e0);
        if (k <= kSteps / 10) firstTenth = std::max(firstTenth, error);
        if (k > kSteps - kSteps / 10) lastTenth = std::max(lastTenth, error);
        const double now = angle(SolarSystem::Jupiter(layer));
        if (previous < 0.0 && now >= 0.0 && previous > -2.0) {
            const double at = (k - 1 + (-previous) / (now - previous)) * dt;  // linear within the step
            if (firstCrossing < 0.0) firstCrossing = at;
            lastCrossing = at;
            ++crossings;
            if (at <= 1e6) {
                earlyCrossing = at;
                earlyCrossings = crossings;
            }
        }
        previous = now;
    }
    const double period = (earlyCrossing - firstCrossing) / (earlyCrossings - 1);
    const double mean = (lastCrossing - firstCrossing) / (crossings - 1);
    std::printf("max |dE/E|: first tenth %.3g, last tenth %.3g; Jupiter's period %.5f days over the first 1e6 "
                "days, %.5f over %d orbits\n", firstTenth, lastTenth, period, mean, crossings);
    EXPECT_LE(lastTenth, 2.0 * firstTenth);
    EXPECT_LT(firstTenth, 2e-8);
    EXPECT_NEAR(period, 4332.565, 0.01);
    EXPECT_NEAR(mean, 4332.583, 0.002);
}

// A scene with everything the map has to place: a central body, planets, a
// test particle (not an attractor), a locked attractor and spins.
void LoadMixedScene(CPUComputationLayer& layer) {
    KeplerOrbit::Load(layer, 0.3);
    AddBody(layer, 7, 0.01, {3.0, 0.5, 0.1}, {0.1, 0.6, 0.0});
    AddBody(layer, 8, 0.0, {-2.0, 0.2, 0.0}, {0.0, -0.7, 0.05});
    AddBody(layer, 9, 0.02, {0.0, -5.0, 0.0}, {0.3, 0.0, 0.0});
    BodyData body{};
    body.BodyId = 8;
    layer.ReadBodyDataFromArrays(body, field::All);
    body.Flags = flag::OrbitDiagnostics;  // a test particle
    layer.WriteBodyDataToArrays(body, field::All);
    body.BodyId = 9;
    layer.ReadBodyDataFromArrays(body, field::All);
    body.Flags = flag::Attractor | flag::PositionLocked | flag::OrbitDiagnostics;
    body.AngularVelocity = {0.0, 0.0, 0.3};
    layer.WriteBodyDataToArrays(body, field::All);
    body.BodyId = 7;
    layer.ReadBodyDataFromArrays(body, field::All);
    body.AngularVelocity = {0.1, 0.0, 0.2};
    layer.WriteBodyDataToArrays(body, field::All);
}

TEST(WisdomHolman, CallsArePureAndEndWithTheFinalStatesEvaluation) {
    CPUComputationLayer layer;
    LoadMixedScene(layer);
    const SimulationParameters parameters = Gravity(1.0);
    const IntegrationBuffer source = layer.state.buffers[0];

    layer.Integrate(kWisdomHolman, 0.3, 0, 1, parameters);
    const IntegrationBuffer one = layer.state.buffers[1];
    const auto derived = layer.state.derived;
    // Neither an earlier call nor the source's accelerations matter.
    layer.Integrate(kWisdomHolman, -0.4, 0, 2, parameters);
    for (auto& a : layer.state.buffers[0].acceleration) a = Vector3d{std::nan(""), 1e300, -3.0};
    layer.Integrate(kWisdomHolman, 0.3, 0, 1, parameters);
    ExpectSameMotion(layer.state.buffers[1], one, layer.BodyCount(),
                     "an earlier call or the source's accelerations mattered");
    ExpectSameMotion(layer.state.buffers[0], source, layer.BodyCount(), "the source changed");
    // In place, the same step.
    layer.state.buffers[3] = layer.state.buffers[0];
    layer.Integrate(kWisdomHolman, 0.3, 3, 3, parameters);
    ExpectSameMotion(layer.state.buffers[3], one, layer.BodyCount(), "in place");

    // The final accelerations and diagnostics: as one evaluation of the result gives them.
    layer.state.buffers[2] = one;
    layer.CalculateAcceleration(2, parameters);
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
        SCOPED_TRACE("body " + std::to_string(i));
        EXPECT_TRUE(SameBits(layer.state.buffers[2].acceleration[i], one.acceleration[i]));
        EXPECT_TRUE(SameBits(layer.state.derived.minimumPeriapsis[i], derived.minimumPeriapsis[i]));
        EXPECT_TRUE(SameBits(layer.state.derived.rocheRadius[i], derived.rocheRadius[i]));
        EXPECT_EQ(layer.state.derived.dominantAttractor[i], derived.dominantAttractor[i]);
        EXPECT_EQ(layer.state.derived.shortestPeriodPartner[i], derived.shortestPeriodPartner[i]);
    }
    // The locked body: translation copied, rotation advanced; the test
    // particle moved.
    EXPECT_TRUE(SameBits(one.position[4], source.position[4]));
    EXPECT_TRUE(SameBits(one.velocity[4], source.velocity[4]));
    EXPECT_GT(one.orientation[4].z, 0.04);
    EXPECT_NE(one.position[3].y, source.position[3].y);

    // dt = 0: the source state, evaluated.
    layer.Integrate(kWisdomHolman, 0.0, 0, 2, parameters);
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
        EXPECT_TRUE(SameBits(layer.state.buffers[2].position[i], source.position[i]));
        EXPECT_TRUE(SameBits(layer.state.buffers[2].velocity[i], source.velocity[i]));
        EXPECT_TRUE(SameBits(layer.state.buffers[2].orientation[i], source.orientation[i]));
    }
    EXPECT_TRUE(HoldsInvariants(layer));

    // Forward and back again.
    layer.Integrate(kWisdomHolman, -0.3, 1, 2, parameters);
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
        const Vector3d& a = layer.state.buffers[2].position[i];
        const Vector3d& b = source.position[i];
        EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y, a.z - b.z), 1e-6) << "body " << i;
    }
}

// Against the map's assumptions: no attractor at all (a straight drift
// with the whole force as the kick: here none), attractors without
// positive mass, a planet passing through the central body, two planets
// nearly touching with softening, a step of many periods. Each runs
// without hanging and gives finite states.
TEST(WisdomHolman, SystemsTheMapDoesNotFitStayFinite) {
    struct Case {
        const char* name;
        void (*edit)(CPUComputationLayer&, SimulationParameters&);
        double dt;
    };
    const auto setFlags = [](CPUComputationLayer& layer, BodyId id, std::uint32_t flags, double mass) {
        BodyData body{};
        body.BodyId = id;
        layer.ReadBodyDataFromArrays(body, field::All);
        body.Flags = flags;
        body.Mass = mass;
        layer.WriteBodyDataToArrays(body, field::All);
    };
    static auto set = setFlags;
    const Case cases[] = {
        {"no attractor", [](CPUComputationLayer& l, SimulationParameters&) {
             for (BodyId id : {1, 2, 7, 8, 9}) set(l, id, 0, 1.0);
         }, 0.5},
        {"attractors of mass zero and below", [](CPUComputationLayer& l, SimulationParameters&) {
             set(l, 1, flag::Attractor, 0.0);
             set(l, 2, flag::Attractor, -1.0);
             set(l, 7, flag::Attractor, 0.0);
         }, 0.5},
        {"a planet at the central body, softened", [](CPUComputationLayer& l, SimulationParameters& p) {
             l.state.buffers[0].position[1] = l.state.buffers[0].position[0];
             p.SofteningMode = 2;
             p.Softening = 1e-6;
         }, 0.1},
        {"two planets nearly touching", [](CPUComputationLayer& l, SimulationParameters&) {
             const Vector3d p = l.state.buffers[0].position[1];
             l.state.buffers[0].position[2] = Vector3d{p.x + 1e-9, p.y, p.z};
             set(l, 7, flag::Attractor, 0.2);
         }, 0.2},
        {"a step of a thousand periods", [](CPUComputationLayer&, SimulationParameters&) {}, 5000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPUComputationLayer layer;
        LoadMixedScene(layer);
        SimulationParameters parameters = Gravity(1.0);
        c.edit(layer, parameters);
        const IntegrationBuffer start = layer.state.buffers[0];
        for (int k = 0; k < 20; ++k) Step(layer, c.dt, parameters);
        for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
            const Vector3d& p = layer.state.buffers[0].position[i];
            const Vector3d& v = layer.state.buffers[0].velocity[i];
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << "body " << i;
            EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z)) << "body " << i;
        }
        if (c.name[0] == 'n') {  // no forces: straight lines, to rounding
            for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
                const Vector3d& p = layer.state.buffers[0].position[i];
                const Vector3d& s = start.position[i];
                const Vector3d& v = start.velocity[i];
                const double moved = (layer.state.properties.flags[i] & flag::PositionLocked) ? 0.0 : 20 * c.dt;
                EXPECT_NEAR(p.x, s.x + v.x * moved, 1e-12);
                EXPECT_NEAR(p.y, s.y + v.y * moved, 1e-12);
            }
        }
        EXPECT_TRUE(HoldsInvariants(layer));
    }
}

}  // namespace
}  // namespace orrery::test
