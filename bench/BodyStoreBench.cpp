// Body churn through the exports: adding bodies to an empty layer, deleting
// them in batches, and the first force evaluation after a batch.
//
//   orrery_bench --benchmark_filter=BodyStore
//
// A batch is 1,000 deletes between two force evaluations, as a game that
// destroys debris each frame makes them. The deletes wait in the layer's
// queue until the next operation applies them in one batch; that operation
// then packs each list's dense indices in order, passing over the holes the
// deletes left (the lists squeeze those out by themselves, during the
// deletes, once they outnumber the entries). The figure is the deletes and
// their batch, amortized per delete. The packing pass is not a delete's
// cost: every first operation after any change (an add, a flag) makes it,
// once, whatever the number of changes, in O(list), far below the cost of
// the operation that reads the list; the counter pass_ns_per_delete gives
// it, divided by the batch, beside the figure. The bodies deleted are drawn
// at random from the layer.
#include "cpu/CPUComputationLayer.h"
#include "support/Random.h"

#include <benchmark/benchmark.h>
#if defined(__linux__)
#include <sys/resource.h>
#endif
#include <orrery/orrery.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using orrery::CPUComputationLayer;

// The page faults this process has taken so far (0 where unknown): fresh
// pages are most of what adding bodies to a new layer costs, and their count
// does not move with the machine's load as the time does.
double PageFaults() {
#if defined(__linux__)
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_minflt + usage.ru_majflt);
#else
    return 0.0;
#endif
}

void Check(std::int32_t result) {
    if (result != 1) throw std::runtime_error(std::string("export failed: ") + extern_GetLastError());
}

// A layer made through the exports, deleted with the benchmark.
class Layer {
public:
    Layer() : handle_(extern_CreateComputationLayer(0)) {
        if (handle_ == nullptr) throw std::runtime_error("no layer");
    }
    ~Layer() { extern_DeleteComputationLayer(handle_); }
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    OrreryLayer get() const { return handle_; }
    CPUComputationLayer& cpu() const {
        return *static_cast<CPUComputationLayer*>(static_cast<orrery::ComputationLayer*>(handle_));
    }

private:
    OrreryLayer handle_;
};

// Room for the packed lists of a layer of up to bodies bodies.
struct PackedLists {
    explicit PackedLists(std::size_t bodies) {
        attractors.reserve(bodies);
        collidables.reserve(bodies);
    }
    std::vector<std::int32_t> attractors;
    std::vector<std::int32_t> collidables;
};

void Pack(const orrery::FlagList& list, std::vector<std::int32_t>& packed) {
    packed.resize(list.Count());
    list.PackIndices(packed.data());
    benchmark::DoNotOptimize(packed.data());
    benchmark::ClobberMemory();
}

// What the next operation that reads the lists does with them first (after
// applying the pending deletes): both lists' dense indices packed in list
// order, as the operations' readers pack them.
void ReadLists(const Layer& layer, PackedLists& packed) {
    Pack(layer.cpu().state.attractorList, packed.attractors);
    Pack(layer.cpu().state.collidableList, packed.collidables);
}

// Bodies 0 to n - 1 in a cube, each with the given flags, or with Attractor
// for every hundredth of them when attractorEvery is 100.
std::vector<BodyData> Bodies(std::int64_t n, std::uint32_t flags, std::int64_t attractorEvery = 0, BodyId first = 0) {
    orrery::test::Random random(7);
    std::vector<BodyData> bodies(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) {
        BodyData& b = bodies[static_cast<std::size_t>(k)];
        std::memset(&b, 0, sizeof b);
        b.BodyId = first + static_cast<BodyId>(k);
        b.Position = {random.Between(-100, 100), random.Between(-100, 100), random.Between(-100, 100)};
        b.Velocity = {random.Between(-1, 1), random.Between(-1, 1), random.Between(-1, 1)};
        b.Orientation = {0.0, 0.0, 0.0, 1.0};
        b.Mass = random.Between(0.5, 1.5);
        b.Radius = 0.01;
        b.Group = ORRERY_NONE;
        b.GroupGravityScale = 1.0;
        b.Flags = attractorEvery != 0 ? (b.BodyId % attractorEvery == 0 ? std::uint32_t{BodyFlags_Attractor} : 0u)
                                      : flags;
    }
    return bodies;
}

// Args: bodies, refill. Adds them all to an empty layer: a new one (its
// storage grows as the bodies arrive, from memory the system has yet to
// supply), or with refill 1 one cleared after holding them (its storage
// kept, as for a host that clears and refills a scene). The time is per body.
void BM_BodyStoreAdd(benchmark::State& state) {
    const std::vector<BodyData> bodies = Bodies(state.range(0), BodyFlags_Collidable);
    const bool refill = state.range(1) != 0;
    auto layer = std::make_unique<Layer>();
    if (refill) {
        for (const BodyData& b : bodies) Check(extern_WriteBodyDataToArrays(layer->get(), &b, BodyDataFields_All));
    }
    double faults = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        if (refill) {
            Check(extern_Clear(layer->get()));
        } else {
            layer = std::make_unique<Layer>();
        }
        const double faultsBefore = PageFaults();
        state.ResumeTiming();
        for (const BodyData& b : bodies) Check(extern_WriteBodyDataToArrays(layer->get(), &b, BodyDataFields_All));
        state.PauseTiming();
        faults += PageFaults() - faultsBefore;
        state.ResumeTiming();
    }
    state.counters["faults_per_1k_bodies"] = benchmark::Counter(
        1000.0 * faults / static_cast<double>(state.range(0)), benchmark::Counter::kAvgIterations);
    state.counters["per_body"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

constexpr std::int64_t kBatch = 1000;

const std::uint32_t kDeleteFlags[] = {0, BodyFlags_Attractor, BodyFlags_Attractor | BodyFlags_Collidable};

// Args: bodies, flags (0 none, 1 attractor, 2 attractor and collidable).
// Every body has the flags; each iteration deletes 1,000 of them at random
// and applies the batch (timed), packs the lists as the next operation would
// (timed on its own: the counter pass_ns_per_delete), then adds the bodies
// back at the end (untimed).
void BM_BodyStoreDelete(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    std::vector<BodyData> bodies = Bodies(n, kDeleteFlags[state.range(1)]);
    const Layer layer;
    for (const BodyData& b : bodies) Check(extern_WriteBodyDataToArrays(layer.get(), &b, BodyDataFields_All));
    PackedLists packed(static_cast<std::size_t>(n));
    ReadLists(layer, packed);
    orrery::test::Random random(11);
    std::vector<BodyId> present(static_cast<std::size_t>(n));
    for (std::int64_t k = 0; k < n; ++k) present[static_cast<std::size_t>(k)] = static_cast<BodyId>(k);
    std::vector<BodyId> batch(kBatch);
    std::chrono::steady_clock::duration passTime{};
    for (auto _ : state) {
        state.PauseTiming();
        // A random batch: a partial shuffle of the present ids.
        for (std::int64_t k = 0; k < kBatch; ++k) {
            const auto j = static_cast<std::size_t>(k) + random.Below(static_cast<std::uint32_t>(n - k));
            std::swap(present[static_cast<std::size_t>(k)], present[j]);
            batch[static_cast<std::size_t>(k)] = present[static_cast<std::size_t>(k)];
        }
        state.ResumeTiming();
        for (const BodyId id : batch) Check(extern_DeleteBodyFromArrays(layer.get(), id));
        layer.cpu().Settled();  // the batch, applied before the next operation
        state.PauseTiming();
        const auto passStart = std::chrono::steady_clock::now();
        ReadLists(layer, packed);
        passTime += std::chrono::steady_clock::now() - passStart;
        for (const BodyId id : batch) {
            Check(extern_WriteBodyDataToArrays(layer.get(), &bodies[static_cast<std::size_t>(id)], BodyDataFields_All));
        }
        ReadLists(layer, packed);
        state.ResumeTiming();
    }
    state.counters["per_delete"] = benchmark::Counter(static_cast<double>(kBatch),
                                                      benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
    const double passNanoseconds = std::chrono::duration<double, std::nano>(passTime).count();
    state.counters["pass_ns_per_delete"] =
        benchmark::Counter(passNanoseconds / static_cast<double>(kBatch), benchmark::Counter::kAvgIterations);
}

// Args: changed (0 or 1). 100,000 bodies, every hundredth an attractor: one
// force evaluation, after a batch of 1,000 deletes and 1,000 adds (untimed)
// when changed is 1, else of the unchanged layer.
void BM_BodyStoreFirstEvaluation(benchmark::State& state) {
    constexpr std::int64_t n = 100000;
    const bool changed = state.range(0) != 0;
    const Layer layer;
    for (const BodyData& b : Bodies(n, 0, 100)) {
        Check(extern_WriteBodyDataToArrays(layer.get(), &b, BodyDataFields_All));
    }
    SimulationParameters parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.GravitationalConstant = 1.0;
    parameters.SofteningMode = 2;
    parameters.Softening = 1e-3;
    Check(extern_CalculateAcceleration(layer.get(), 0, &parameters));
    orrery::test::Random random(13);
    BodyId next = static_cast<BodyId>(n);
    for (auto _ : state) {
        if (changed) {
            state.PauseTiming();
            CPUComputationLayer& cpu = layer.cpu();
            for (std::int64_t k = 0; k < kBatch; ++k) {
                // Drawn from the layer as the deletes so far leave it.
                const auto i = random.Below(static_cast<std::uint32_t>(cpu.BodyCount()));
                Check(extern_DeleteBodyFromArrays(layer.get(), cpu.Settled().bodyIds[i]));
            }
            for (const BodyData& b : Bodies(kBatch, 0, 100, next)) {
                Check(extern_WriteBodyDataToArrays(layer.get(), &b, BodyDataFields_All));
            }
            next += static_cast<BodyId>(kBatch);
            state.ResumeTiming();
        }
        Check(extern_CalculateAcceleration(layer.get(), 0, &parameters));
    }
}

BENCHMARK(BM_BodyStoreAdd)
    ->ArgNames({"bodies", "refill"})
    ->ArgsProduct({{100000, 1000000}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BodyStoreDelete)
    ->ArgNames({"bodies", "flags"})
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1, 2}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BodyStoreFirstEvaluation)->ArgName("changed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
