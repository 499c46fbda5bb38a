// The attractor gather keeps what it resolved from the bodies (indices,
// masses, radii, groups, flags, G) between calls while the layer is
// unchanged. Every change a host can make between two calls must show in the
// next call exactly as if nothing had been kept: the results after each
// change are compared, bit for bit, with those of a second call made after
// the kept entries are discarded.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "gravity/Gravity.h"
#include "gravity/GravityScene.h"
#include "support/Bits.h"
#include "support/LayerInvariants.h"

namespace orrery {
namespace {

using test::AddBody;
using test::Parameters;

struct Change {
    const char* name;
    std::function<void(CPUComputationLayer&, SimulationParameters&)> apply;
    friend void PrintTo(const Change& c, std::ostream* out) { *out << c.name; }
};

void Rewrite(CPUComputationLayer& layer, BodyId id, const std::function<void(BodyData&)>& edit) {
    BodyData body = test::ReadBody(layer, id);
    edit(body);
    layer.WriteBodyDataToArrays(body, BodyDataFields_All);
    layer.state.SettleComputedArrays();
}

const Change kChanges[] = {
    {"Nothing", [](CPUComputationLayer&, SimulationParameters&) {}},
    {"AttractorMass",
     [](CPUComputationLayer& l, SimulationParameters&) { Rewrite(l, 3, [](BodyData& b) { b.Mass *= 3.0; }); }},
    {"AttractorRadius",
     [](CPUComputationLayer& l, SimulationParameters&) { Rewrite(l, 3, [](BodyData& b) { b.Radius = 2.5; }); }},
    {"AttractorLeavesList",
     [](CPUComputationLayer& l, SimulationParameters&) { Rewrite(l, 4, [](BodyData& b) { b.Flags = 0; }); }},
    {"BodyJoinsList",
     [](CPUComputationLayer& l, SimulationParameters&) {
         Rewrite(l, 40, [](BodyData& b) { b.Flags = BodyFlags_Attractor; });
     }},
    {"Repulsive",
     [](CPUComputationLayer& l, SimulationParameters&) {
         Rewrite(l, 5, [](BodyData& b) { b.Flags = BodyFlags_Attractor | BodyFlags_Repulsive; });
     }},
    {"Group",
     [](CPUComputationLayer& l, SimulationParameters&) {
         for (const BodyId id : {6, 7}) {
             Rewrite(l, id, [](BodyData& b) {
                 b.Group = 1;
                 b.GroupGravityScale = 0.25;
             });
         }
     }},
    {"DeleteMovesLastBody", [](CPUComputationLayer& l, SimulationParameters&) { l.DeleteBodyFromArrays(2); }},
    {"NewBody",
     [](CPUComputationLayer& l, SimulationParameters&) {
         AddBody(l, {.id = 99, .position = {0.5, -0.25, 0.125}, .mass = 4.0});
     }},
    {"ClearAndRefill",
     [](CPUComputationLayer& l, SimulationParameters&) {
         l.Clear();
         for (BodyId id = 0; id < 20; ++id) {
             AddBody(l, {.id = 100 + id, .position = {0.3 * id, 1.0 - 0.1 * id, 0.05 * id}, .mass = 1.0 + id});
         }
     }},
    {"G", [](CPUComputationLayer&, SimulationParameters& p) { p.GravitationalConstant = 2.5; }},
    {"NegativeZeroG", [](CPUComputationLayer&, SimulationParameters& p) { p.GravitationalConstant = -0.0; }},
    {"PositionsOnly", [](CPUComputationLayer& l,
                         SimulationParameters&) { l.state.buffers[0].position.swap(l.state.buffers[2].position); }},
};

class GatherReuse : public ::testing::TestWithParam<Change> {};

TEST_P(GatherReuse, ResultsAreThoseOfAFreshGather) {
    CPUComputationLayer layer;
    for (BodyId id = 0; id < 48; ++id) {
        AddBody(layer, {.id = id,
                        .position = {1.0 + 0.37 * id, 0.5 * (id % 7) - 1.0, 0.1 * (id % 5)},
                        .mass = 0.5 + 0.25 * (id % 4),
                        .radius = 0.01 * (id % 3),
                        .flags = id < 24 ? std::uint32_t{BodyFlags_Attractor} : 0u,
                        .velocity = {0.01 * id, 0.0, -0.02}});
    }
    layer.state.buffers[2].position = layer.state.buffers[0].position;
    for (Vector3d& p : layer.state.buffers[2].position) p.y += 0.5;

    SimulationParameters parameters = Parameters(1.0, 0);
    CalculateAcceleration(layer.Settled(), layer.attractorGather, 0, parameters);  // keeps the resolved entries
    GetParam().apply(layer, parameters);

    CalculateAcceleration(layer.Settled(), layer.attractorGather, 0, parameters);
    const auto kept = layer.state.buffers[0].acceleration;
    const auto keptRoche = layer.state.derived.rocheRadius;

    layer.attractorGather.resolved = false;
    layer.attractorGather.rocheFactors.clear();
    CalculateAcceleration(layer.Settled(), layer.attractorGather, 0, parameters);
    ASSERT_EQ(kept.size(), layer.BodyCount());
    EXPECT_EQ(std::memcmp(kept.data(), layer.state.buffers[0].acceleration.data(), kept.size() * sizeof(Vector3d)), 0);
    EXPECT_EQ(std::memcmp(keptRoche.data(), layer.state.derived.rocheRadius.data(), keptRoche.size() * sizeof(double)),
              0);
}

// The gather keeps the Roche radius's mass-ratio factors between calls: for
// every body of a small system, for the every-hundredth bodies of a larger
// one. Each change of a mass must give the radius of a layer that never kept
// any, on every path; with one partner a body's radius is that partner's
// alone, so a factor kept for the old ratio would show.
struct KeptFactorsCase {
    const char* name;
    int bodies;         // body 0 is the attractor
    BodyId watched;     // a body with diagnostics whose mass changes
    std::int64_t rows;  // the gather's row stride for this size
};

TEST(RocheFactorsKept, FollowEveryMassChange) {
    const KeptFactorsCase cases[] = {{"two bodies, a row each", 2, 1, 1},
                                     {"70,000 bodies, every hundredth a row", 70000, 300, 100}};
    for (const KeptFactorsCase& c : cases) {
        for (const GravityPath path : {GravityPath::Scalar, GravityPath::Vector}) {
            if (path == GravityPath::Vector && !VectorKernelSupported()) continue;
            SCOPED_TRACE(c.name);
            const auto scene = [&](CPUComputationLayer& layer, double mass) {
                AddBody(layer, {.id = 0, .position = {3.0, 0.5, 0.0}, .mass = 2.0, .flags = BodyFlags_Attractor});
                for (BodyId id = 1; id < c.bodies; ++id) {
                    AddBody(layer, {.id = id,
                                    .position = {1e-3 * id, 0.0, 0.0},
                                    .mass = id == c.watched ? mass : 1e-3,
                                    .flags = 0});
                }
            };
            const SimulationParameters parameters = Parameters(1.0, 0);
            CPUComputationLayer layer;
            scene(layer, 1e-3);
            for (const double mass : {1e-3, 1e-3, 7e-5, 7e-5, 1.0, std::nan(""), 0.0, 1e-3}) {
                Rewrite(layer, c.watched, [&](BodyData& b) { b.Mass = mass; });
                CalculateAccelerationOn(layer.state, layer.attractorGather, 0, parameters, path);
                CalculateAccelerationOn(layer.state, layer.attractorGather, 0, parameters, path);  // kept factors
                ASSERT_EQ(layer.attractorGather.rocheRowStride, c.rows);
                const double kept = layer.state.derived.rocheRadius[static_cast<std::size_t>(c.watched)];

                CPUComputationLayer fresh;
                scene(fresh, mass);
                CalculateAccelerationOn(fresh.state, fresh.attractorGather, 0, parameters, path);
                EXPECT_TRUE(test::SameBits(kept, fresh.state.derived.rocheRadius[static_cast<std::size_t>(c.watched)]))
                    << "mass " << mass;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryChange, GatherReuse, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<Change>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery
