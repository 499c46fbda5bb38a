// Collision detection on 20,000 bodies that all check and are collidable,
// spread so that about 1% of the pairs pass the broad phase. Argument: the
// number of threads (0 for all).
#include "cpu/CPUComputationLayer.h"
#include "support/Random.h"
#include "util/Parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using orrery::CPUComputationLayer;

constexpr int kBodies = 20000;
constexpr double kSide = 1000.0;   // bodies fill a cube of this side
constexpr double kTravel = 69.5;   // every body moves this far over the interval
constexpr double kRadius = 1.0;

void FillScene(CPUComputationLayer& layer) {
    orrery::test::Random random(42);
    for (int id = 0; id < kBodies; ++id) {
        BodyData body;
        std::memset(&body, 0, sizeof body);
        body.BodyId = id;
        body.Position = {random.Between(0.0, kSide), random.Between(0.0, kSide), random.Between(0.0, kSide)};
        body.Radius = kRadius;
        body.Mass = 1.0;
        body.Orientation = orrery::kIdentityRotation;
        body.Group = orrery::kNone;
        body.Flags = orrery::flag::ChecksCollisions | orrery::flag::Collidable;
        layer.WriteBodyDataToArrays(body, orrery::field::All);
        // An isotropic direction: a point of the unit ball, away from its centre.
        double dx, dy, dz, r2;
        do {
            dx = random.Between(-1.0, 1.0);
            dy = random.Between(-1.0, 1.0);
            dz = random.Between(-1.0, 1.0);
            r2 = dx * dx + dy * dy + dz * dz;
        } while (r2 > 1.0 || r2 < 1e-6);
        const double scale = kTravel / std::sqrt(r2);
        layer.state.buffers[orrery::kIntervalStartBuffer].position[static_cast<std::size_t>(id)] = {
            body.Position.x - dx * scale, body.Position.y - dy * scale, body.Position.z - dz * scale};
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
    state.counters["candidate%"] = 100.0 * static_cast<double>(layer.collisions.candidates.size()) / pairs;
    state.counters["records"] = count;
}
BENCHMARK(BM_DetectCollisions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
