// Gravity throughput in pair evaluations per second, next to this machine's
// ceiling for the exact formula: one square root and one divide per pair.
//
//   orrery_bench --benchmark_filter='Gravity|SqrtDivide'
//
// Each benchmark's "threads" argument is 1 or 0 (0: all of the runtime's threads).
// The figures to set against the ceilings (BM_SqrtDivideCeiling, and
// BM_SqrtDivideMultiplyCeiling with the formula's multiplies), on the cloud
// and on the unit cube, at N = 16,384, one thread and all of them:
//
//   orrery_bench --benchmark_filter='BM_Gravity(Cube)?/bodies:16384/attractors:0|SqrtDivide'
//
// The diagnostics' share of a call: BM_GravityAllDiagnostics runs every body
// with diagnostics on the same scene, so a diagnostics pair costs
// (t_all - t) / N^2 against t / N^2 for a plain one, and the share of the
// hundredth bodies is 0.01 (t_all - t) / t:
//
//   orrery_bench --benchmark_filter='BM_Gravity(Cube)?(AllDiagnostics)?/bodies:16384/attractors:0/threads:1'
//
// The fixed cost of a call on small systems (2 to 64 bodies, one thread), on
// each code path:
//
//   orrery_bench --benchmark_filter='BM_Gravity(Scalar|Vector)?/bodies:[0-9]{1,2}/'
#include "cpu/CPUComputationLayer.h"
#include "gravity/Gravity.h"
#include "support/Random.h"
#include "util/Parallel.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace orrery {
namespace {

enum class Scene { Cloud, Cube };

// Cloud: bodies with distinct masses and small radii in a 200-wide cube,
// moving; the first attractorCount bodies are attractors (all of them when
// it is 0). Cube: the unit cube with equal masses (1 / n, G = 1), every body
// an attractor and at rest.
std::unique_ptr<CPUComputationLayer> MakeScene(Scene scene, std::int64_t n, std::int64_t attractorCount,
                                               std::uint32_t extraFlags) {
    auto layer = std::make_unique<CPUComputationLayer>();
    const bool cube = scene == Scene::Cube;
    test::Random random(cube ? 54321 : 12345);
    const auto unit = [&] { return random.Between(-1.0, 1.0); };
    BodyData body;
    std::memset(&body, 0, sizeof body);
    body.Orientation = {0.0, 0.0, 0.0, 1.0};
    body.Group = ORRERY_NONE;
    for (std::int64_t i = 0; i < n; ++i) {
        body.BodyId = static_cast<BodyId>(i);
        if (cube) {
            body.Position = {random.Unit(), random.Unit(), random.Unit()};
            body.Mass = 1.0 / static_cast<double>(n);
            body.Radius = 1e-4;
        } else {
            body.Position = {100.0 * unit(), 100.0 * unit(), 100.0 * unit()};
            body.Velocity = {unit(), unit(), unit()};
            body.Mass = 1.0 + 0.5 * unit();
            body.Radius = 0.01;
        }
        const bool attractor = cube || attractorCount == 0 || i < attractorCount;
        body.Flags = (attractor ? std::uint32_t{BodyFlags_Attractor} : 0u) | extraFlags;
        layer->WriteBodyDataToArrays(body, BodyDataFields_All);
    }
    return layer;
}

// Threads for a benchmark's "threads" argument (0: all).
int ThreadArg(std::int64_t arg) { return arg == 0 ? AvailableThreads() : static_cast<int>(arg); }

void RunGravity(benchmark::State& state, GravityPath path, std::uint32_t extraFlags = 0, Scene scene = Scene::Cloud) {
    const std::int64_t n = state.range(0);
    const std::int64_t attractorCount = state.range(1);
    const ThreadLimit threads(ThreadArg(state.range(2)));
    auto layer = MakeScene(scene, n, attractorCount, extraFlags);
    SimulationParameters parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.GravitationalConstant = 1.0;
    parameters.SofteningMode = 0;
    CalculateAccelerationOn(layer->state, layer->attractorGather, 0, parameters, path);  // warm the gather's storage
    for (auto _ : state) {
        CalculateAccelerationOn(layer->state, layer->attractorGather, 0, parameters, path);
        benchmark::DoNotOptimize(layer->state.buffers[0].acceleration.data());
        benchmark::ClobberMemory();
    }
    const double pairs = static_cast<double>(n) * static_cast<double>(layer->state.Attractors().size());
    state.counters["pairs/s"] = benchmark::Counter(pairs * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
    state.counters["threads"] = ParallelThreads();
}

void BM_Gravity(benchmark::State& state) { RunGravity(state, GravityPath::Automatic); }
void BM_GravityScalar(benchmark::State& state) { RunGravity(state, GravityPath::Scalar); }
// Every body flagged OrbitDiagnostics: the cost of a diagnostics pair.
void BM_GravityAllDiagnostics(benchmark::State& state) {
    RunGravity(state, GravityPath::Automatic, BodyFlags_OrbitDiagnostics);
}
void BM_GravityCube(benchmark::State& state) { RunGravity(state, GravityPath::Automatic, 0, Scene::Cube); }
void BM_GravityCubeAllDiagnostics(benchmark::State& state) {
    RunGravity(state, GravityPath::Automatic, BodyFlags_OrbitDiagnostics, Scene::Cube);
}

// Argument names, wall-clock time and milliseconds, for every registration.
void Named(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bodies", "attractors", "threads"})->UseRealTime()->Unit(benchmark::kMillisecond);
}

void AllPairs(benchmark::internal::Benchmark* b) {
    Named(b);
    for (std::int64_t threads : {1, 0}) {
        for (std::int64_t n : {1024, 4096, 16384}) b->Args({n, 0, threads});
    }
}

BENCHMARK(BM_Gravity)->Apply(AllPairs);
// 4.3e9 pairs per call: keep the iterations few.
BENCHMARK(BM_Gravity)->Apply(Named)->Args({65536, 0, 1})->Args({65536, 0, 0})->Iterations(1);
BENCHMARK(BM_Gravity)->Apply(Named)->Args({1000000, 16, 1})->Args({1000000, 16, 0});
BENCHMARK(BM_GravityScalar)->Apply(Named)->Args({4096, 0, 1})->Args({16384, 0, 0});
BENCHMARK(BM_GravityAllDiagnostics)->Apply(Named)->Args({2048, 0, 1})->Args({16384, 0, 1});
BENCHMARK(BM_GravityCube)->Apply(Named)->Args({16384, 0, 1})->Args({16384, 0, 0});
BENCHMARK(BM_GravityCubeAllDiagnostics)->Apply(Named)->Args({16384, 0, 1});

void BM_GravityVector(benchmark::State& state) {
    if (!VectorKernelSupported()) {
        state.SkipWithError("this processor has no vector kernel");
        return;
    }
    RunGravity(state, GravityPath::Vector);
}
// Small systems: microseconds, one thread.
void Small(benchmark::internal::Benchmark* b) {
    b->ArgNames({"bodies", "attractors", "threads"})->Unit(benchmark::kMicrosecond);
    for (std::int64_t n : {2, 3, 6, 7, 8, 12, 16, 17, 32, 64}) b->Args({n, 0, 1});
}
BENCHMARK(BM_Gravity)->Apply(Small);
BENCHMARK(BM_GravityScalar)->Apply(Small);
BENCHMARK(BM_GravityVector)->Apply(Small);

#if defined(__x86_64__) || defined(__i386__)

// The hardware limit of the exact formula: independent AVX2 square roots and
// divides, enough chains in flight to keep both units saturated; each
// register operation counts as four pairs. Multiplies is the number of
// independent multiplies added to each square root and divide: the formula
// has 16 per register of pairs (three squares, the contact radius's square,
// four for each component of d w w w (m_j G)), which no reordering may save
// (the bits would change), and on Zen 3 the divider shares a pipe with one
// of the two multipliers, so with them the kernel's own limit is lower.
template <int Multiplies>
__attribute__((target("avx2"), noinline)) double SqrtDivideChains(std::int64_t rounds) {
    constexpr int kChains = 12;
    __m256d value[kChains];
    __m256d sum[kChains];
    __m256d product[kChains];
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d step = _mm256_set1_pd(1e-9);
    const __m256d factor = _mm256_set1_pd(1.0 + 1e-9);
    for (int c = 0; c < kChains; ++c) {
        value[c] = _mm256_set_pd(1.0 + c, 2.0 + c, 3.0 + c, 4.0 + c);
        sum[c] = _mm256_setzero_pd();
        product[c] = value[c];
    }
    for (std::int64_t r = 0; r < rounds; ++r) {
        for (int c = 0; c < kChains; ++c) {
            value[c] = _mm256_add_pd(value[c], step);
            sum[c] = _mm256_add_pd(sum[c], _mm256_div_pd(one, _mm256_sqrt_pd(value[c])));
            for (int m = 0; m < Multiplies; ++m) product[c] = _mm256_mul_pd(product[c], factor);
        }
    }
    __m256d total = _mm256_setzero_pd();
    for (int c = 0; c < kChains; ++c) total = _mm256_add_pd(total, _mm256_add_pd(sum[c], product[c]));
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, total);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

template <int Multiplies>
void SqrtDivideCeiling(benchmark::State& state) {
    if (!VectorKernelSupported()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    const ThreadLimit limit(ThreadArg(state.range(0)));
    const int threads = ParallelThreads();
    constexpr std::int64_t kRounds = 1 << 16;
    std::vector<double> results(static_cast<std::size_t>(threads));
    double* result = results.data();
    for (auto _ : state) {
        ParallelFor(threads, 1, [=](std::int64_t t) { result[t] = SqrtDivideChains<Multiplies>(kRounds); });
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    const double pairs = 4.0 * 12.0 * static_cast<double>(kRounds) * threads;
    state.counters["pairs/s"] =
        benchmark::Counter(pairs * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["threads"] = threads;
}
void BM_SqrtDivideCeiling(benchmark::State& state) { SqrtDivideCeiling<0>(state); }
// The same with the formula's 16 multiplies per four pairs.
void BM_SqrtDivideMultiplyCeiling(benchmark::State& state) { SqrtDivideCeiling<16>(state); }
BENCHMARK(BM_SqrtDivideCeiling)->ArgName("threads")->Arg(1)->Arg(0)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqrtDivideMultiplyCeiling)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

#endif

}  // namespace
}  // namespace orrery
