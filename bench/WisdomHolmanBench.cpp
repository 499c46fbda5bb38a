// The Wisdom-Holman map (type 9) against extended Forest-Ruth (type 7) and
// Gauss-Radau (type 8) on the outer solar system, one thread (pin the
// process to one core, taskset -c N):
//  - ladders: the time to integrate 1e5 or 1e6 days at a ladder of steps,
//    each run reporting its largest relative energy error, sampled every
//    100 days (type 8: in calls of 100 days, at its own error control);
//    bench/wisdom_holman_ladder.py interpolates each ladder to the time at
//    which max |dE/E| reaches 1e-9 and 1e-11;
//  - the cost of one step against a velocity Verlet step of the same system.
#include "cpu/CPUComputationLayer.h"
#include "integration/Integrators.h"
#include "integration/KeplerDrift.h"
#include "integration/PhysicsScenes.h"
#include "util/Parallel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace orrery {
namespace {

const test::SolarSystem& System() {
    static const test::SolarSystem system = test::SolarSystem::Read();
    return system;
}

// Args: type (7, 8 or 9), step in hundredths of a day (types 8 and 9: the
// call length), span in days, type 9's corrector factors (-1: its default),
// type 9's map step as a fraction of the shortest Kepler period, in
// 1/100000 (100000: a whole period, so one map step a call), type 9's
// splitting (SABA_n stages, 0: the drift-kick-drift map), and 1 to keep the
// mapped state between calls (not pure: the corrector's inverse only in the
// first call).
void BM_OuterSolarSystemLadder(benchmark::State& state) {
    const ThreadLimit threads(1);
    const auto type = static_cast<IntegratorType>(state.range(0));
    const double dt = static_cast<double>(state.range(1)) / 100.0;
    const double span = static_cast<double>(state.range(2));
    const int correctorFactors = static_cast<int>(state.range(3));
    const double fraction = static_cast<double>(state.range(4)) / 100000.0;
    const int stages = static_cast<int>(state.range(5));
    const bool keep = state.range(6) != 0;
    const test::SolarSystem& system = System();
    const SimulationParameters parameters = test::Gravity(system.G);
    const auto calls = static_cast<std::int64_t>(std::llround(span / dt));
    const std::int64_t sample = std::max<std::int64_t>(1, std::llround(100.0 / dt));
    double worst = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        CPUComputationLayer layer;
        layer.wisdomHolman.forTesting = {correctorFactors, fraction, stages, keep};
        system.Load(layer);
        const double e0 = system.Energy(layer);
        worst = 0.0;
        state.ResumeTiming();
        for (std::int64_t k = 1; k <= calls; ++k) {
            layer.Integrate(type, dt, kCurrentBuffer, 1, parameters);
            layer.SwapIntegrationBuffers(kCurrentBuffer, 1);
            if (k % sample == 0) {
                state.PauseTiming();
                worst = std::max(worst, std::abs((system.Energy(layer) - e0) / e0));
                state.ResumeTiming();
            }
        }
    }
    state.counters["energy_error"] = worst;
    state.counters["dt"] = dt;
    state.counters["span"] = span;
    state.counters["type"] = static_cast<double>(type);
    state.counters["factors"] = static_cast<double>(state.range(3));
    state.counters["fraction"] = fraction;
    state.counters["stages"] = static_cast<double>(std::max(stages, 1));
    state.counters["kept"] = keep ? 1.0 : 0.0;
}

// The ladders of one run: type 7 and type 8 for reference, then type 9 in
// calls of 100 days (the sampling interval), the map step varied from 1/40
// to 1/1280 of Jupiter's period (108 to 3.4 days; fractions above 1/20
// where the longer steps still meet 1e-9): the pure map with the 1- and
// 2-factor correctors, the same not pure (mapped state kept between calls),
// and SABA_2 .. SABA_4 without a corrector (pure).
void LadderArgs(benchmark::internal::Benchmark* b) {
    for (const std::int64_t span : {100000, 1000000}) {
        for (const std::int64_t dt : {100, 200, 400, 800, 1600, 3200}) b->Args({7, dt, span, -1, 0, 0, 0});
        b->Args({8, 10000, span, -1, 0, 0, 0});
        for (const std::int64_t keep : {0, 1}) {
            for (const std::int64_t factors : {1, 2}) {
                for (const std::int64_t fraction : {10000, 5000, 2500, 1250, 625, 312, 156, 78}) {
                    b->Args({9, 10000, span, factors, fraction, 0, keep});
                }
            }
        }
        for (const std::int64_t stages : {2, 3, 4}) {
            for (const std::int64_t fraction : {10000, 5000, 2500, 1250, 625, 312, 156}) {
                b->Args({9, 10000, span, 0, fraction, stages, 0});
            }
        }
    }
}

// One step of the outer solar system as a host takes it (Integrate, swap):
// velocity Verlet (the host keeps the accelerations current: Verlet leaves
// them so), extended Forest-Ruth, and type 9 (one map step a call of 10
// days) with each corrector, pure or keeping its mapped state between
// calls, and SABA_n. Args: type, corrector factors, SABA stages, kept.
void BM_OuterSolarSystemStep(benchmark::State& state) {
    const ThreadLimit threads(1);
    const auto type = static_cast<IntegratorType>(state.range(0));
    const int correctorFactors = static_cast<int>(state.range(1));
    const test::SolarSystem& system = System();
    const SimulationParameters parameters = test::Gravity(system.G);
    CPUComputationLayer layer;
    layer.wisdomHolman.forTesting.correctorFactors = correctorFactors;
    layer.wisdomHolman.forTesting.splittingStages = static_cast<int>(state.range(2));
    layer.wisdomHolman.forTesting.keepMappedState = state.range(3) != 0;
    system.Load(layer);
    layer.CalculateAcceleration(kCurrentBuffer, parameters);
    for (auto _ : state) {
        layer.Integrate(type, 10.0, kCurrentBuffer, 1, parameters);
        layer.SwapIntegrationBuffers(kCurrentBuffer, 1);
    }
    state.counters["type"] = static_cast<double>(type);
    state.counters["factors"] = static_cast<double>(state.range(1));
    state.counters["stages"] = static_cast<double>(state.range(2));
    state.counters["kept"] = static_cast<double>(state.range(3));
}

// One Kepler drift of an orbit of eccentricity e (Arg 0, in hundredths),
// started at periapsis, over a fraction 1 / Arg 1 of its period, forwards
// and back (so the state stays put); counters: the solver's iterations.
void BM_KeplerDrift(benchmark::State& state) {
    const double e = static_cast<double>(state.range(0)) / 100.0;
    const double t = 2.0 * 3.141592653589793 * std::pow(1.0 / (1.0 - e), 1.5) / static_cast<double>(state.range(1));
    Vector3d r{1.0, 0.0, 0.0}, v{0.0, std::sqrt(1.0 + e), 0.01};
    double iterations = 0.0;
    for (auto _ : state) {
        iterations += KeplerDrift(r, v, 1.0, t);
        iterations += KeplerDrift(r, v, 1.0, -t);
        benchmark::DoNotOptimize(r);
    }
    state.counters["iterations"] = benchmark::Counter(iterations / 2.0, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(2 * state.iterations());
}

// Type 9's map step inside a call: calls of 1,000 days in steps of 1/400 of
// Jupiter's period (about 10.8 days, so 93 steps a call): the default
// (Arg -1: SABA_2, two kicks a step) and the drift-kick-drift map with no
// corrector (0) or its 1-factor corrector applied once a call (1); the time
// per map step is 1 / items_per_second, to set against
// BM_OuterSolarSystemStep/3.
void BM_OuterSolarSystemMapStep(benchmark::State& state) {
    const ThreadLimit threads(1);
    const test::SolarSystem& system = System();
    const SimulationParameters parameters = test::Gravity(system.G);
    CPUComputationLayer layer;
    layer.wisdomHolman.forTesting.correctorFactors = static_cast<int>(state.range(0));
    layer.wisdomHolman.forTesting.stepFraction = 1.0 / 400.0;
    system.Load(layer);
    for (auto _ : state) {
        layer.Integrate(ORRERY_INTEGRATOR_WISDOM_HOLMAN, 1000.0, kCurrentBuffer, 1, parameters);
        layer.SwapIntegrationBuffers(kCurrentBuffer, 1);
    }
    state.SetItemsProcessed(93 * state.iterations());
    state.counters["factors"] = static_cast<double>(state.range(0));
}

BENCHMARK(BM_OuterSolarSystemMapStep)->Arg(0)->Arg(1)->Arg(-1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeplerDrift)->Args({5, 400})->Args({5, 40})->Args({5, 20})->Args({50, 20})->Args({99, 20});
BENCHMARK(BM_OuterSolarSystemLadder)->Apply(LadderArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OuterSolarSystemStep)
    ->Args({3, -1, 0, 0})
    ->Args({7, -1, 0, 0})
    ->Args({9, 0, 0, 0})
    ->Args({9, 1, 0, 0})
    ->Args({9, 1, 0, 1})
    ->Args({9, 2, 0, 0})
    ->Args({9, 2, 0, 1})
    ->Args({9, 3, 0, 0})
    ->Args({9, 5, 0, 0})
    ->Args({9, 0, 2, 0})
    ->Args({9, 0, 3, 0})
    ->Args({9, 0, 4, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery
