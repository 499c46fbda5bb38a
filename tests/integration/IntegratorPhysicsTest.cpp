// The integrators as a whole, judged by physics: the convergence order on
// Kepler orbits against the exact solution, and the long-term energy and
// Jupiter's period in the outer solar system.
//
// The host protocol throughout: for the methods that read the source
// buffer's accelerations (explicit Euler, velocity Verlet, midpoint) compute
// them in the source first; step from buffer 0 into buffer 1; swap 0 and 1.
#include "integration/PhysicsScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace orrery::test {
namespace {

// The first column of the stepping protocol's table (docs/stepping.md).
bool ReadsSourceAcceleration(IntegratorType type) {
    return type == ORRERY_INTEGRATOR_EXPLICIT_EULER || type == ORRERY_INTEGRATOR_VELOCITY_VERLET ||
           type == ORRERY_INTEGRATOR_MIDPOINT;
}

void Step(CPUComputationLayer& layer, IntegratorType type, double dt, const SimulationParameters& parameters) {
    if (ReadsSourceAcceleration(type)) layer.CalculateAcceleration(kCurrentBuffer, parameters);
    layer.Integrate(type, dt, kCurrentBuffer, 1, parameters);
    layer.SwapIntegrationBuffers(kCurrentBuffer, 1);
}

// --- Kepler orbits -----------------------------------------------------------

struct Kepler : KeplerOrbit {
    // Distance in phase space (relative position and velocity) from the exact
    // state after `periods` periods taken in `steps` steps.
    static double Error(IntegratorType type, double e, double periods, int steps) {
        CPUComputationLayer layer;
        Load(layer, e);
        const SimulationParameters parameters = Gravity(1.0);
        const double dt = periods * Period() / steps;
        for (int k = 0; k < steps; ++k) Step(layer, type, dt, parameters);
        Vector3d r, v;
        Exact(e, steps * dt, r, v);
        const Vector3d& p1 = layer.state.buffers[kCurrentBuffer].position[0];
        const Vector3d& p2 = layer.state.buffers[kCurrentBuffer].position[1];
        const Vector3d& v1 = layer.state.buffers[kCurrentBuffer].velocity[0];
        const Vector3d& v2 = layer.state.buffers[kCurrentBuffer].velocity[1];
        const double d[6] = {(p2.x - p1.x) - r.x, (p2.y - p1.y) - r.y, (p2.z - p1.z) - r.z,
                             (v2.x - v1.x) - v.x, (v2.y - v1.y) - v.y, (v2.z - v1.z) - v.z};
        double sum = 0.0;
        for (const double x : d) sum += x * x;
        return std::sqrt(sum);
    }
};

struct Convergence {
    IntegratorType type;
    const char* name;
    int order;
    // Steps over the whole span for the coarsest of three step sizes, each
    // halving the last: chosen where the error is in its asymptotic regime
    // (the first-order methods need many steps there, the eccentric orbit's
    // periapsis passage more than the circle).
    int circularSteps;
    int eccentricSteps;  // e = 0.6
};

void PrintTo(const Convergence& c, std::ostream* out) { *out << c.name; }

const Convergence kConvergence[] = {
    {ORRERY_INTEGRATOR_EXPLICIT_EULER, "ExplicitEuler", 1, 12800, 25600},
    {ORRERY_INTEGRATOR_SYMPLECTIC_EULER, "SymplecticEuler", 1, 1600, 6400},
    {ORRERY_INTEGRATOR_VELOCITY_VERLET, "VelocityVerlet", 2, 200, 800},
    {ORRERY_INTEGRATOR_MIDPOINT, "Midpoint", 2, 400, 3200},
    {ORRERY_INTEGRATOR_FOREST_RUTH, "ForestRuth", 4, 100, 400},
    {ORRERY_INTEGRATOR_EXTENDED_FOREST_RUTH, "ExtendedForestRuth", 4, 100, 400},
};

class KeplerConvergence : public ::testing::TestWithParam<Convergence> {};

TEST_P(KeplerConvergence, ErrorShrinksAtTheOrderOfTheMethod) {
    const Convergence& c = GetParam();
    // A span that ends off periapsis: at whole periods the leading errors of
    // symplectic Euler's first and last sub-steps cancel and it looks second order.
    constexpr double kPeriods = 2.3;
    for (const auto& [e, coarse] : {std::pair{0.0, c.circularSteps}, std::pair{0.6, c.eccentricSteps}}) {
        double errors[3];
        for (int k = 0; k < 3; ++k) errors[k] = Kepler::Error(c.type, e, kPeriods, coarse << k);
        for (int k = 0; k < 2; ++k) {
            const double observed = std::log2(errors[k] / errors[k + 1]);
            EXPECT_NEAR(observed, c.order, 0.25) << "e " << e << ", errors " << errors[k] << " -> " << errors[k + 1];
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllTypes, KeplerConvergence, ::testing::ValuesIn(kConvergence),
                         [](const ::testing::TestParamInfo<Convergence>& info) {
                             return std::string(info.param.name);
                         });

// --- The outer solar system --------------------------------------------------

class SolarSystemRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { system = new SolarSystem(SolarSystem::Read()); }
    static void TearDownTestSuite() { delete system; }
    void SetUp() override {
        ASSERT_EQ(system->mass.size(), 6u) << "the scene file was not found or not read";
        ASSERT_GT(system->G, 0.0) << "no G in the scene file's header";
    }
    static SolarSystem* system;
};
SolarSystem* SolarSystemRun::system = nullptr;

// Largest relative energy error in the first and the last quarter of a run
// of `steps` steps of `dt` days.
struct EnergyHistory {
    double firstQuarter = 0.0, lastQuarter = 0.0;
};

EnergyHistory RunEnergy(const SolarSystem& system, IntegratorType type, double dt, int steps) {
    CPUComputationLayer layer;
    system.Load(layer);
    const SimulationParameters parameters = Gravity(system.G);
    const double e0 = system.Energy(layer);
    EnergyHistory history;
    for (int k = 1; k <= steps; ++k) {
        Step(layer, type, dt, parameters);
        const double error = std::abs((system.Energy(layer) - e0) / e0);
        if (4 * k <= steps) history.firstQuarter = std::max(history.firstQuarter, error);
        if (4 * k > 3 * steps) history.lastQuarter = std::max(history.lastQuarter, error);
    }
    return history;
}

// 200,000 days (46 Jupiter periods) in steps of 10 days: a symplectic method
// keeps the energy error within a band that it reaches early and never
// leaves; a method that is not symplectic drifts.
TEST_F(SolarSystemRun, SymplecticMethodsKeepTheEnergyBounded) {
    struct Expectation {
        IntegratorType type;
        double bound;  // on the relative energy error
    };
    // Bounds about twice the band each method settles in with this step.
    for (const Expectation& x : {Expectation{2, 2e-3}, Expectation{3, 2e-5}, Expectation{6, 1e-8},
                                 Expectation{7, 1e-9}}) {
        SCOPED_TRACE("type " + std::to_string(x.type));
        const EnergyHistory h = RunEnergy(*system, x.type, 10.0, 20000);
        EXPECT_LT(h.lastQuarter, x.bound);
        EXPECT_LT(h.lastQuarter, 1.5 * h.firstQuarter) << "the energy error grows: " << h.firstQuarter << " -> "
                                                       << h.lastQuarter;
    }
    // The control: the same measure sees the drift of the midpoint method,
    // of second order like velocity Verlet but not symplectic.
    const EnergyHistory midpoint = RunEnergy(*system, 4, 10.0, 20000);
    EXPECT_GT(midpoint.lastQuarter, 2.0 * midpoint.firstQuarter);
}

// Jupiter's sidereal period from the times at which its heliocentric
// direction returns to the starting one, over 40 revolutions.
TEST_F(SolarSystemRun, JupitersPeriodComesOutRight) {
    CPUComputationLayer layer;
    system->Load(layer);
    const SimulationParameters parameters = Gravity(system->G);
    const auto relative = [&](const BodyArray<Vector3d>& of) {
        const Vector3d& s = of[0];
        const Vector3d& j = of[1];
        return Vector3d{j.x - s.x, j.y - s.y, j.z - s.z};
    };
    // Axes of Jupiter's orbital plane: e1 towards the start, e2 ahead of it.
    const Vector3d r0 = relative(layer.state.buffers[kCurrentBuffer].position);
    const Vector3d v0 = relative(layer.state.buffers[kCurrentBuffer].velocity);
    const Vector3d n{r0.y * v0.z - r0.z * v0.y, r0.z * v0.x - r0.x * v0.z, r0.x * v0.y - r0.y * v0.x};
    const Vector3d e2raw{n.y * r0.z - n.z * r0.y, n.z * r0.x - n.x * r0.z, n.x * r0.y - n.y * r0.x};
    const auto angle = [&](const Vector3d& r) {
        return std::atan2(r.x * e2raw.x + r.y * e2raw.y + r.z * e2raw.z, r.x * r0.x + r.y * r0.y + r.z * r0.z);
    };

    constexpr double dt = 10.0;
    constexpr int kRevolutions = 40;
    int revolutions = 0;
    double previous = 0.0, lastCrossing = 0.0;
    for (int k = 1; revolutions < kRevolutions && k < 1000000; ++k) {
        Step(layer, ORRERY_INTEGRATOR_FOREST_RUTH, dt, parameters);
        const double now = angle(relative(layer.state.buffers[kCurrentBuffer].position));
        if (previous < 0.0 && now >= 0.0 && previous > -1.0) {  // back through the start direction
            ++revolutions;
            lastCrossing = (k - 1 + (-previous) / (now - previous)) * dt;
        }
        previous = now;
    }
    ASSERT_EQ(revolutions, kRevolutions);
    EXPECT_NEAR(lastCrossing / kRevolutions, 4332.6, 4.3326);
}

}  // namespace
}  // namespace orrery::test
