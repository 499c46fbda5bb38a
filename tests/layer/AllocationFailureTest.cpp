// Adding a body when storage runs out must leave the layer exactly as it was.
// Every allocation that a write makes is failed in turn, by a replacement of
// the global allocation functions that throws std::bad_alloc on request.
// The same replacement counts the allocations of every thread, so that a
// steady-state operation can be shown to make none.
#include "support/Bits.h"
#include "support/LayerInvariants.h"
#include "support/Random.h"

#include <gtest/gtest.h>
#if defined(ORRERY_PARALLEL_TBB)
#include <oneapi/tbb/task_scheduler_observer.h>
#endif

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

// Allocations still allowed before the next one fails; negative: no limit.
thread_local long allocationsBeforeFailure = -1;

// The thread the tests run on.
const std::thread::id testThread = std::this_thread::get_id();

#if defined(ORRERY_PARALLEL_TBB)
// oneTBB starts and retires worker threads as demand comes and goes, and a
// starting worker allocates inside the runtime before it joins any loop. The
// allocations that belong to the library are those on the test's thread and
// those of workers while they run the library's loops, which an observer of
// every arena marks.
thread_local bool workerInArena = false;

class WorkerObserver final : public tbb::task_scheduler_observer {
public:
    WorkerObserver() { observe(true); }
    void on_scheduler_entry(bool isWorker) override {
        if (isWorker) workerInArena = true;
    }
    void on_scheduler_exit(bool isWorker) override {
        if (isWorker) workerInArena = false;
    }
};

// Starts observing once, for the rest of the process. The observer is never
// destroyed: oneTBB frees an observer's bookkeeping only once no worker holds
// it, which at exit it may not be, and LeakSanitizer would report it.
// (The pointer is volatile so that the compiler keeps the store that makes
// the observer reachable.)
WorkerObserver* volatile workerObserver = nullptr;
void ObserveWorkers() {
    if (workerObserver == nullptr) workerObserver = new WorkerObserver;
}
#else
// OpenMP keeps its team's threads from the first parallel region on; any
// allocation on them counts.
constexpr bool workerInArena = true;

void ObserveWorkers() {}
#endif

// Allocations made so far that belong to the library's calls (see above).
std::atomic<long> allocationCount{0};

void* Allocate(std::size_t size) {
    if (workerInArena || std::this_thread::get_id() == testThread) {
        allocationCount.fetch_add(1, std::memory_order_relaxed);
    }
    if (allocationsBeforeFailure == 0) throw std::bad_alloc();
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace orrery::test {
namespace {

// A snapshot of everything observable about a layer, as the next operation
// sees it (pending deletes applied). The map is covered by the invariants,
// which tie it to the BodyIds in dense order.
struct Snapshot {
    explicit Snapshot(CPUComputationLayer& layer)
        : bodyIds(layer.Settled().bodyIds),
          attractors(layer.state.Attractors()),
          collidables(layer.state.Collidables()),
          positions(layer.state.buffers[kCurrentBuffer].position),
          masses(layer.state.properties.mass),
          flags(layer.state.properties.flags) {}
    bool operator==(const Snapshot& other) const {
        return bodyIds == other.bodyIds && attractors == other.attractors && collidables == other.collidables &&
               positions.size() == other.positions.size() &&
               (positions.empty() ||
                std::memcmp(positions.data(), other.positions.data(), positions.size() * sizeof(Vector3d)) == 0) &&
               masses == other.masses && flags == other.flags;
    }
    BodyArray<BodyId> bodyIds;
    std::vector<BodyId> attractors, collidables;
    BodyArray<Vector3d> positions;
    BodyArray<double> masses;
    BodyArray<std::uint32_t> flags;
};

// Fails the k-th allocation of an operation for k = 0, 1, ... until the
// operation succeeds; after each failure the layer must be unchanged.
template <typename Operation>
void FailEachAllocationOf(CPUComputationLayer& layer, Operation operation) {
    for (long k = 0;; ++k) {
        const Snapshot before(layer);
        allocationsBeforeFailure = k;
        bool failed = false;
        try {
            operation();
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        allocationsBeforeFailure = -1;
        ASSERT_TRUE(HoldsInvariants(layer)) << "after failing allocation " << k;
        if (!failed) return;
        ASSERT_TRUE(Snapshot(layer) == before) << "failing allocation " << k << " changed the layer";
        ASSERT_LT(k, 1000) << "the operation never succeeded";
    }
}

TEST(AllocationFailure, AddingABodyRollsBackAtEveryFailingAllocation) {
    CPUComputationLayer layer;
    // Cover the first growth of every array, later growths, and a growth of
    // the two lists, for attractors and collidables.
    for (BodyId id = 0; id < 20; ++id) {
        const BodyData body = MakeBody(id, id % 3 == 0 ? flag::Attractor | flag::Collidable : flag::Attractor);
        FailEachAllocationOf(layer, [&] { layer.WriteBodyDataToArrays(body, field::All); });
    }
    EXPECT_EQ(layer.BodyCount(), 20u);
}

TEST(AllocationFailure, SettingAFlagOnAKnownBodyRollsBack) {
    CPUComputationLayer layer;
    for (BodyId id = 0; id < 8; ++id) layer.WriteBodyDataToArrays(MakeBody(id, flag::Attractor), 0);
    // The attractor list is full (8 entries); a new collidable list must grow.
    FailEachAllocationOf(layer, [&] { layer.WriteBodyDataToArrays(MakeBody(3, flag::Collidable, 9.0), field::All); });
    EXPECT_EQ(layer.state.Collidables(), std::vector<BodyId>{3});
}

// A write that fails with deletes pending leaves the layer as the deletes
// left it: they are applied first (which cannot fail), then the write rolls
// back.
TEST(AllocationFailure, AFailedAddAfterPendingDeletesKeepsTheDeletes) {
    for (long k = 0;; ++k) {
        CPUComputationLayer layer, expected;
        for (BodyId id = 0; id < 16; ++id) {
            layer.WriteBodyDataToArrays(MakeBody(id, flag::Attractor | flag::Collidable, id), field::All);
            expected.WriteBodyDataToArrays(MakeBody(id, flag::Attractor | flag::Collidable, id), field::All);
        }
        for (const BodyId id : {3, 15, 99, 3}) {
            layer.DeleteBodyFromArrays(id);
            expected.DeleteBodyFromArrays(id);
        }
        const Snapshot afterDeletes(expected);
        ASSERT_EQ(layer.state.pendingDeletes.size(), 4u);
        allocationsBeforeFailure = k;
        bool failed = false;
        try {
            // The lists are full (16 entries, 2 holes): the add must grow them.
            layer.WriteBodyDataToArrays(MakeBody(40, flag::Attractor | flag::Collidable, 40.0), field::All);
        } catch (const std::bad_alloc&) {
            failed = true;
        }
        allocationsBeforeFailure = -1;
        ASSERT_TRUE(HoldsInvariants(layer)) << "after failing allocation " << k;
        if (!failed) break;
        EXPECT_TRUE(layer.state.pendingDeletes.empty());
        ASSERT_TRUE(Snapshot(layer) == afterDeletes) << "failing allocation " << k << " lost the deletes";
        ASSERT_LT(k, 1000) << "the write never succeeded";
    }
}

// Deleting bodies (queued, and applied in batches, one of them a full
// queue), clearing flags and squeezing the holes out of the lists never
// allocate, so they cannot fail: with every allocation failing, a run of
// them (attractors, collidables, both, neither; the last body and others)
// completes and leaves the lists in order.
TEST(AllocationFailure, DeletesFlagClearsAndListReadsAllocateNothing) {
    CPUComputationLayer layer;
    const std::uint32_t kinds[] = {0, flag::Attractor, flag::Collidable, flag::Attractor | flag::Collidable};
    constexpr BodyId kBodies = 3 * PendingDeletes::kCapacity;
    for (BodyId id = 0; id < kBodies; ++id) layer.WriteBodyDataToArrays(MakeBody(id, kinds[id % 4]), field::All);
    allocationsBeforeFailure = 0;
    try {
        for (BodyId id = 0; id < kBodies; id += 2) layer.DeleteBodyFromArrays(id);  // more than the queue holds
        layer.WriteBodyDataToArrays(MakeBody(kBodies - 1, 0), field::Flags);       // clears both flags
        layer.DeleteBodyFromArrays(layer.Settled().bodyIds.back());
        static_cast<void>(layer.Settled().Attractors());
        static_cast<void>(layer.state.Collidables());
        layer.DeleteBodyFromArrays(1);
        layer.Clear();  // drops the pending delete
    } catch (const std::bad_alloc&) {
        allocationsBeforeFailure = -1;
        FAIL() << "a delete, a flag clear or a list read allocated";
    }
    allocationsBeforeFailure = -1;
    EXPECT_TRUE(HoldsInvariants(layer));
    EXPECT_EQ(layer.BodyCount(), 0u);
}

// Runs step until the layer's storage has grown for the scene and the
// parallel runtime has its workers: a worker thread that joins the loops for
// the first time allocates once, inside the runtime, and on a loaded machine
// that can be a few calls late. Two clean steps in a row (or fifty steps)
// end the warm-up; what is measured after it is the steady state.
template <typename Step>
void WarmUp(Step& step) {
    int clean = 0;
    for (int k = 0; k < 50 && clean < 2; ++k) {
        const long before = allocationCount.load();
        step();
        clean = allocationCount.load() == before ? clean + 1 : 0;
    }
}

// Once the layer's working storage has grown for a scene, a host's step
// allocates nothing, on any thread: each integrator, collision detection,
// tides and the error estimate. Six bodies take the small-system path; 300
// put gravity and tides into parallel loops.
TEST(AllocationFailure, SteadyStateStepsAllocateNothing) {
    ObserveWorkers();
    for (const int bodies : {6, 300}) {
        for (const IntegratorType type : {1, 2, 3, 4, 6, 7, 8, 9}) {
            SCOPED_TRACE(std::to_string(bodies) + " bodies, integrator " + std::to_string(type));
            CPUComputationLayer layer;
            for (BodyId id = 0; id < bodies; ++id) {
                BodyData body = MakeBody(id, flag::Attractor | flag::ChecksCollisions | flag::Collidable, 0.37 * id);
                body.Position = {std::cos(0.5 * id) * (1.0 + id), std::sin(0.5 * id) * (1.0 + id), 0.01 * id};
                body.Orientation = {0.0, 0.0, 0.0, 1.0};
                body.Radius = 0.05;
                body.Group = id % 4 == 0 ? 1u : kNone;
                layer.WriteBodyDataToArrays(body, field::All);
            }
            SimulationParameters parameters{};
            parameters.GravitationalConstant = 1.0;
            parameters.SofteningMode = 2;
            parameters.Softening = 1e-4;
            parameters.TidalRateScale = 1.0;
            CollisionRecord records[64];
            BodyId worst = kNone;
            auto step = [&] {
                layer.CalculateAcceleration(0, parameters);
                layer.Integrate(type, 1e-3, 0, 1, parameters);
                layer.SwapIntegrationBuffers(0, 1);
                layer.SwapIntegrationBuffers(1, 3);
                layer.DetectCollisions(1e-3, records, 64);
                layer.ResolveTidalEffects(1e-3, parameters);
                layer.EstimateError(0, 3, &worst);
            };
            WarmUp(step);
            const long before = allocationCount.load();
            for (int k = 0; k < 3; ++k) step();
            EXPECT_EQ(allocationCount.load() - before, 0);
        }
    }
}

// Deleting bodies between steps and adding them back (the queue, its batch,
// the lists' holes and their squeezing) allocates nothing once the layer
// has grown for the scene.
TEST(AllocationFailure, ChurnBetweenStepsAllocatesNothing) {
    ObserveWorkers();
    CPUComputationLayer layer;
    std::vector<BodyData> bodies;
    for (BodyId id = 0; id < 300; ++id) {
        BodyData body = MakeBody(id, id % 3 == 0 ? flag::Attractor | flag::Collidable : flag::Collidable, 0.37 * id);
        body.Position = {std::cos(0.5 * id) * (1.0 + id), std::sin(0.5 * id) * (1.0 + id), 0.01 * id};
        body.Orientation = {0.0, 0.0, 0.0, 1.0};
        bodies.push_back(body);
        layer.WriteBodyDataToArrays(body, field::All);
    }
    SimulationParameters parameters{};
    parameters.GravitationalConstant = 1.0;
    parameters.SofteningMode = 2;
    parameters.Softening = 1e-4;
    Random random(3);
    std::vector<BodyId> gone;
    gone.reserve(64);
    auto step = [&] {
        gone.clear();
        for (int k = 0; k < 40; ++k) {
            const auto id = static_cast<BodyId>(random.Below(300));
            layer.DeleteBodyFromArrays(id);  // some of them twice, so already gone
            gone.push_back(id);
        }
        layer.CalculateAcceleration(0, parameters);
        for (const BodyId id : gone) layer.WriteBodyDataToArrays(bodies[static_cast<std::size_t>(id)], field::All);
        layer.CalculateAcceleration(0, parameters);
    };
    // The number of attractors (and so the gravity's working storage) varies
    // from step to step: the warm-up runs until the storage has seen about
    // the largest, well past the two clean steps that end WarmUp.
    for (int k = 0; k < 30; ++k) step();
    const long before = allocationCount.load();
    for (int k = 0; k < 5; ++k) step();
    EXPECT_EQ(allocationCount.load() - before, 0);
    EXPECT_EQ(layer.BodyCount(), 300u);
}

// Collision detection keeps all its storage in the layer: once a scene has
// been seen, a call allocates nothing, on any thread. Scenes for both
// broad phases (a few bodies, and many bodies over a wide box), with
// candidates that pass and contacts that are written.
TEST(SteadyState, DetectCollisionsAllocatesNothing) {
    ObserveWorkers();
    for (const int bodies : {40, 6000}) {
        SCOPED_TRACE(std::to_string(bodies) + " bodies");
        CPUComputationLayer layer;
        Random random(5);
        const double side = std::cbrt(bodies / 1000.0);
        const auto place = [&] { return random.Between(0.0, side); };
        const auto step = [&] { return random.Between(-0.01, 0.01); };
        for (BodyId id = 0; id < bodies; ++id) {
            BodyData body = MakeBody(id, flag::ChecksCollisions | flag::Collidable);
            body.Position = {place(), place(), place()};
            body.Radius = 0.03;
            layer.WriteBodyDataToArrays(body, field::All);
            layer.state.buffers[kIntervalStartBuffer].position[static_cast<std::size_t>(id)] = {
                body.Position.x + step(), body.Position.y + step(), body.Position.z + step()};
        }
        std::vector<CollisionRecord> records(100000);
        const auto capacity = static_cast<std::uint32_t>(records.size());
        auto detect = [&] { layer.DetectCollisions(1.0, records.data(), capacity); };
        WarmUp(detect);
        const long before = allocationCount.load();
        const std::int32_t count = layer.DetectCollisions(1.0, records.data(), capacity);
        EXPECT_EQ(allocationCount.load() - before, 0);
        EXPECT_GT(count, 0) << "the scene should produce contacts";
    }
}

}  // namespace
}  // namespace orrery::test
