// Deletes wait in the layer's queue until the next operation, and every
// operation applies them first: the layer it then works on, and what it
// returns, must be exactly what applying each delete at once gives. Each case
// runs one operation after a batch of deletes (inside the layer, the last,
// an unknown BodyId, one BodyId twice) on one layer, and the same deletes
// applied one by one and then the operation on a twin, and compares
// everything bit for bit.
#include "support/Bits.h"
#include "support/LayerInvariants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace orrery::test {
namespace {

constexpr BodyId kBodies = 24;

SimulationParameters StepParameters() {
    SimulationParameters p;
    std::memset(&p, 0, sizeof p);
    p.GravitationalConstant = 1.0;
    p.SofteningMode = 2;
    p.Softening = 1e-3;
    p.TidalRateScale = 1.0;
    return p;
}

// Bodies on a spiral, every third an attractor, every second collidable and
// checking collisions, so that gravity, tides and collisions all see them.
void Fill(CPUComputationLayer& layer) {
    for (BodyId id = 0; id < kBodies; ++id) {
        std::uint32_t flags = id % 3 == 0 ? flag::Attractor : 0u;
        if (id % 2 == 0) flags |= flag::Collidable | flag::ChecksCollisions;
        BodyData body = MakeBody(id, flags, 0.25 * id);
        body.Position = {std::cos(0.7 * id) * (1.0 + 0.2 * id), std::sin(0.7 * id) * (1.0 + 0.2 * id), 0.01 * id};
        body.Orientation = {0.0, 0.0, 0.0, 1.0};
        body.Radius = 0.3;
        body.Group = kNone;
        layer.WriteBodyDataToArrays(body, field::All);
    }
    // The other buffers hold values of their own, so that a swap or a step
    // that reads them is seen.
    for (int b = 1; b < kBufferCount; ++b) {
        for (std::size_t i = 0; i < layer.state.BodyCount(); ++i) {
            layer.state.buffers[b].position[i] = {0.1 * b + 0.01 * double(i), 0.5, -0.5};
        }
    }
}

const BodyId kDeletes[] = {5, kBodies - 1, 999, 5, 0, 12, 13};

// What an operation returns, as bits, so that both layers' can be compared.
using Outcome = std::vector<std::uint64_t>;

struct Operation {
    const char* name;
    std::function<Outcome(CPUComputationLayer&)> run;
};

std::uint64_t Bits(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

Outcome Step(CPUComputationLayer& l, IntegratorType type) {
    l.Integrate(type, 1e-3, 0, 1, StepParameters());
    return {};
}

const Operation kOperations[] = {
    {"WriteOfANewBody",
     [](CPUComputationLayer& l) {
         l.WriteBodyDataToArrays(MakeBody(50, flag::Attractor), field::All);
         return Outcome{};
     }},
    {"WriteOfAPositionOnly",
     [](CPUComputationLayer& l) {
         l.WriteBodyDataToArrays(MakeBody(7, 0, 9.0), field::Position);
         return Outcome{};
     }},
    {"WriteReAddsADeletedBodyId",
     [](CPUComputationLayer& l) {
         l.WriteBodyDataToArrays(MakeBody(5, flag::Attractor | flag::Collidable, 3.0), 0);
         return Outcome{};
     }},
    {"ReadOfTheMovedBody",
     [](CPUComputationLayer& l) {
         BodyData body = MakeBody(kBodies - 2, 0, 77.0);
         l.ReadBodyDataFromArrays(body, field::All);
         return Outcome{Bits(body.Position.x), Bits(body.Mass), body.Flags};
     }},
    {"ReadOfADeletedBody",
     [](CPUComputationLayer& l) {
         BodyData body = MakeBody(12, 0, 77.0);
         l.ReadBodyDataFromArrays(body, field::All);
         return Outcome{Bits(body.Position.x), Bits(body.Mass)};
     }},
    {"Clear",
     [](CPUComputationLayer& l) {
         l.Clear();
         return Outcome{};
     }},
    {"DetectCollisions",
     [](CPUComputationLayer& l) {
         CollisionRecord records[256];
         const std::int32_t count = l.DetectCollisions(1e-3, records, 256);
         Outcome out{static_cast<std::uint64_t>(count)};
         for (std::int32_t k = 0; k < count; ++k) {
             out.push_back(static_cast<std::uint64_t>(records[k].BodyA));
             out.push_back(static_cast<std::uint64_t>(records[k].BodyB));
         }
         return out;
     }},
    {"IntegrateExplicitEuler", [](CPUComputationLayer& l) { return Step(l, ORRERY_INTEGRATOR_EXPLICIT_EULER); }},
    {"IntegrateVelocityVerlet", [](CPUComputationLayer& l) { return Step(l, ORRERY_INTEGRATOR_VELOCITY_VERLET); }},
    {"IntegrateMidpoint", [](CPUComputationLayer& l) { return Step(l, ORRERY_INTEGRATOR_MIDPOINT); }},
    {"IntegrateForestRuth", [](CPUComputationLayer& l) { return Step(l, ORRERY_INTEGRATOR_FOREST_RUTH); }},
    {"IntegrateGaussRadau", [](CPUComputationLayer& l) { return Step(l, ORRERY_INTEGRATOR_GAUSS_RADAU); }},
    {"IntegrateWisdomHolman", [](CPUComputationLayer& l) { return Step(l, ORRERY_INTEGRATOR_WISDOM_HOLMAN); }},
    {"CalculateAcceleration",
     [](CPUComputationLayer& l) {
         l.CalculateAcceleration(0, StepParameters());
         return Outcome{};
     }},
    {"ResolveTidalEffects",
     [](CPUComputationLayer& l) {
         l.ResolveTidalEffects(1e-3, StepParameters());
         return Outcome{};
     }},
    {"EstimateError",
     [](CPUComputationLayer& l) {
         BodyId worst = kNone;
         const double error = l.EstimateError(0, 1, &worst);
         return Outcome{Bits(error), static_cast<std::uint64_t>(worst)};
     }},
    {"SwapBuffers",
     [](CPUComputationLayer& l) {
         l.SwapIntegrationBuffers(0, 1);
         return Outcome{};
     }},
    // A refused call still sees (and leaves) the deletes applied.
    {"RefusedSwap",
     [](CPUComputationLayer& l) {
         try {
             l.SwapIntegrationBuffers(0, 9);
         } catch (const std::exception&) {
             return Outcome{1};
         }
         return Outcome{0};
     }},
};

// The stored form of a list, holes and slots included.
std::vector<std::int64_t> Stored(const FlagList& list) {
    std::vector<std::int64_t> out;
    for (std::size_t k = 0; k < list.StoredCount(); ++k) {
        out.push_back(list.StoredId(k));
        out.push_back(list.StoredOwner(k));
    }
    for (std::size_t i = 0; i < list.SlotsSize(); ++i) out.push_back(list.SlotOf(i));
    return out;
}

// The same bodies, by BodyId, in both layers: every fourth an attractor,
// every fourth after it an attractor and collidable.
void FillBoth(CPUComputationLayer& a, CPUComputationLayer& b, BodyId count) {
    for (BodyId id = 0; id < count; ++id) {
        const std::uint32_t flags =
            id % 4 == 0 ? flag::Attractor : (id % 4 == 1 ? flag::Attractor | flag::Collidable : 0u);
        a.WriteBodyDataToArrays(MakeBody(id, flags, id), field::All);
        b.WriteBodyDataToArrays(MakeBody(id, flags, id), field::All);
    }
}

// The batched layer holds what the layer with each delete applied at once
// holds: the BodyIds, both lists' stored form and every per-body array.
void ExpectSameStore(CPUComputationLayer& batched, CPUComputationLayer& atOnce) {
    EXPECT_EQ(batched.state.bodyIds, atOnce.state.bodyIds);
    EXPECT_EQ(Stored(batched.state.attractorList), Stored(atOnce.state.attractorList));
    EXPECT_EQ(Stored(batched.state.collidableList), Stored(atOnce.state.collidableList));
    EXPECT_TRUE(LayerBytes(batched) == LayerBytes(atOnce)) << "a per-body array differs";
}

class DeferredDeletes : public ::testing::TestWithParam<Operation> {};

TEST_P(DeferredDeletes, TheOperationSeesEachDeleteAppliedAsIfAtOnce) {
    CPUComputationLayer batched, atOnce;
    Fill(batched);
    Fill(atOnce);
    for (const BodyId id : kDeletes) {
        batched.DeleteBodyFromArrays(id);
        atOnce.DeleteBodyFromArrays(id);
        atOnce.Settled();
    }
    ASSERT_EQ(batched.state.pendingDeletes.size(), std::size(kDeletes)) << "the deletes should wait";
    ASSERT_EQ(batched.state.bodyIds.size(), std::size_t{kBodies}) << "nothing should move before the operation";

    const Outcome outcome = GetParam().run(batched);
    EXPECT_TRUE(batched.state.pendingDeletes.empty());
    EXPECT_EQ(outcome, GetParam().run(atOnce));
    ASSERT_TRUE(HoldsInvariants(batched));
    ExpectSameStore(batched, atOnce);
    EXPECT_EQ(batched.state.revision, atOnce.state.revision);
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, DeferredDeletes, ::testing::ValuesIn(kOperations),
                         [](const auto& info) { return std::string(info.param.name); });

// More deletes than the queue holds: a full queue is applied before it takes
// the next, and the layer ends as the same deletes applied at once leave it.
TEST(DeferredDeleteQueue, AFullQueueIsAppliedFirst) {
    constexpr std::size_t kCapacity = orrery::PendingDeletes::kCapacity;
    CPUComputationLayer batched, atOnce;
    FillBoth(batched, atOnce, static_cast<BodyId>(3 * kCapacity));
    // Every third BodyId, then every fifth (some of them a second time).
    std::vector<BodyId> deletes;
    for (BodyId id = 0; id < static_cast<BodyId>(3 * kCapacity); id += 3) deletes.push_back(id);
    for (BodyId id = 1; id < static_cast<BodyId>(3 * kCapacity); id += 5) deletes.push_back(id);
    ASSERT_GT(deletes.size(), kCapacity + 1);
    for (std::size_t k = 0; k < deletes.size(); ++k) {
        batched.DeleteBodyFromArrays(deletes[k]);
        atOnce.DeleteBodyFromArrays(deletes[k]);
        atOnce.Settled();
        ASSERT_EQ(batched.state.pendingDeletes.size(), k % kCapacity + 1);
        ASSERT_TRUE(HoldsInvariants(batched)) << "after delete " << k;
    }
    batched.Settled();
    ASSERT_TRUE(HoldsInvariants(batched));
    ExpectSameStore(batched, atOnce);
    EXPECT_EQ(batched.state.Attractors(), atOnce.state.Attractors());
    EXPECT_EQ(batched.state.Collidables(), atOnce.state.Collidables());
}

// The batch's passes over the map, the arrays and the lists as parallel
// tasks (which only layers of half a million bodies are given unasked):
// batches of a full queue, with BodyIds spread over the layer, some from its
// tail, some twice, end as the same deletes applied at once leave them.
TEST(DeferredDeleteQueue, ParallelTasksEndAsTheDeletesAtOnceLeaveIt) {
    constexpr std::size_t kCapacity = orrery::PendingDeletes::kCapacity;
    constexpr auto kLayer = static_cast<BodyId>(8 * kCapacity);
    CPUComputationLayer batched, atOnce;
    FillBoth(batched, atOnce, kLayer);
    std::vector<BodyId> deletes;
    for (std::size_t k = 0; k < 2 * kCapacity; ++k) {
        if (k % 5 == 0) {
            deletes.push_back(kLayer - 1 - static_cast<BodyId>(k / 5));  // from the tail
        } else if (k % 17 == 0) {
            deletes.push_back(deletes[k / 2]);  // a second time
        } else {
            deletes.push_back(static_cast<BodyId>((k * 7919) % static_cast<std::size_t>(kLayer)));
        }
    }
    for (std::size_t k = 0; k < deletes.size(); ++k) {
        batched.state.DeleteBodyFromArrays(deletes[k]);
        if (batched.state.pendingDeletes.full()) batched.state.ApplyPendingDeletes(LayerState::BatchTasks::InParallel);
        atOnce.DeleteBodyFromArrays(deletes[k]);
        atOnce.Settled();
    }
    ASSERT_TRUE(batched.state.pendingDeletes.empty());
    ASSERT_TRUE(HoldsInvariants(batched));
    ExpectSameStore(batched, atOnce);
    EXPECT_EQ(batched.state.revision, atOnce.state.revision);
}

}  // namespace
}  // namespace orrery::test
