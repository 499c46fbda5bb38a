// Collision detection on 20,000 bodies that all check and are collidable,
// spread so that about 1% of the pairs pass the broad phase. Argument: the
// number of threads (0 for all).
#include "layer/CPUComputationLayer.h"
#include "util/Parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using orrery::CPUComputationLayer;

constexpr int kBodies = 20000;
constexpr double kSide = 1000.0;   // bodies fill a cube of this side
constexpr double kTravel = 69.5;   // every body moves this far over the interval
constexpr double kRadius = 1.0;

void FillScene(CPUComputationLayer& layer) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> place(0.0, kSide);
    std::normal_distribution<double> direction(0.0, 1.0);
    for (int id = 0; id < kBodies; ++id) {
        BodyData body;
        std::memset(&body, 0, sizeof body);
        body.BodyId = id;
        body.Position = {place(random), place(random), place(random)};
        body.Radius = kRadius;
        body.Mass = 1.0;
        body.Orientation = orrery::kIdentityRotation;
        body.Group = orrery::kNone;
        body.Flags = orrery::flag::ChecksCollisions | orrery::flag::Collidable;
        layer.WriteBodyDataToArrays(body, orrery::field::All);
        const double dx = direction(random);
        const double dy = direction(random);
        const double dz = direction(random);
        const double scale = kTravel / std::sqrt(dx * dx + dy * dy + dz * dz);
        layer.position[3][static_cast<std::size_t>(id)] = {body.Position.x - dx * scale, body.Position.y - dy * scale,
                                                           body.Position.z - dz * scale};
    }
}

void BM_DetectCollisions(benchmark::State& state) {
    const int allThreads = orrery::AvailableThreads();
    const int threads = state.range(0) == 0 ? allThreads : static_cast<int>(state.range(0));
    CPUComputationLayer layer;
    FillScene(layer);
    std::vector<CollisionRecord> records(1 << 16);
    const orrery::ThreadLimit limit(threads);
    // The first call grows the candidate list; the loop measures the steady
    // state, which allocates nothing.
    std::int32_t count = layer.DetectCollisions(1.0, records.data(), static_cast<std::uint32_t>(records.size()));
    for (auto _ : state) {
        count = layer.DetectCollisions(1.0, records.data(), static_cast<std::uint32_t>(records.size()));
        benchmark::DoNotOptimize(count);
    }
    const double pairs = 0.5 * kBodies * (kBodies - 1.0);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs));
    state.counters["threads"] = threads;
    state.counters["candidate%"] = 100.0 * static_cast<double>(layer.candidates.size()) / pairs;
    state.counters["records"] = count;
}
BENCHMARK(BM_DetectCollisions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
