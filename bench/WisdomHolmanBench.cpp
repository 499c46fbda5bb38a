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

// Args: type (7, 8 or 9), step in hundredths of a day (type 8: the call
// length), span in days, type 9's corrector factors (-1: its default).
void BM_OuterSolarSystemLadder(benchmark::State& state) {
    const ThreadLimit threads(1);
    const auto type = static_cast<IntegratorType>(state.range(0));
    const double dt = static_cast<double>(state.range(1)) / 100.0;
    const double span = static_cast<double>(state.range(2));
    const int correctorFactors = static_cast<int>(state.range(3));
    const test::SolarSystem& system = System();
    const SimulationParameters parameters = test::Gravity(system.G);
    const auto calls = static_cast<std::int64_t>(std::llround(span / dt));
    const std::int64_t sample = std::max<std::int64_t>(1, std::llround(100.0 / dt));
    double worst = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        CPUComputationLayer layer;
        layer.wisdomHolman.correctorFactorsForTesting = correctorFactors;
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
}

void LadderArgs(benchmark::internal::Benchmark* b) {
    for (const std::int64_t span : {100000, 1000000}) {
        for (const std::int64_t dt : {100, 200, 400, 800, 1600, 3200}) b->Args({7, dt, span, -1});
        b->Args({8, 10000, span, -1});
        for (const std::int64_t factors : {1, 2, 3, 5}) {
            for (const std::int64_t dt : {625, 1250, 2500, 5000, 10000, 20000, 40000}) {
                b->Args({9, dt, span, factors});
            }
        }
        for (const std::int64_t dt : {10, 25, 50, 100, 200}) b->Args({9, dt, span, 0});
    }
}

// One step of the outer solar system as a host takes it (Integrate, swap):
// velocity Verlet (the host keeps the accelerations current: Verlet leaves
// them so), and type 9 with each corrector. Args: type, corrector factors.
void BM_OuterSolarSystemStep(benchmark::State& state) {
    const ThreadLimit threads(1);
    const auto type = static_cast<IntegratorType>(state.range(0));
    const int correctorFactors = static_cast<int>(state.range(1));
    const test::SolarSystem& system = System();
    const SimulationParameters parameters = test::Gravity(system.G);
    CPUComputationLayer layer;
    layer.wisdomHolman.correctorFactorsForTesting = correctorFactors;
    system.Load(layer);
    layer.CalculateAcceleration(kCurrentBuffer, parameters);
    for (auto _ : state) {
        layer.Integrate(type, 10.0, kCurrentBuffer, 1, parameters);
        layer.SwapIntegrationBuffers(kCurrentBuffer, 1);
    }
    state.counters["type"] = static_cast<double>(type);
    state.counters["factors"] = static_cast<double>(state.range(1));
}

BENCHMARK(BM_OuterSolarSystemLadder)->Apply(LadderArgs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OuterSolarSystemStep)
    ->Args({3, -1})
    ->Args({9, 0})
    ->Args({9, 1})
    ->Args({9, 2})
    ->Args({9, 3})
    ->Args({9, 5})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery
