/*
 * Wraps the framework-free invariant check in a GoogleTest result and builds and reads back whole
 * body records for the tests. A record made here is written to a layer by the test, which may then
 * read it back by BodyId.
 */
#include "support/LayerInvariants.h"

#include "support/Invariants.h"

#include <cstring>
#include <string>

namespace orrery::test {

::testing::AssertionResult HoldsInvariants(CPUComputationLayer& layer) {
    const std::string broken = BrokenInvariant(layer);
    if (broken.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << broken;
}

BodyData ReadBody(CPUComputationLayer& layer, BodyId id) {
    BodyData body;
    // Clears padding and any field the layer leaves alone, so the record holds no indeterminate
    // bytes.
    std::memset(&body, 0, sizeof body);
    // Must precede the read, which finds the body by this BodyId.
    body.BodyId = id;
    layer.ReadBodyDataFromArrays(body, BodyDataFields_All);
    return body;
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
    // Truncates, so the default seed of 1.0 gives group 10. Bodies made with one seed therefore
    // share a group unless the caller overwrites it.
    body.Group = static_cast<std::uint32_t>(seed * 10);
    body.GroupGravityScale = seed + 11.0;
    body.Flags = flags;
    body.MinimumPeriapsis = seed + 12.0;
    body.TidalVector = {seed + 13.1, seed + 13.2, seed + 13.3};
    body.TidalChangeRate = seed + 14.0;
    return body;
}

}  // namespace orrery::test
