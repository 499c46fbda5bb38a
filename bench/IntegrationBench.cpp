// One full step of each fixed-step integrator, on two scenes:
//  - 1,000,000 bodies pulled by 16 attractors: the per-body passes stream
//    the buffers through memory, so the figure to compare is bandwidth. Each
//    step reports the bytes its passes touch per body and the rate at which
//    the whole step (force evaluations included) moves them; the explicit
//    Euler step has no force evaluation, so its rate is the passes' own.
//  - 16,384 bodies, all attractors: the force evaluations dominate.
// Both on all threads and on one. A STREAM-style triad gives the machine's
// bandwidth for comparison, and one force evaluation per scene is timed so
// that the passes' share of a step can be worked out.
//
// The adaptive Gauss-Radau integrator (type 8) against Forest-Ruth on whole
// runs, each reporting its largest relative energy error (a counter):
//  - the outer solar system over 1,000,000 days on one thread, type 8 in
//    calls of 1,000 days against extended Forest-Ruth at dt = 1 day, the
//    energy sampled every 1,000 days by both;
//  - the Pythagorean three-body problem to t = 70, type 8 in calls of 1
//    against Forest-Ruth in 100,000 fixed steps;
//  - a disc of 999 planetesimals around a star, all attractors, all
//    threads, over one inner orbit: the time per unit of simulated time,
//    type 8 against Forest-Ruth at several steps, to be matched by energy error.
#include "cpu/CPUComputationLayer.h"
#include "integration/PhysicsScenes.h"
#include "util/Parallel.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <memory>
#include <utility>
#include <stdexcept>
#include <vector>

namespace orrery {
namespace {

// Bytes the passes of one step read or write per body, each array counted
// once per pass in which it is touched (V = Vector3d, 24; Q = Quaterniond,
// 32; flags, 4), for a body with no lock. Stores to lines not already in the
// cache cost a further read each (write-allocate); that is not counted.
double PassBytesPerBody(IntegratorType type) {
    switch (type) {
        case 1: return 156 + 104;  // read p v a q w alpha + flags; write p v q w
        case 2: return (108 + 56) + (100 + 48);  // drift: p v q w / p q; kick: v w a alpha / v w
        case 3: return (156 + 56) + (148 + 48);  // positions: 5V+Q / p q; velocities: 6V / v w
        case 4: return (156 + 104) + (204 + 104);  // half: 5V+Q / 3V+Q; full: p v q w, v a w alpha of 4 / 3V+Q
        case 6: return (108 + 56) + 3 * (188 + 104);  // drift: p v q w / p q; 3 x (5V+2Q / 3V+Q)
        case 7:  // drift p v / p; turn q w / q; 4 x kick-drift a v p / v p; turns 2V+2Q, then 3 x 3V+2Q / w q
            return (52 + 24) + (60 + 32) + 4 * (76 + 48) + (116 + 56) + 3 * (140 + 56);
        default: return 0;
    }
}

constexpr const char* kNames[] = {"", "ExplicitEuler", "SymplecticEuler", "VelocityVerlet", "Midpoint", "",
                                  "ForestRuth", "ExtendedForestRuth"};

SimulationParameters Parameters() {
    SimulationParameters parameters{};
    parameters.GravitationalConstant = 1.0;
    parameters.SofteningMode = 2;
    parameters.Softening = 1e-6;
    return parameters;
}

// A disc of bodies on near-circular orbits about the first attractors; built
// once per scene and kept, since a million bodies take a while to write.
CPUComputationLayer& Scene(std::int64_t count, std::int64_t attractors) {
    static std::map<std::pair<std::int64_t, std::int64_t>, std::unique_ptr<CPUComputationLayer>> scenes;
    auto& slot = scenes[{count, attractors}];
    if (slot) return *slot;
    slot = std::make_unique<CPUComputationLayer>();
    CPUComputationLayer& layer = *slot;
    const std::int64_t stride = count / attractors;
    for (std::int64_t i = 0; i < count; ++i) {
        const double r = 1.0 + 9.0 * static_cast<double>(i) / static_cast<double>(count);
        const double phi = 2.399963229728653 * static_cast<double>(i);  // golden angle
        const double speed = std::sqrt(1.0 / r);
        BodyData body{};
        body.BodyId = static_cast<BodyId>(i);
        body.Position = {r * std::cos(phi), r * std::sin(phi), 0.01 * std::sin(3.0 * phi)};
        body.Velocity = {-speed * std::sin(phi), speed * std::cos(phi), 0.0};
        body.Mass = 1e-3;
        body.Radius = 1e-4;
        body.Orientation = kIdentityRotation;
        body.AngularVelocity = {0.1, 0.2, 0.3};
        body.AngularAcceleration = {1e-3, 0.0, -1e-3};
        body.Group = kNone;
        body.GroupGravityScale = 1.0;
        body.Flags = (i % stride == 0 && i / stride < attractors) ? flag::Attractor : 0u;
        layer.WriteBodyDataToArrays(body, field::All);
    }
    // Every buffer a valid state, and the source's accelerations current.
    for (int b = 1; b < kBufferCount; ++b) {
        layer.state.buffers[b].position = layer.state.buffers[0].position;
        layer.state.buffers[b].velocity = layer.state.buffers[0].velocity;
        layer.state.buffers[b].orientation = layer.state.buffers[0].orientation;
        layer.state.buffers[b].angularVelocity = layer.state.buffers[0].angularVelocity;
        layer.state.buffers[b].angularAcceleration = layer.state.buffers[0].angularAcceleration;
    }
    layer.CalculateAcceleration(0, Parameters());
    return layer;
}

int ThreadArg(std::int64_t arg) { return arg == 0 ? AvailableThreads() : static_cast<int>(arg); }

// Args: type, bodies, attractors, threads (0 = all).
void BM_IntegratorStep(benchmark::State& state) {
    const auto type = static_cast<IntegratorType>(state.range(0));
    const std::int64_t count = state.range(1);
    CPUComputationLayer& layer = Scene(count, state.range(2));
    const ThreadLimit threads(ThreadArg(state.range(3)));
    const SimulationParameters parameters = Parameters();
    // Source 0 into destination 1, without swapping back: every iteration
    // does the same work on the same data.
    for (auto _ : state) {
        layer.Integrate(type, 1e-3, 0, 1, parameters);
        benchmark::ClobberMemory();
    }
    const double bytes = PassBytesPerBody(type);
    state.counters["pass_bytes_per_body"] = bytes;
    state.counters["step_bandwidth"] =
        benchmark::Counter(bytes * static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate,
                           benchmark::Counter::kIs1024);
    state.counters["threads"] = ThreadArg(state.range(3));
    state.SetLabel(kNames[type]);
}

// One force evaluation of the same scene: the share of a step that is not
// streaming (types 2, 3 and 4 evaluate once, 6 three times, 7 four times).
void BM_ForceEvaluation(benchmark::State& state) {
    CPUComputationLayer& layer = Scene(state.range(0), state.range(1));
    const ThreadLimit threads(ThreadArg(state.range(2)));
    const SimulationParameters parameters = Parameters();
    for (auto _ : state) {
        layer.CalculateAcceleration(1, parameters);
        benchmark::ClobberMemory();
    }
    state.counters["threads"] = ThreadArg(state.range(2));
}

// a[i] = b[i] + s c[i] over three arrays of 2^24 doubles (128 MiB each), far
// beyond the caches; 24 bytes per element in the STREAM convention.
void BM_TriadBandwidth(benchmark::State& state) {
    constexpr std::int64_t n = std::int64_t{1} << 24;
    const ThreadLimit threads(ThreadArg(state.range(0)));
    std::unique_ptr<double[]> a(new double[n]), b(new double[n]), c(new double[n]);
    double* __restrict pa = a.get();
    double* __restrict pb = b.get();
    double* __restrict pc = c.get();
    ParallelForStreaming(n, [=](std::int64_t i) {  // first touch by the threads that use the pages
        pa[i] = 0.0;
        pb[i] = 1.0;
        pc[i] = 2.0;
    });
    const double s = 3.0;
    for (auto _ : state) {
        ParallelForStreaming(n, [=](std::int64_t i) { pa[i] = pb[i] + s * pc[i]; });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * n * 3 * static_cast<std::int64_t>(sizeof(double)));
    state.counters["threads"] = ThreadArg(state.range(0));
}

void StepArgs(benchmark::internal::Benchmark* b) {
    for (const std::int64_t threads : {0, 1}) {
        for (const std::int64_t type : {1, 2, 3, 4, 6, 7}) b->Args({type, 1000000, 16, threads});
    }
    for (const std::int64_t threads : {0, 1}) {
        for (const std::int64_t type : {1, 2, 3, 4, 6, 7}) b->Args({type, 16384, 16384, threads});
    }
}

BENCHMARK(BM_TriadBandwidth)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);
BENCHMARK(BM_ForceEvaluation)
    ->Args({1000000, 16, 0})
    ->Args({1000000, 16, 1})
    ->Args({16384, 16384, 0})
    ->Args({16384, 16384, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2);
BENCHMARK(BM_IntegratorStep)->Apply(StepArgs)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);


// --- Whole runs: Gauss-Radau against Forest-Ruth ------------------------------

// Runs `calls` calls of dt from a fresh copy of the scene, sampling the
// energy every `sample` calls; returns the largest relative energy error.
template <typename Load>
double Run(Load load, double G, IntegratorType type, double dt, std::int64_t calls, std::int64_t sample) {
    CPUComputationLayer layer;
    load(layer);
    const SimulationParameters parameters = test::Gravity(G);
    const double e0 = test::Energy(layer, G);
    double worst = 0.0;
    for (std::int64_t k = 1; k <= calls; ++k) {
        layer.Integrate(type, dt, kCurrentBuffer, 1, parameters);
        layer.SwapIntegrationBuffers(kCurrentBuffer, 1);
        if (k % sample == 0) worst = std::max(worst, std::abs((test::Energy(layer, G) - e0) / e0));
    }
    return worst;
}

template <typename Load>
void RunBenchmark(benchmark::State& state, Load load, double G, IntegratorType type, double dt, std::int64_t calls,
                  std::int64_t sample, double span) {
    const ThreadLimit threads(ThreadArg(state.range(1)));
    double worst = 0.0;
    for (auto _ : state) worst = Run(load, G, type, dt, calls, sample);
    state.counters["energy_error"] = worst;
    state.counters["threads"] = ThreadArg(state.range(1));
    state.counters["seconds_per_unit_time"] =
        benchmark::Counter(span, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetLabel(type == ORRERY_INTEGRATOR_GAUSS_RADAU ? "GaussRadau" : kNames[type]);
}

// Args: type (8 or 7), threads, calls (type 8: 1,000, or 1 to see what
// restarting at every call costs, the most a warm start could save).
void BM_OuterSolarSystem(benchmark::State& state) {
    static const test::SolarSystem system = test::SolarSystem::Read();
    const auto type = static_cast<IntegratorType>(state.range(0));
    const auto load = [](CPUComputationLayer& layer) { system.Load(layer); };
    if (type == ORRERY_INTEGRATOR_GAUSS_RADAU) {
        const std::int64_t calls = state.range(2);
        RunBenchmark(state, load, system.G, type, 1e6 / static_cast<double>(calls), calls, 1, 1e6);
    } else {
        RunBenchmark(state, load, system.G, type, 1.0, 1000000, 1000, 1e6);
    }
}

// Args: type (8 or 6), threads, calls (type 8: 70, or 1 as above).
void BM_Pythagorean(benchmark::State& state) {
    const auto type = static_cast<IntegratorType>(state.range(0));
    const auto load = [](CPUComputationLayer& layer) {
        test::AddBody(layer, 3, 3.0, {1.0, 3.0, 0.0}, {0.0, 0.0, 0.0});
        test::AddBody(layer, 4, 4.0, {-2.0, -1.0, 0.0}, {0.0, 0.0, 0.0});
        test::AddBody(layer, 5, 5.0, {1.0, -1.0, 0.0}, {0.0, 0.0, 0.0});
    };
    if (type == ORRERY_INTEGRATOR_GAUSS_RADAU) {
        const std::int64_t calls = state.range(2);
        RunBenchmark(state, load, 1.0, type, 70.0 / static_cast<double>(calls), calls, calls, 70.0);
    } else {
        RunBenchmark(state, load, 1.0, type, 70.0 / 100000.0, 100000, 100000, 70.0);
    }
}

// A star of mass 1 and 999 planetesimals of mass 1e-7 on near-circular
// orbits between r = 1 and 3, all attractors, over 2 pi (one orbit at the
// inner edge). Args: type, threads, steps (Forest-Ruth only).
void BM_PlanetesimalDisc(benchmark::State& state) {
    const auto type = static_cast<IntegratorType>(state.range(0));
    const auto load = [](CPUComputationLayer& layer) {
        test::AddBody(layer, 0, 1.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
        for (BodyId i = 1; i < 1000; ++i) {
            const double r = 1.0 + 2.0 * static_cast<double>(i) / 1000.0;
            const double phi = 2.399963229728653 * static_cast<double>(i);  // golden angle
            const double speed = std::sqrt(1.0 / r);
            test::AddBody(layer, i, 1e-7, {r * std::cos(phi), r * std::sin(phi), 0.01 * std::sin(3.0 * phi)},
                          {-speed * std::sin(phi), speed * std::cos(phi), 0.0});
        }
    };
    const double span = 2.0 * std::numbers::pi;
    if (type == ORRERY_INTEGRATOR_GAUSS_RADAU) {
        RunBenchmark(state, load, 1.0, type, span / 10.0, 10, 1, span);
    } else {
        const std::int64_t steps = state.range(2);
        RunBenchmark(state, load, 1.0, type, span / static_cast<double>(steps), steps, steps / 10, span);
    }
}

// A type 8 call that cannot finish: a unit binary with n - 2 bodies on
// wide orbits around it, asked for dt = 1e8 (some 10^9 substeps), on one
// thread. The call fails as soon as it sees that its 1,000,000 substep
// attempts cannot cover dt; the time to fail is what a host waits. Arg: n.
void BM_GaussRadauCallThatCannotFinish(benchmark::State& state) {
    const ThreadLimit threads(1);
    const auto n = static_cast<BodyId>(state.range(0));
    CPUComputationLayer layer;
    test::AddBody(layer, 0, 1.0, {0.0, 0.0, 0.0}, {0.0, -0.5, 0.0});
    test::AddBody(layer, 1, 1.0, {1.0, 0.0, 0.0}, {0.0, 0.5, 0.0});
    for (BodyId i = 2; i < n; ++i) {
        const double r = 10.0 + static_cast<double>(i);
        const double phi = 2.399963229728653 * static_cast<double>(i);
        const double speed = std::sqrt(2.0 / r);
        test::AddBody(layer, i, 1e-6, {0.5 + r * std::cos(phi), r * std::sin(phi), 0.0},
                      {-speed * std::sin(phi), speed * std::cos(phi), 0.0});
    }
    const SimulationParameters parameters = test::Gravity(1.0);
    std::int64_t failed = 0;
    for (auto _ : state) {
        try {
            layer.Integrate(ORRERY_INTEGRATOR_GAUSS_RADAU, 1e8, kCurrentBuffer, 1, parameters);
        } catch (const std::runtime_error&) {
            ++failed;
        }
    }
    state.counters["failed"] = benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_GaussRadauCallThatCannotFinish)->Arg(2)->Arg(20)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK(BM_OuterSolarSystem)
    ->Args({8, 1, 1000})
    ->Args({8, 1, 1})
    ->Args({7, 1, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pythagorean)
    ->Args({8, 1, 70})
    ->Args({8, 1, 1})
    ->Args({6, 1, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanetesimalDisc)
    ->Args({8, 0, 0})
    ->Args({6, 0, 100})
    ->Args({6, 0, 300})
    ->Args({6, 0, 1000})
    ->Args({6, 0, 3000})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery
