// Tidal effects among 2,000 attractors. Argument: the number of threads (0
// for all).
#include "cpu/CPUComputationLayer.h"
#include "support/Random.h"
#include "util/Parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace {

using orrery::CPUComputationLayer;

constexpr int kAttractors = 2000;

void BM_ResolveTidalEffects(benchmark::State& state) {
    const int allThreads = orrery::AvailableThreads();
    const int threads = state.range(0) == 0 ? allThreads : static_cast<int>(state.range(0));
    CPUComputationLayer layer;
    orrery::test::Random random(7);
    for (int id = 0; id < kAttractors; ++id) {
        BodyData body;
        // Fields not set below, the velocity among them, must be zero, because the mask All writes
        // them too.
        std::memset(&body, 0, sizeof body);
        body.BodyId = id;
        body.Position = {random.Between(-1000.0, 1000.0), random.Between(-1000.0, 1000.0),
                         random.Between(-1000.0, 1000.0)};
        body.Mass = 1.0 + id % 7;
        body.Radius = 1.0;
        // The last component is at least 0.5, so the norm is too, and the division below never
        // meets a zero.
        Quaterniond q{random.Between(-1.0, 1.0), random.Between(-1.0, 1.0), random.Between(-1.0, 1.0),
                      random.Between(0.5, 1.0)};
        const double norm = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
        body.Orientation = {q.x / norm, q.y / norm, q.z / norm, q.w / norm};
        body.Group = id % 10 == 0 ? 1u : orrery::kNone;
        body.Flags = orrery::flag::Attractor;
        layer.WriteBodyDataToArrays(body, orrery::field::All);
    }
    SimulationParameters parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.GravitationalConstant = 1.0;
    parameters.TidalRateScale = 1.0;
    // Needs a name: an unnamed temporary would end at the semicolon, before the timed loop runs.
    const orrery::ThreadLimit limit(threads);
    for (auto _ : state) {
        layer.ResolveTidalEffects(0.01, parameters);
        benchmark::DoNotOptimize(layer.state.derived.tidalChangeRate.data());
    }
    // Ordered pairs, each body with itself included: 2,000 x 2,000 = 4,000,000 an iteration, so
    // items per second reads as pairs per second.
    const double pairs = static_cast<double>(kAttractors) * kAttractors;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs));
    state.counters["threads"] = threads;
}
// Wall time, since the main thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_ResolveTidalEffects)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
