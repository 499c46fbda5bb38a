/*
 * Checks the tidal step of the CPU layer against a formula written out by hand, against small
 * scenes whose tides can be worked out on paper, and against itself under other thread counts and
 * after changes between calls. Scenes are written through the layer's own body records, while
 * results are read, and earlier tidal vectors planted, directly in its derived arrays by dense
 * index. Most checks compare bit patterns, so the order of the arithmetic in the expected values
 * matters as much as the formula. The previous tidal vector is state carried from one call to the
 * next, and tests that repeat a call must account for it.
 */
#include "cpu/CPUComputationLayer.h"
#include "support/Bits.h"
#include "support/Random.h"
#include "support/LayerInvariants.h"
#include "util/Parallel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orrery::test {
namespace {

const double kHalfRoot = std::sqrt(0.5);  // sin 45° = cos 45°, as one double

// Zeroes every other parameter, so a result can depend only on the two values given here and the
// time step.
SimulationParameters Parameters(double g, double rateScale) {
    SimulationParameters p;
    std::memset(&p, 0, sizeof p);
    p.GravitationalConstant = g;
    p.TidalRateScale = rateScale;
    return p;
}

// GoogleTest builds a new fixture for each test, so each starts with its own layer. A test that
// loops over cases has to clear the layer itself before it uses the same BodyIds again.
class ResolveTidalEffectsTest : public ::testing::Test {
protected:
    // Adds a body and returns its dense index.
    std::size_t Add(BodyId id, Vector3d position, double mass, double radius,
                    Quaterniond orientation = kIdentityRotation, std::uint32_t group = kNone,
                    std::uint32_t flags = flag::Attractor) {
        // The group argument replaces the one from MakeBody, which is the same for all bodies of
        // one seed and would keep them from raising tides on each other.
        BodyData body = MakeBody(id, flags);
        body.Position = position;
        body.Mass = mass;
        body.Radius = radius;
        body.Orientation = orientation;
        body.Group = group;
        layer.WriteBodyDataToArrays(body, field::All);
        // Tests index the derived arrays directly after this, so the new body's entries must be in
        // place first.
        layer.state.SettleComputedArrays();
        return static_cast<std::size_t>(layer.state.bodyIdToIndex.at(id));
    }

    CPUComputationLayer layer;
};

// One partner's pull m / r^3 times the offset, expressed in the frame of a
// body with orientation q, evaluated term by term as the formula is written.
Vector3d PullInBodyFrame(Vector3d p, Quaterniond q, Vector3d partner, double partnerMass) {
    // The offset points from the body to the partner. It must not be zero, since the strength
    // below divides by its length cubed.
    const double dx = partner.x - p.x;
    const double dy = partner.y - p.y;
    const double dz = partner.z - p.z;
    const double r2 = dx * dx + dy * dy + dz * dz;
    const double r = std::sqrt(r2);
    const double strength = partnerMass / (r2 * r);
    // The offset is brought to unit length before it is scaled, so the pull has length m / r^3:
    // mass 1 at distance 2 gives 1/8. Regrouping these products could change the last bit and fail
    // the exact comparison.
    const double tx = (dx * (1.0 / r)) * strength;
    const double ty = (dy * (1.0 / r)) * strength;
    const double tz = (dz * (1.0 / r)) * strength;
    // First half of conj(q) * t * q: the scalar and vector parts of conj(q) * t. The return
    // statement multiplies by q. Nothing is normalised, so the result is also scaled by the
    // squared length of q.
    const double ps = q.x * tx + q.y * ty + q.z * tz;
    const double px = q.w * tx + q.z * ty - q.y * tz;
    const double py = q.w * ty + q.x * tz - q.z * tx;
    const double pz = q.w * tz + q.y * tx - q.x * ty;
    return {q.x * ps + q.w * px - q.y * pz + q.z * py, q.y * ps + q.w * py + q.x * pz - q.z * px,
            q.z * ps + q.w * pz + q.y * px - q.x * py};
}

TEST_F(ResolveTidalEffectsTest, MatchesTheFormulaBitForBit) {
    const Vector3d p{0.5, -1.25, 2.0};
    // Not quite a unit quaternion: its squared length is 0.01 + 0.09 + 0.25 + 0.64 = 0.99. A step
    // that normalised it would give other bits.
    const Quaterniond q{0.1, -0.3, 0.5, 0.8};
    const Vector3d pb{4.0, 1.0, -2.0};
    const Vector3d pc{-3.0, 2.5, 1.0};
    const std::size_t i = Add(1, p, 3.0, 0.7, q);
    Add(2, pb, 5.0, 0.1);
    Add(3, pc, 0.25, 0.2);
    // A non-zero starting vector makes the change differ from the tide itself, so mixing up the
    // two shows in the rate.
    const Vector3d before{1e-3, -2e-3, 5e-4};
    layer.state.derived.previousTidalVector[i] = before;
    for (int b = 1; b < kBufferCount; ++b) {  // only buffer 0 counts
        for (std::size_t k = 0; k < layer.BodyCount(); ++k) {
            layer.state.buffers[b].position[k] = {100.0 * b, -7.0 * b, 3.0};
            layer.state.buffers[b].orientation[k] = {0.9, 0.1, 0.0, 0.2};
        }
    }
    const double g = 0.37;
    const double rateScale = 1.9;
    const double timeStep = 0.125;
    layer.ResolveTidalEffects(timeStep, Parameters(g, rateScale));

    const Vector3d fromB = PullInBodyFrame(p, q, pb, 5.0);
    const Vector3d fromC = PullInBodyFrame(p, q, pc, 0.25);
    // Magnitudes are added per body axis, in the order the partners were added. Another order
    // could round differently.
    const double sx = (0.0 + std::fabs(fromB.x)) + std::fabs(fromC.x);
    const double sy = (0.0 + std::fabs(fromB.y)) + std::fabs(fromC.y);
    const double sz = (0.0 + std::fabs(fromB.z)) + std::fabs(fromC.z);
    // Four times radius, mass and G of the body that feels the tide, multiplied in this order; the
    // partner's mass is already in the pull.
    const double factor = ((0.7 * 4.0) * 3.0) * g;
    const Vector3d tide{sx * factor, sy * factor, sz * factor};
    const Vector3d change{tide.x - before.x, tide.y - before.y, tide.z - before.z};
    // The stored vector is before plus change, not a copy of the tide: after rounding, before +
    // (tide - before) need not equal tide bit for bit.
    const Vector3d after{before.x + change.x, before.y + change.y, before.z + change.z};
    const double rate =
        (std::sqrt(change.x * change.x + change.y * change.y + change.z * change.z) * rateScale) / timeStep;

    EXPECT_TRUE(SameBits(layer.state.derived.tidalVector[i], tide));
    EXPECT_TRUE(SameBits(layer.state.derived.previousTidalVector[i], after));
    EXPECT_TRUE(SameBits(layer.state.derived.tidalChangeRate[i], rate));
}

TEST_F(ResolveTidalEffectsTest, LoneAttractorRelaxesToZero) {
    // With no partner the tide is zero, and the whole previous vector becomes the change.
    const std::size_t i = Add(1, {1, 2, 3}, 2.0, 1.5);
    const Vector3d before{3.0, -4.0, 12.0};
    layer.state.derived.previousTidalVector[i] = before;
    layer.ResolveTidalEffects(0.5, Parameters(1.0, 0.75));
    EXPECT_TRUE(SameBits(layer.state.derived.tidalVector[i], Vector3d{0, 0, 0}));
    EXPECT_TRUE(SameBits(layer.state.derived.previousTidalVector[i], Vector3d{0, 0, 0}));
    // The change is (-3, 4, -12), of length 13, so the rate is 13 * 0.75 / 0.5 = 19.5.
    const double rate = (std::sqrt(-3.0 * -3.0 + 4.0 * 4.0 + -12.0 * -12.0) * 0.75) / 0.5;
    EXPECT_TRUE(SameBits(layer.state.derived.tidalChangeRate[i], rate));
}

TEST_F(ResolveTidalEffectsTest, SecondCallWithoutMotionHasNoChange) {
    const std::size_t i = Add(1, {0, 0, 0}, 2.0, 1.0, {0.2, 0.4, -0.1, 0.9});
    Add(2, {3, -1, 2}, 7.0, 1.0);
    layer.ResolveTidalEffects(1.0, Parameters(1.0, 1.0));
    const Vector3d first = layer.state.derived.tidalVector[i];
    EXPECT_TRUE(SameBits(layer.state.derived.previousTidalVector[i], first));  // started from (0, 0, 0)
    layer.ResolveTidalEffects(1.0, Parameters(1.0, 1.0));
    EXPECT_TRUE(SameBits(layer.state.derived.tidalVector[i], first));
    // The second call subtracts the tide from an identical previous vector, which leaves exactly
    // +0.0 on each axis and so a rate of +0.0.
    EXPECT_TRUE(SameBits(layer.state.derived.tidalChangeRate[i], 0.0));
}

// A partner of mass 1 at distance 2 on the world x axis of a body of mass 3
// and radius 0.5 (G = 1): 4 * 3 * 0.5 * 1 / 8 = 0.75 along one body axis.
TEST_F(ResolveTidalEffectsTest, TideIsResolvedAlongTheBodyAxes) {
    struct Case {
        const char* name;
        Quaterniond orientation;
        Vector3d expected;
    };
    const Case cases[] = {
        {"identity: world axes", {0, 0, 0, 1}, {0.75, 0, 0}},
        {"90 degrees about z: world x is body y", {0, 0, kHalfRoot, kHalfRoot}, {0, 0.75, 0}},
        {"90 degrees about y: world x is body z", {0, kHalfRoot, 0, kHalfRoot}, {0, 0, 0.75}},
        {"90 degrees about x: world x stays", {kHalfRoot, 0, 0, kHalfRoot}, {0.75, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds BodyIds 1 and 2 again, and must start without the bodies of the case
        // before.
        layer.Clear();
        const std::size_t i = Add(1, {1, 1, 1}, 3.0, 0.5, c.orientation);
        Add(2, {3, 1, 1}, 1.0, 0.5);
        layer.ResolveTidalEffects(1.0, Parameters(1.0, 1.0));
        const Vector3d t = layer.state.derived.tidalVector[i];
        // A tolerance is needed because kHalfRoot is rounded, so the rotated components may miss
        // 0.75 or 0 by a last-place error.
        EXPECT_NEAR(t.x, c.expected.x, 1e-15);
        EXPECT_NEAR(t.y, c.expected.y, 1e-15);
        EXPECT_NEAR(t.z, c.expected.z, 1e-15);
    }
    layer.Clear();  // a zero quaternion maps everything to nothing
    const std::size_t i = Add(1, {1, 1, 1}, 3.0, 0.5, {0, 0, 0, 0});
    Add(2, {3, 1, 1}, 1.0, 0.5);
    layer.ResolveTidalEffects(1.0, Parameters(1.0, 1.0));
    EXPECT_TRUE(SameBits(layer.state.derived.tidalVector[i], Vector3d{0, 0, 0}));
}

TEST_F(ResolveTidalEffectsTest, PartnersOnOppositeSidesAddUp) {
    const std::size_t i = Add(1, {0, 0, 0}, 3.0, 0.5);
    Add(2, {2, 0, 0}, 1.0, 0.5);
    Add(3, {-2, 0, 0}, 1.0, 0.5);
    layer.ResolveTidalEffects(1.0, Parameters(1.0, 1.0));
    // Each partner gives 4 * 3 * 0.5 * 1 / 8 = 0.75 along x. Signed pulls would cancel to 0;
    // magnitudes add to 1.5, which is exact in binary.
    EXPECT_TRUE(SameBits(layer.state.derived.tidalVector[i], Vector3d{1.5, 0, 0}));
}

TEST_F(ResolveTidalEffectsTest, MembersOfOneGroupRaiseNoTideOnEachOther) {
    struct Case {
        std::uint32_t groupA;
        std::uint32_t groupB;
        bool interact;
    };
    // Equal groups suppress the tide except for kNone: two bodies that both carry kNone belong to
    // no common group and still interact.
    const Case cases[] = {
        {5, 5, false}, {5, 6, true}, {kNone, kNone, true}, {5, kNone, true}, {kNone, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.groupA) + " and " + std::to_string(c.groupB));
        layer.Clear();
        const std::size_t a = Add(1, {0, 0, 0}, 3.0, 0.5, kIdentityRotation, c.groupA);
        const std::size_t b = Add(2, {2, 0, 0}, 1.0, 0.5, kIdentityRotation, c.groupB);
        layer.ResolveTidalEffects(1.0, Parameters(1.0, 1.0));
        // Both directions are checked, since each body resolves its own tide from the other. Where
        // they interact, both come to 0.75: 4 * 3 * 0.5 * 1 / 8 for a and 4 * 1 * 0.5 * 3 / 8 for
        // b.
        EXPECT_EQ(layer.state.derived.tidalVector[a].x != 0.0, c.interact);
        EXPECT_EQ(layer.state.derived.tidalVector[b].x != 0.0, c.interact);
    }
}

TEST_F(ResolveTidalEffectsTest, AttractorsAtOnePlaceRaiseNoTideOnEachOther) {
    // At distance zero the formula would divide by zero and yield NaN, so the pair has to be left
    // out for the tide to be exactly zero.
    const std::size_t a = Add(1, {1, 2, 3}, 3.0, 0.5);
    const std::size_t b = Add(2, {1, 2, 3}, 1.0, 0.5);
    layer.ResolveTidalEffects(1.0, Parameters(1.0, 1.0));
    EXPECT_TRUE(SameBits(layer.state.derived.tidalVector[a], Vector3d{0, 0, 0}));
    EXPECT_TRUE(SameBits(layer.state.derived.tidalVector[b], Vector3d{0, 0, 0}));
}

// A body outside the attractor list neither raises a tide nor has its values
// touched.
TEST_F(ResolveTidalEffectsTest, BodiesOutsideTheListAreLeftAlone) {
    const std::size_t a = Add(1, {0, 0, 0}, 3.0, 0.5);
    // The mass is large so that a mistaken contribution could not be missed: it would give body a
    // a tide of 750000 along x.
    const std::size_t n = Add(2, {2, 0, 0}, 1e6, 0.5, kIdentityRotation, kNone, flag::Collidable);
    // Marker values that the call would overwrite if it treated this body as an attractor.
    layer.state.derived.tidalVector[n] = {1, 2, 3};
    layer.state.derived.previousTidalVector[n] = {4, 5, 6};
    layer.state.derived.tidalChangeRate[n] = 7;
    layer.ResolveTidalEffects(1.0, Parameters(1.0, 1.0));
    EXPECT_TRUE(SameBits(layer.state.derived.tidalVector[a], Vector3d{0, 0, 0}));
    EXPECT_TRUE(SameBits(layer.state.derived.tidalVector[n], Vector3d{1, 2, 3}));
    EXPECT_TRUE(SameBits(layer.state.derived.previousTidalVector[n], Vector3d{4, 5, 6}));
    EXPECT_TRUE(SameBits(layer.state.derived.tidalChangeRate[n], 7.0));
}

TEST(ResolveTidalEffectsThreads, ResultsDoNotDependOnTheThreadCount) {
    const int allThreads = AvailableThreads();
    // The fixed seed and the left-to-right evaluation of braced lists give the same scene on every
    // run.
    Random random(7);
    const auto value = [&] { return random.Between(-10.0, 10.0); };
    CPUComputationLayer layer;
    for (BodyId id = 0; id < 400; ++id) {
        BodyData body = MakeBody(id, flag::Attractor);
        body.Position = {value(), value(), value()};
        body.Orientation = {value(), value(), value(), value()};
        // About one body in four joins group 1, so the group exclusion is exercised along with the
        // ordinary pairs.
        body.Group = static_cast<std::uint32_t>(random.Below(4) == 0 ? 1 : kNone);
        layer.WriteBodyDataToArrays(body, field::All);
        layer.state.SettleComputedArrays();
    }
    auto run = [&](int threads) {
        // Holds for the rest of this lambda, so the limit covers the call below and ends with the
        // run.
        const ThreadLimit limit(threads);
        // Each call overwrites the previous vectors. Without this reset the second run would start
        // from the first one's result and its change rates would differ whatever the threads did.
        layer.state.derived.previousTidalVector.assign(layer.BodyCount(), Vector3d{0.5, 0.25, 0.125});
        layer.ResolveTidalEffects(0.1, Parameters(0.8, 1.3));
        // The pair holds copies, so the next run cannot overwrite the results returned here.
        return std::make_pair(layer.state.derived.tidalVector, layer.state.derived.tidalChangeRate);
    };
    const auto single = run(1);
    const auto parallel = run(allThreads);
    EXPECT_EQ(std::memcmp(single.first.data(), parallel.first.data(), single.first.size() * sizeof(Vector3d)), 0);
    EXPECT_EQ(std::memcmp(single.second.data(), parallel.second.data(), single.second.size() * sizeof(double)), 0);
}

// The attractors' dense indices are kept between calls while the layer is
// unchanged. After each change a host can make between two calls, the next
// call gives the bits of one made with nothing kept.
TEST(ResolveTidalEffectsReuse, ChangesBetweenCallsShowAsWithNothingKept) {
    struct Change {
        const char* name;
        void (*apply)(CPUComputationLayer&);
    };
    // The delete leaves a gap at index 1 that the last body, 11, fills, so an index kept for body
    // 11 goes stale. The flag change writes field::Flags alone, so the other values of that record
    // do not reach body 2.
    const Change changes[] = {
        {"nothing", [](CPUComputationLayer&) {}},
        {"delete moves the last attractor", [](CPUComputationLayer& l) { l.DeleteBodyFromArrays(1); }},
        {"attractor leaves the list",
         [](CPUComputationLayer& l) { l.WriteBodyDataToArrays(MakeBody(2, 0), field::Flags); }},
        {"new attractor", [](CPUComputationLayer& l) {
             // Keeps the group from MakeBody, which no other body here has, so the new attractor
             // interacts with all of them.
             BodyData body = MakeBody(50, flag::Attractor);
             body.Position = {3.0, -2.0, 1.0};
             l.WriteBodyDataToArrays(body, field::All);
             l.state.SettleComputedArrays();
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        CPUComputationLayer layer;
        for (BodyId id = 0; id < 12; ++id) {
            BodyData body = MakeBody(id, flag::Attractor);
            // The x coordinate equals the id, so no two bodies coincide and every pair
            // contributes.
            body.Position = {1.0 * id, 0.5 * (id % 3), -0.25 * id};
            body.Group = kNone;
            layer.WriteBodyDataToArrays(body, field::All);
            layer.state.SettleComputedArrays();
        }
        // Gives the layer indices to keep; without this first call there would be nothing to reuse
        // after the change.
        layer.ResolveTidalEffects(0.1, Parameters(1.0, 1.0));
        change.apply(layer);
        // (as the next call sees the layer: a delete applied)
        const auto previous = layer.Settled().derived.previousTidalVector;
        layer.ResolveTidalEffects(0.1, Parameters(1.0, 1.0));
        // A copy, because the reference call below writes the same array.
        const auto kept = layer.state.derived.tidalVector;
        // Puts back the vectors the call above replaced, so the reference call starts from the
        // same state.
        layer.state.derived.previousTidalVector = previous;
        layer.tides.resolved = false;
        layer.ResolveTidalEffects(0.1, Parameters(1.0, 1.0));
        // Stops the test on a mismatch, since the memcmp below reads kept.size() entries from both
        // arrays.
        ASSERT_EQ(kept.size(), layer.BodyCount());
        EXPECT_EQ(std::memcmp(kept.data(), layer.state.derived.tidalVector.data(), kept.size() * sizeof(Vector3d)), 0);
    }
}

}  // namespace
}  // namespace orrery::test
