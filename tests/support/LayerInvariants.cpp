#include "support/LayerInvariants.h"

#include <algorithm>
#include <cstring>

namespace orrery::test {
namespace {

::testing::AssertionResult ListMatchesFlag(CPUComputationLayer& layer, const std::vector<BodyId>& list,
                                           std::uint32_t bit, const char* name) {
    std::size_t flagged = 0;
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
        if (!(layer.state.properties.flags[i] & bit)) continue;
        ++flagged;
        const BodyId id = layer.state.indexToBodyId.at(static_cast<std::int32_t>(i));
        if (std::count(list.begin(), list.end(), id) != 1) {
            return ::testing::AssertionFailure() << name << " list does not hold body " << id << " exactly once";
        }
    }
    if (list.size() != flagged) {
        return ::testing::AssertionFailure() << name << " list holds " << list.size() << " entries for " << flagged
                                             << " flagged bodies";
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

::testing::AssertionResult HoldsInvariants(CPUComputationLayer& layer) {
    const std::size_t n = layer.BodyCount();
    bool sizesAgree = true;
    layer.state.ForEachBodyArray([&](auto& array) { sizesAgree = sizesAgree && array.size() == n; });
    if (!sizesAgree) return ::testing::AssertionFailure() << "an array does not have " << n << " entries";
    if (layer.state.bodyIdToIndex.size() != n || layer.state.indexToBodyId.size() != n) {
        return ::testing::AssertionFailure() << "maps hold " << layer.state.bodyIdToIndex.size() << " and "
                                             << layer.state.indexToBodyId.size() << " entries for " << n << " bodies";
    }
    for (std::size_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::int32_t>(i);
        const auto back = layer.state.indexToBodyId.find(index);
        if (back == layer.state.indexToBodyId.end())
            return ::testing::AssertionFailure() << "no BodyId for index " << i;
        const auto forth = layer.state.bodyIdToIndex.find(back->second);
        if (forth == layer.state.bodyIdToIndex.end() || forth->second != index) {
            return ::testing::AssertionFailure() << "maps are not inverse at index " << i;
        }
    }
    if (auto r = ListMatchesFlag(layer, layer.state.attractors, flag::Attractor, "attractor"); !r) return r;
    return ListMatchesFlag(layer, layer.state.collidables, flag::Collidable, "collidable");
}

BodyData MakeBody(BodyId id, std::uint32_t flags, double seed) {
    BodyData body;
    std::memset(&body, 0, sizeof body);
    body.BodyId = id;
    body.Position = {seed + 0.1, seed + 0.2, seed + 0.3};
    body.Velocity = {seed + 1.1, seed + 1.2, seed + 1.3};
    body.Acceleration = {seed + 2.1, seed + 2.2, seed + 2.3};
    body.Mass = seed + 3.0;
    body.Radius = seed + 4.0;
    body.AuxiliaryValue = seed + 5.0;
    body.Orientation = {seed + 6.1, seed + 6.2, seed + 6.3, seed + 6.4};
    body.AngularVelocity = {seed + 7.1, seed + 7.2, seed + 7.3};
    body.AngularAcceleration = {seed + 8.1, seed + 8.2, seed + 8.3};
    body.RocheRadius = seed + 9.0;
    body.DominantAttractor = 1234;
    body.ShortestPeriodPartner = 5678;
    body.Group = static_cast<std::uint32_t>(seed * 10);
    body.GroupGravityScale = seed + 11.0;
    body.Flags = flags;
    body.MinimumPeriapsis = seed + 12.0;
    body.TidalVector = {seed + 13.1, seed + 13.2, seed + 13.3};
    body.TidalChangeRate = seed + 14.0;
    return body;
}

}  // namespace orrery::test
