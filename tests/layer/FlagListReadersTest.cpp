// The operations that read the attractor and collidable lists (the force
// evaluation, the collision search, the tidal pass) walk the stored entries
// and pass over the holes that removals leave. On a layer whose lists hold
// many holes they must give exactly the bits of a freshly built layer with
// the same dense order and the same list orders, which has none.
#include "support/LayerInvariants.h"
#include "support/Random.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orrery::test {
namespace {

constexpr std::uint32_t kListed = flag::Attractor | flag::Collidable | flag::ChecksCollisions;

BodyData SceneBody(BodyId id, Random& random) {
    BodyData body;
    std::memset(&body, 0, sizeof body);
    body.BodyId = id;
    body.Position = {random.Between(-6, 6), random.Between(-6, 6), random.Between(-6, 6)};
    body.Velocity = {random.Between(-1, 1), random.Between(-1, 1), random.Between(-1, 1)};
    body.Orientation = {0.0, 0.6, 0.0, 0.8};
    body.Mass = random.Between(0.5, 2.0);
    body.Radius = random.Between(0.2, 0.8);
    body.Group = id % 7 == 0 ? 3u : ORRERY_NONE;
    body.GroupGravityScale = 1.0;
    body.Flags = kListed | (id % 5 == 0 ? flag::Repulsive : 0u) | (id % 3 == 0 ? flag::OrbitDiagnostics : 0u);
    return body;
}

void SetFlags(CPUComputationLayer& layer, BodyId id, std::uint32_t flags) {
    BodyData body = ReadBody(layer, id);
    body.Flags = flags;
    layer.WriteBodyDataToArrays(body, field::Flags);
}

// A layer of 56 bodies (the lists with room for 64 entries) after deletes and flag changes that leave holes in
// both lists (fewer than the entries, so that neither list squeezes).
void BuildChurned(CPUComputationLayer& layer) {
    Random random(20261225);
    for (BodyId id = 0; id < 56; ++id) layer.WriteBodyDataToArrays(SceneBody(id, random), BodyDataFields_All);
    for (BodyId id = 1; id < 56; id += 5) layer.DeleteBodyFromArrays(id);
    for (BodyId id : {2, 8, 14, 20, 27}) SetFlags(layer, id, flag::Collidable | flag::ChecksCollisions);
    for (BodyId id : {3, 9, 15, 33}) SetFlags(layer, id, flag::Attractor | flag::ChecksCollisions);
    // Back on the lists, at their ends.
    for (BodyId id : {8, 3, 20}) SetFlags(layer, id, kListed);
}

// The same bodies, written in the churned layer's dense order, the lists
// then built up in its list orders: a layer without holes.
void BuildFresh(CPUComputationLayer& fresh, CPUComputationLayer& churned) {
    const LayerState& s = churned.state;
    for (const BodyId id : s.bodyIds) {
        BodyData body = ReadBody(churned, id);
        body.Flags = 0;
        fresh.WriteBodyDataToArrays(body, BodyDataFields_All);
    }
    for (const BodyId id : s.Attractors()) SetFlags(fresh, id, flag::Attractor);
    for (const BodyId id : s.Collidables()) SetFlags(fresh, id, ReadBody(fresh, id).Flags | flag::Collidable);
    for (const BodyId id : s.bodyIds) SetFlags(fresh, id, ReadBody(churned, id).Flags);
}

std::size_t Holes(const FlagList& list) {
    std::size_t holes = 0;
    for (std::size_t k = 0; k < list.StoredCount(); ++k) holes += list.StoredOwner(k) == FlagList::kHole ? 1 : 0;
    return holes;
}

// The interval's start (buffer 3) a little behind the current positions,
// the same in both layers.
void SetIntervalStart(CPUComputationLayer& layer) {
    LayerState& s = layer.state;
    for (std::size_t i = 0; i < s.BodyCount(); ++i) {
        const Vector3d p = s.buffers[0].position[i];
        const Vector3d v = s.buffers[0].velocity[i];
        s.buffers[3].position[i] = {p.x - v.x, p.y - v.y, p.z - v.z};
    }
}

TEST(FlagListReaders, ListsWithHolesGiveTheBitsOfAFreshLayer) {
    CPUComputationLayer churned;
    BuildChurned(churned);
    // Checked on the stored form, before anything squeezes it.
    ASSERT_GE(Holes(churned.state.attractorList), 10u);
    ASSERT_GE(Holes(churned.state.collidableList), 10u);

    CPUComputationLayer fresh;
    SimulationParameters parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.GravitationalConstant = 1.5;
    parameters.SofteningMode = 2;
    parameters.Softening = 1e-3;
    parameters.TidalRateScale = 0.5;
    CPUComputationLayer* const layers[] = {&churned, &fresh};
    std::vector<CollisionRecord> records[2];
    std::int32_t found[2];
    // The churned layer's lists keep their holes until BuildFresh reads them
    // through Attractors() and Collidables(): run its operations first.
    for (int k = 0; k < 2; ++k) {
        CPUComputationLayer& layer = *layers[k];
        if (k == 1) {
            BuildFresh(fresh, churned);
            ASSERT_EQ(Holes(fresh.state.attractorList), 0u);
            ASSERT_EQ(Holes(fresh.state.collidableList), 0u);
        } else {
            ASSERT_TRUE(HoldsInvariants(layer));
        }
        SetIntervalStart(layer);
        layer.CalculateAcceleration(0, parameters);
        layer.ResolveTidalEffects(0.25, parameters);
        records[k].assign(256, CollisionRecord{});
        found[k] = layer.DetectCollisions(1.0, records[k].data(), static_cast<std::uint32_t>(records[k].size()));
    }
    EXPECT_EQ(fresh.state.bodyIds, churned.state.bodyIds);
    EXPECT_EQ(fresh.state.Attractors(), churned.state.Attractors());
    EXPECT_EQ(fresh.state.Collidables(), churned.state.Collidables());
    EXPECT_TRUE(LayerBytes(churned) == LayerBytes(fresh)) << "a per-body array differs";
    ASSERT_EQ(found[0], found[1]);
    ASSERT_GT(found[0], 0) << "the scene should have contacts";
    records[0].resize(static_cast<std::size_t>(found[0]));
    records[1].resize(static_cast<std::size_t>(found[1]));
    EXPECT_EQ(0, std::memcmp(records[0].data(), records[1].data(), records[0].size() * sizeof(CollisionRecord)));
}

}  // namespace
}  // namespace orrery::test
