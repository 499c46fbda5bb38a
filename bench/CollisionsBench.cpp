// Collision detection on scenes of many bodies. The last argument of each
// benchmark is the number of threads (0 for all).
//
//  - BM_DetectCollisions: 20,000 bodies that all check and are collidable,
//    spread so that about 1% of the pairs pass the broad phase.
//  - BM_CollisionsSparse/N: N bodies of radius 0.01 moving up to 0.01 at a
//    density of 10,000 per unit volume (20,000 to 1,000,000 bodies), and
//    BM_CollisionsSparseUnitBox: 20,000 of them in a unit box.
//  - BM_CollisionsRing: 100,000 ring particles that check, two collidable
//    moons among them.
//  - BM_CollisionsMixed: 100,000 small bodies, 1,000 medium and 20 large.
//  - BM_CollisionsDense: 20,000 bodies of radius 0.059 in a unit box, about
//    2,000,000 contacts.
// The *AllPairsSequential variants run the same scenes the way detection ran
// before the grid: the all-pairs broad phase and the narrow phase on the
// calling thread; they are the side-by-side reference.
#include "collisions/BroadPhase.h"
#include "collisions/ContactInterval.h"
#include "cpu/CPUComputationLayer.h"
#include "support/Random.h"
#include "util/Parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using orrery::CPUComputationLayer;

constexpr std::uint32_t kBoth = orrery::flag::ChecksCollisions | orrery::flag::Collidable;

// Appends bodies to a layer; each ends at a given point having moved a given
// distance in a random direction.
struct SceneBuilder {
    CPUComputationLayer& layer;
    orrery::test::Random random;

    void Add(const Vector3d& end, double radius, double travel, std::uint32_t flags) {
        BodyData body;
        std::memset(&body, 0, sizeof body);
        body.BodyId = static_cast<BodyId>(layer.BodyCount());
        body.Position = end;
        body.Radius = radius;
        body.Mass = 1.0;
        body.Orientation = orrery::kIdentityRotation;
        body.Group = orrery::kNone;
        body.Flags = flags;
        layer.WriteBodyDataToArrays(body, orrery::field::All);
        // An isotropic direction: a point of the unit ball, away from its centre.
        double dx, dy, dz, r2;
        do {
            dx = random.Between(-1.0, 1.0);
            dy = random.Between(-1.0, 1.0);
            dz = random.Between(-1.0, 1.0);
            r2 = dx * dx + dy * dy + dz * dz;
        } while (r2 > 1.0 || r2 < 1e-6);
        const double scale = travel / std::sqrt(r2);
        layer.state.buffers[orrery::kIntervalStartBuffer].position[static_cast<std::size_t>(body.BodyId)] = {
            end.x - dx * scale, end.y - dy * scale, end.z - dz * scale};
    }

    // Bodies of one radius, uniform in a cube, moving up to maxTravel.
    void AddUniform(int count, double side, double radius, double maxTravel, std::uint32_t flags) {
        for (int k = 0; k < count; ++k) {
            const Vector3d end{random.Between(0.0, side), random.Between(0.0, side), random.Between(0.0, side)};
            Add(end, radius, random.Between(0.0, maxTravel), flags);
        }
    }
};

// The scene of main's BM_DetectCollisions, drawn in the same order.
void FillToday(CPUComputationLayer& layer) {
    SceneBuilder scene{layer, orrery::test::Random(42)};
    for (int k = 0; k < 20000; ++k) {
        const Vector3d end{scene.random.Between(0.0, 1000.0), scene.random.Between(0.0, 1000.0),
                           scene.random.Between(0.0, 1000.0)};
        scene.Add(end, 1.0, 69.5, kBoth);
    }
}

void FillSparse(CPUComputationLayer& layer, int bodies, double density) {
    SceneBuilder scene{layer, orrery::test::Random(7)};
    scene.AddUniform(bodies, std::cbrt(bodies / density), 0.01, 0.01, kBoth);
}

// A flat ring of radii 1 to 1.5 and thickness 0.01 around the origin; the
// moons orbit within it.
void FillRing(CPUComputationLayer& layer) {
    SceneBuilder scene{layer, orrery::test::Random(9)};
    for (int k = 0; k < 100000; ++k) {
        const double a = scene.random.Between(0.0, 6.283185307179586);
        const double r = scene.random.Between(1.0, 1.5);
        const Vector3d end{r * std::cos(a), r * std::sin(a), scene.random.Between(-0.005, 0.005)};
        scene.Add(end, 0.001, scene.random.Between(0.0, 0.001), orrery::flag::ChecksCollisions);
    }
    scene.Add({1.2, 0.0, 0.0}, 0.02, 0.005, orrery::flag::Collidable);
    scene.Add({-0.7, 0.9, 0.0}, 0.03, 0.005, orrery::flag::Collidable);
}

void FillMixed(CPUComputationLayer& layer) {
    SceneBuilder scene{layer, orrery::test::Random(11)};
    const double side = std::cbrt(100000 / 10000.0);
    scene.AddUniform(100000, side, 0.01, 0.01, kBoth);
    scene.AddUniform(1000, side, 0.05, 0.02, kBoth);
    scene.AddUniform(20, side, 0.5, 0.05, kBoth);
}

void FillDense(CPUComputationLayer& layer) {
    SceneBuilder scene{layer, orrery::test::Random(13)};
    scene.AddUniform(20000, 1.0, 0.059, 0.01, kBoth);
}

enum Scene : int { kToday, kSparse, kSparseUnitBox, kRing, kMixed, kDense };

// The scene of the last benchmark, kept for the next one (the same scene at
// another thread count), since the large ones take seconds to build.
CPUComputationLayer& SceneLayer(Scene scene, int bodies) {
    static std::unique_ptr<CPUComputationLayer> layer;
    static int built[2] = {-1, -1};
    if (layer && built[0] == scene && built[1] == bodies) return *layer;
    layer = std::make_unique<CPUComputationLayer>();
    switch (scene) {
        case kToday: FillToday(*layer); break;
        case kSparse: FillSparse(*layer, bodies, 10000.0); break;
        case kSparseUnitBox: FillSparse(*layer, bodies, bodies); break;
        case kRing: FillRing(*layer); break;
        case kMixed: FillMixed(*layer); break;
        case kDense: FillDense(*layer); break;
    }
    built[0] = scene;
    built[1] = bodies;
    return *layer;
}

// Detection as it ran before the grid: the all-pairs broad phase, then the
// narrow phase in candidate order on the calling thread.
std::int32_t DetectAllPairsSequential(CPUComputationLayer& layer, double dt, CollisionRecord* records,
                                      std::uint32_t capacity) {
    const orrery::LayerState& s = layer.state;
    orrery::CollisionWorkspace& scratch = layer.collisions;
    const auto& endPosition = s.buffers[orrery::kCurrentBuffer].position;
    const auto& startPosition = s.buffers[orrery::kIntervalStartBuffer].position;
    const Vector3d* end = endPosition.data();
    const Vector3d* start = startPosition.data();
    const auto& radius = s.properties.radius;
    scratch.partnerIndex.resize(s.collidableList.Count());
    s.collidableList.PackIndices(scratch.partnerIndex.data());
    const orrery::BroadPhaseInput input{endPosition, startPosition, radius, s.properties.flags, scratch.partnerIndex};
    const orrery::CandidateOutput output{scratch.mutex, scratch.candidates};
    orrery::FindCandidatesAllPairs(input, scratch.broadPhase, output);
    std::uint32_t written = 0;
    for (const orrery::CandidatePair& pair : scratch.candidates) {
        const auto i = static_cast<std::size_t>(pair.body);
        const auto j = static_cast<std::size_t>(pair.partner);
        const Vector3d d3{start[j].x - start[i].x, start[j].y - start[i].y, start[j].z - start[i].z};
        const Vector3d d0{end[j].x - end[i].x, end[j].y - end[i].y, end[j].z - end[i].z};
        double enter = 0.0;
        double exit = 0.0;
        if (!orrery::ContactInterval(d3, d0, radius[i] + radius[j], dt, enter, exit)) continue;
        records[written] =
            CollisionRecord{s.bodyIds.at(pair.body), s.bodyIds.at(pair.partner), enter, exit};
        if (++written == capacity) break;
    }
    return static_cast<std::int32_t>(written);
}

template <bool kAllPairsSequential>
void RunDetection(benchmark::State& state, Scene scene, int bodies, int threadsArgument) {
    const int allThreads = orrery::AvailableThreads();
    const int threads = threadsArgument == 0 ? allThreads : threadsArgument;
    CPUComputationLayer& layer = SceneLayer(scene, bodies);
    std::vector<CollisionRecord> records(std::size_t{1} << 22);
    const auto capacity = static_cast<std::uint32_t>(records.size());
    const auto detect = [&] {
        return kAllPairsSequential ? DetectAllPairsSequential(layer, 1.0, records.data(), capacity)
                                   : layer.DetectCollisions(1.0, records.data(), capacity);
    };
    const orrery::ThreadLimit limit(threads);
    // The first call grows the storage; the loop measures the steady state.
    std::int32_t count = detect();
    for (auto _ : state) {
        count = detect();
        benchmark::DoNotOptimize(count);
    }
    state.counters["threads"] = threads;
    state.counters["bodies"] = static_cast<double>(layer.BodyCount());
    state.counters["candidates"] = static_cast<double>(layer.collisions.candidates.size());
    state.counters["records"] = count;
}

void BM_DetectCollisions(benchmark::State& state) {
    RunDetection<false>(state, kToday, 20000, static_cast<int>(state.range(0)));
    const double pairs = 0.5 * 20000 * (20000 - 1.0);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs));
    state.counters["candidate%"] =
        100.0 * static_cast<double>(SceneLayer(kToday, 20000).collisions.candidates.size()) / pairs;
}
BENCHMARK(BM_DetectCollisions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DetectCollisionsAllPairsSequential(benchmark::State& state) {
    RunDetection<true>(state, kToday, 20000, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_DetectCollisionsAllPairsSequential)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CollisionsSparse(benchmark::State& state) {
    RunDetection<false>(state, kSparse, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}
BENCHMARK(BM_CollisionsSparse)
    ->ArgsProduct({{20000, 160000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_CollisionsSparseUnitBox(benchmark::State& state) {
    RunDetection<false>(state, kSparseUnitBox, 20000, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_CollisionsSparseUnitBox)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CollisionsSparseUnitBoxAllPairsSequential(benchmark::State& state) {
    RunDetection<true>(state, kSparseUnitBox, 20000, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_CollisionsSparseUnitBoxAllPairsSequential)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CollisionsRing(benchmark::State& state) {
    RunDetection<false>(state, kRing, 0, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_CollisionsRing)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CollisionsMixed(benchmark::State& state) {
    RunDetection<false>(state, kMixed, 0, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_CollisionsMixed)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CollisionsDense(benchmark::State& state) {
    RunDetection<false>(state, kDense, 0, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_CollisionsDense)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CollisionsDenseAllPairsSequential(benchmark::State& state) {
    RunDetection<true>(state, kDense, 0, static_cast<int>(state.range(0)));
}
BENCHMARK(BM_CollisionsDenseAllPairsSequential)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {

// The two broad phases alone on small sparse scenes, on one thread: where the
// grid starts to pay for its building. Arguments: bodies, then 0 for the
// all-pairs search or 1 for the grid.
void BM_BroadPhaseSmall(benchmark::State& state) {
    CPUComputationLayer& layer = SceneLayer(kSparse, static_cast<int>(state.range(0)));
    const orrery::LayerState& s = layer.state;
    orrery::CollisionWorkspace& scratch = layer.collisions;
    scratch.partnerIndex.resize(s.collidableList.Count());
    s.collidableList.PackIndices(scratch.partnerIndex.data());
    const orrery::BroadPhaseInput input{s.buffers[orrery::kCurrentBuffer].position,
                                        s.buffers[orrery::kIntervalStartBuffer].position, s.properties.radius,
                                        s.properties.flags, scratch.partnerIndex};
    const orrery::CandidateOutput output{scratch.mutex, scratch.candidates};
    const orrery::ThreadLimit one(1);
    for (auto _ : state) {
        if (state.range(1) == 0) {
            orrery::FindCandidatesAllPairs(input, scratch.broadPhase, output);
        } else {
            orrery::FindCandidatesGrid(input, scratch.broadPhase, output);
        }
        benchmark::DoNotOptimize(scratch.candidates.data());
    }
    state.counters["candidates"] = static_cast<double>(layer.collisions.candidates.size());
}
BENCHMARK(BM_BroadPhaseSmall)
    ->ArgsProduct({{25, 50, 100, 250, 1000, 1500, 2000, 4000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
