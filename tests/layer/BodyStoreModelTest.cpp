// A seeded random sequence of writes, deletes, clears and swaps, checked
// after every step against a plain model: an array of per-body records in
// dense order, with the two lists beside it.
#include "support/Bits.h"
#include "support/Random.h"
#include "support/LayerInvariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace orrery::test {
namespace {

struct ModelBody {
    BodyId id = 0;
    Vector3d position[kBufferCount] = {};
    Vector3d velocity[kBufferCount] = {};
    Quaterniond orientation[kBufferCount] = {kIdentityRotation, kIdentityRotation, kIdentityRotation,
                                             kIdentityRotation, kIdentityRotation};
    Vector3d angularVelocity[kBufferCount] = {};
    double mass = 0, radius = 0, auxiliaryValue = 0, groupGravityScale = 0;
    std::uint32_t group = 0, flags = 0;
};

struct Model {
    std::vector<ModelBody> bodies;
    std::vector<BodyId> attractors, collidables;

    std::ptrdiff_t Find(BodyId id) const {
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            if (bodies[i].id == id) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    }

    static void SetListed(std::vector<BodyId>& list, BodyId id, bool listed) {
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
        if (listed) list.push_back(id);
    }

    void Write(const BodyData& record, std::uint32_t fields) {
        std::ptrdiff_t i = Find(record.BodyId);
        if (i < 0) {
            bodies.push_back(ModelBody{});
            bodies.back().id = record.BodyId;
            i = static_cast<std::ptrdiff_t>(bodies.size() - 1);
            fields = field::All;
        }
        ModelBody& b = bodies[static_cast<std::size_t>(i)];
        if (fields & field::Position) b.position[0] = record.Position;
        if (fields & field::Velocity) b.velocity[0] = record.Velocity;
        if (fields & field::Orientation) b.orientation[0] = record.Orientation;
        if (fields & field::AngularVelocity) b.angularVelocity[0] = record.AngularVelocity;
        if (fields & field::Mass) b.mass = record.Mass;
        if (fields & field::Radius) b.radius = record.Radius;
        if (fields & field::AuxiliaryValue) b.auxiliaryValue = record.AuxiliaryValue;
        if (fields & field::Group) {
            b.group = record.Group;
            b.groupGravityScale = record.GroupGravityScale;
        }
        if (fields & field::Flags) {
            const std::uint32_t changed = b.flags ^ record.Flags;
            if (changed & flag::Attractor) SetListed(attractors, b.id, record.Flags & flag::Attractor);
            if (changed & flag::Collidable) SetListed(collidables, b.id, record.Flags & flag::Collidable);
            b.flags = record.Flags;
        }
    }

    void Delete(BodyId id) {
        const std::ptrdiff_t found = Find(id);
        if (found < 0) return;
        const auto i = static_cast<std::size_t>(found);
        SetListed(attractors, id, false);
        SetListed(collidables, id, false);
        ModelBody& gap = bodies[i];
        const ModelBody& last = bodies.back();
        // The last body's host-written values move into the gap; its working
        // buffers 1 to 4 do not.
        gap.id = last.id;
        gap.position[0] = last.position[0];
        gap.velocity[0] = last.velocity[0];
        gap.orientation[0] = last.orientation[0];
        gap.angularVelocity[0] = last.angularVelocity[0];
        gap.mass = last.mass;
        gap.radius = last.radius;
        gap.auxiliaryValue = last.auxiliaryValue;
        gap.group = last.group;
        gap.groupGravityScale = last.groupGravityScale;
        gap.flags = last.flags;
        bodies.pop_back();
    }

    void Swap(int a, int b) {
        for (ModelBody& body : bodies) {
            std::swap(body.position[a], body.position[b]);
            std::swap(body.velocity[a], body.velocity[b]);
            std::swap(body.orientation[a], body.orientation[b]);
            std::swap(body.angularVelocity[a], body.angularVelocity[b]);
        }
    }
};

::testing::AssertionResult Agrees(CPUComputationLayer& layer, const Model& model) {
    if (auto r = HoldsInvariants(layer); !r) return r;
    if (layer.BodyCount() != model.bodies.size()) return ::testing::AssertionFailure() << "body count differs";
    if (layer.state.attractors != model.attractors) return ::testing::AssertionFailure() << "attractor list differs";
    if (layer.state.collidables != model.collidables) return ::testing::AssertionFailure() << "collidable list differs";
    for (std::size_t i = 0; i < model.bodies.size(); ++i) {
        const ModelBody& b = model.bodies[i];
        if (layer.state.indexToBodyId.at(static_cast<std::int32_t>(i)) != b.id) {
            return ::testing::AssertionFailure() << "index " << i << " holds the wrong body";
        }
        for (int k = 0; k < kBufferCount; ++k) {
            if (!SameBits(layer.state.buffers[k].position[i], b.position[k]) ||
                !SameBits(layer.state.buffers[k].velocity[i], b.velocity[k]) ||
                !SameBits(layer.state.buffers[k].orientation[i], b.orientation[k]) ||
                !SameBits(layer.state.buffers[k].angularVelocity[i], b.angularVelocity[k])) {
                return ::testing::AssertionFailure() << "buffer " << k << " of body " << b.id << " differs";
            }
        }
        if (!SameBits(layer.state.properties.mass[i], b.mass) ||
            !SameBits(layer.state.properties.radius[i], b.radius) ||
            !SameBits(layer.state.properties.auxiliaryValue[i], b.auxiliaryValue) ||
            !SameBits(layer.state.properties.groupGravityScale[i], b.groupGravityScale) ||
            layer.state.properties.group[i] != b.group || layer.state.properties.flags[i] != b.flags) {
            return ::testing::AssertionFailure() << "properties of body " << b.id << " differ";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(BodyStoreModel, RandomOperationsKeepTheLayerEqualToTheModel) {
    Random random(20261222);
    auto pick = [&](int n) { return static_cast<int>(random.Below(static_cast<std::uint32_t>(n))); };
    const std::uint32_t interestingFlags[] = {0, flag::Attractor, flag::Collidable, flag::Attractor | flag::Collidable,
                                              flag::Repulsive | flag::Attractor, 0x8000'0000u};

    CPUComputationLayer layer;
    Model model;
    for (int step = 0; step < 4000; ++step) {
        const int what = pick(100);
        if (what < 60) {
            BodyData record = MakeBody(pick(40) - 5, interestingFlags[pick(6)], random.Between(-10, 10));
            const std::uint32_t mask = static_cast<std::uint32_t>(random.Bits(17));
            layer.WriteBodyDataToArrays(record, mask);
            model.Write(record, mask);
        } else if (what < 85) {
            const BodyId id = pick(40) - 5;
            layer.DeleteBodyFromArrays(id);
            model.Delete(id);
        } else if (what < 98) {
            const int a = pick(kBufferCount), b = pick(kBufferCount);
            layer.SwapIntegrationBuffers(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
            model.Swap(a, b);
        } else {
            layer.Clear();
            model = Model{};
        }
        ASSERT_TRUE(Agrees(layer, model)) << "after step " << step;
    }
}

}  // namespace
}  // namespace orrery::test
