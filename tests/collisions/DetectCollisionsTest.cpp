#include "collisions/LiteralCollisions.h"
#include "cpu/CPUComputationLayer.h"
#include "support/LayerInvariants.h"
#include "support/Random.h"
#include "util/Parallel.h"

#include <orrery/orrery.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace orrery::test {
namespace {

constexpr std::uint32_t kChecks = flag::ChecksCollisions;
constexpr std::uint32_t kCollidable = flag::Collidable;
constexpr std::uint32_t kBoth = kChecks | kCollidable;

// A record the operation never writes: marks the entries it must not touch.
constexpr CollisionRecord kUntouched{-99, -99, -99.0, -99.0};

bool SameRecord(const CollisionRecord& a, const CollisionRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class DetectCollisionsTest : public ::testing::Test {
protected:
    // Adds a body that moves from start (buffer 3) to end (buffer 0).
    void Add(BodyId id, std::uint32_t flags, double radius, Vector3d start, Vector3d end) {
        BodyData body = MakeBody(id, flags);
        body.Position = end;
        body.Radius = radius;
        layer.WriteBodyDataToArrays(body, field::All);
        layer.state.SettleComputedArrays();
        layer.state.buffers[kIntervalStartBuffer].position[static_cast<std::size_t>(layer.state.bodyIdToIndex.at(id))] = start;
    }

    // The records of one call, with room for capacity; entries past the count
    // must be left as they were.
    std::vector<CollisionRecord> Detect(double dt, std::uint32_t capacity = 16) {
        std::vector<CollisionRecord> records(capacity + 1, kUntouched);
        const std::int32_t count = layer.DetectCollisions(dt, records.data(), capacity);
        EXPECT_GE(count, 0);
        EXPECT_LE(count, static_cast<std::int32_t>(capacity));
        for (std::size_t k = static_cast<std::size_t>(count); k < records.size(); ++k) {
            EXPECT_TRUE(SameRecord(records[k], kUntouched)) << "record " << k << " past the count was written";
        }
        records.resize(static_cast<std::size_t>(count));
        return records;
    }

    CPUComputationLayer layer;
};

TEST_F(DetectCollisionsTest, EmptyLayerReportsNothing) {
    EXPECT_TRUE(Detect(1.0).empty());
}

// Two bodies of radius 1: index 0 (BodyId 10) rests at the origin, index 1
// (BodyId 20) crosses it from x = 10 to x = -10. The centres are 2 apart at
// t = 0.4 and t = 0.6. Which bits each body has decides whether the pair is
// seen, and from which side.
TEST_F(DetectCollisionsTest, FlagsDecideWhetherAndFromWhichBodyThePairIsSeen) {
    struct Case {
        const char* name;
        std::uint32_t flags0;
        std::uint32_t flags1;
        bool seen;
        BodyId bodyA;
        BodyId bodyB;
    };
    const Case cases[] = {
        {"both bits on both: found once, from the higher index", kBoth, kBoth, true, 20, 10},
        {"checking-only below a body with both bits", kChecks, kBoth, true, 10, 20},
        {"checking-only above a body with both bits", kBoth, kChecks, true, 20, 10},
        {"both bits below a collidable-only partner", kBoth, kCollidable, false, 0, 0},
        {"both bits above a collidable-only partner", kCollidable, kBoth, true, 20, 10},
        {"checking-only below collidable-only", kChecks, kCollidable, true, 10, 20},
        {"checking-only above collidable-only", kCollidable, kChecks, true, 20, 10},
        {"two checking-only bodies", kChecks, kChecks, false, 0, 0},
        {"two collidable-only bodies", kCollidable, kCollidable, false, 0, 0},
        {"no bits", 0, 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layer.Clear();
        Add(10, c.flags0, 1.0, {0, 0, 0}, {0, 0, 0});
        Add(20, c.flags1, 1.0, {10, 0, 0}, {-10, 0, 0});
        const auto records = Detect(1.0);
        if (!c.seen) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(SameRecord(records[0], CollisionRecord{c.bodyA, c.bodyB, 0.4, 0.6}));
    }
}

// Index 0 (BodyId 1) is collidable, index 1 (BodyId 2) checks. The expected
// times are the exact roots, which the solve reaches correctly rounded.
TEST_F(DetectCollisionsTest, ContactTimesOfStraightLineMotion) {
    struct Case {
        const char* name;
        Vector3d start0, end0, start1, end1;
        double radius0, radius1, dt;
        bool hit;
        double enter, exit;
    };
    const Case cases[] = {
        {"passes through", {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {-10, 0, 0}, 1, 1, 1.0, true, 0.4, 0.6},
        {"times are in the unit of dt", {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {-10, 0, 0}, 1, 1, 2.0, true, 0.8, 1.2},
        {"centres coincide at the start", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, 1, 1, 1.0, true, 0.0, 0.0},
        {"centres coincide at the end", {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {0, 0, 0}, 0.5, 0.5, 1.0, true, 0.0, 0.0},
        {"coincide at the end, no radii", {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {0, 0, 0}, 0, 0, 1.0, true, 0.0, 0.0},
        {"overlap without relative motion", {0, 0, 0}, {5, 0, 0}, {1, 0, 0}, {6, 0, 0}, 1, 1, 1.0, false, 0, 0},
        {"overlap at the start, separating", {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {11, 0, 0}, 1, 1, 1.0, true, -0.3, 0.1},
        {"contact begins after dt", {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {5, 0, 0}, 1, 1, 1.0, false, 0, 0},
        {"contact begins exactly at dt", {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {2, 0, 0}, 1, 1, 1.0, true, 1.0, 1.5},
        {"contact ended before the start", {0, 0, 0}, {100, 0, 0}, {5, 0, 0}, {106, 0, 0}, 1, 1, 1.0, false, 0, 0},
        {"contact ends exactly at the start", {0, 0, 0}, {0, 1, 0}, {2, 0, 0}, {13, 0, 0}, 1, 1, 1.0, false, 0, 0},
        {"passes beside", {0, 0, 0}, {0, 0, 0}, {10, 3, 0}, {-10, 3, 0}, 1, 1, 1.0, false, 0, 0},
        {"far apart", {0, 0, 0}, {0, 0, 0}, {100, 0, 0}, {100, 0, 0}, 1, 1, 1.0, false, 0, 0},
        // An interval of no length is the instant of the end positions.
        {"instant, overlapping at the end", {0, 0, 0}, {0, 0, 0}, {5, 0, 0}, {1.5, 0, 0}, 1, 1, 0.0, true, 0.0, 0.0},
        {"instant, just touching at the end", {0, 0, 0}, {0, 0, 0}, {5, 0, 0}, {2, 0, 0}, 1, 1, 0.0, false, 0, 0},
        {"instant, coincident only at the start", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {3, 0, 0}, 1, 1, 0.0, false, 0, 0},
        {"instant, coincident, no radii", {0, 0, 0}, {0, 0, 0}, {4, 0, 0}, {0, 0, 0}, 0, 0, 0.0, true, 0.0, 0.0},
        // Coincident centres come before the test for relative motion.
        {"coincident at rest", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 1, 1, 1.0, true, 0.0, 0.0},
        // "Coincide": the squared distance rounds to 0.
        {"1e-170 apart coincide", {0, 0, 0}, {0, 0, 0}, {1e-170, 0, 0}, {1e-170, 0, 0}, 1, 1, 1.0, true, 0.0, 0.0},
        // At rest with no radii the broad phase's bound is 0, and 0 > d^2 never holds.
        {"coincident at rest, no radii", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 0, 0, 1.0, false, 0, 0},
        // "No relative motion": the squared relative velocity rounds to 0.
        {"moving 1e-170 is no motion", {0, 0, 0}, {0, 0, 0}, {0.5, 0, 0}, {0.5, 1e-170, 0}, 1, 1, 1.0, false, 0, 0},
        // The times use |R_A + R_B|; the broad phase's bound the signed radii.
        {"negative radii, times of |R_A + R_B|", {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {-10, 0, 0}, -1, -1, 1.0, true, 0.4,
         0.6},
        {"negative radii, dropped by the signed bound", {0, 0, 0}, {0, 0, 0}, {3, 0, 0}, {1.5, 0, 0}, -1, -1, 1.0, false,
         0, 0},
        // A negative dt runs the interval backwards, over [dt, 0].
        {"backwards, passes through", {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {-10, 0, 0}, 1, 1, -1.0, true, -0.6, -0.4},
        {"backwards, overlap at the start", {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {11, 0, 0}, 1, 1, -1.0, true, -0.1, 0.3},
        {"backwards, contact beyond dt", {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {5, 0, 0}, 1, 1, -1.0, false, 0, 0},
        {"backwards, contact ends exactly at dt", {0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {2, 0, 0}, 1, 1, -1.0, true, -1.5,
         -1.0},
        {"backwards, contact after the start only", {0, 0, 0}, {100, 0, 0}, {5, 0, 0}, {106, 0, 0}, 1, 1, -1.0, false,
         0, 0},
        // A NaN dt gives NaN times (docs/bad-inputs.md), except where the
        // centres coincide.
        {"NaN dt, centres coincide at the start", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {5, 0, 0}, 1, 1,
         std::numeric_limits<double>::quiet_NaN(), true, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layer.Clear();
        Add(1, kCollidable, c.radius0, c.start0, c.end0);
        Add(2, kChecks, c.radius1, c.start1, c.end1);
        const auto records = Detect(c.dt);
        if (!c.hit) {
            EXPECT_TRUE(records.empty());
            continue;
        }
        ASSERT_EQ(records.size(), 1u);
        EXPECT_TRUE(SameRecord(records[0], CollisionRecord{2, 1, c.enter, c.exit}))
            << records[0].EnterTime << " to " << records[0].ExitTime;
    }
}

// The broad phase's bound on the end positions is part of the definition: a
// pair that overlaps at the start by 2^-30 and leaves at a speed of 2^30 ends
// exactly at the bound (2^30 + 1, where d^2 and bound^2 round alike), so it
// is no candidate, although the contact solve alone would report it.
TEST_F(DetectCollisionsTest, EndPositionBoundIsPartOfTheDefinition) {
    const double start = 1.0 - 0x1p-30;
    const double end = start + 0x1p30;
    ASSERT_EQ(end, 0x1p30 + 1.0);
    Add(1, kCollidable, 0.5, {0, 0, 0}, {0, 0, 0});
    Add(2, kChecks, 0.5, {start, 0, 0}, {end, 0, 0});
    EXPECT_TRUE(Detect(1.0).empty());
    double enter = 0.0;
    double exit = 0.0;
    ASSERT_TRUE(ContactInterval({start, 0, 0}, {end, 0, 0}, 1.0, 1.0, enter, exit));
    EXPECT_LT(enter, 0.0);
    EXPECT_GT(exit, 0.0);
}

// Four mutually touching bodies with both bits (BodyIds 1 to 4 at indices 0
// to 3) whose collidable list runs backwards: records come by checking index,
// then by the partner's place in the list (not by its index).
class CandidateOrderTest : public DetectCollisionsTest {
protected:
    void SetUp() override {
        for (BodyId id = 1; id <= 4; ++id) {
            Add(id, kChecks, 1.0, {0, 0, 0}, {0.25 * id, 0, 0});  // centres coincide at the start
        }
        for (BodyId id = 4; id >= 1; --id) {
            BodyData body = MakeBody(id, kBoth);
            layer.WriteBodyDataToArrays(body, field::Flags);
            layer.state.SettleComputedArrays();
        }
        ASSERT_EQ(layer.state.Collidables(), (std::vector<BodyId>{4, 3, 2, 1}));
    }

    static std::vector<std::pair<BodyId, BodyId>> Pairs(const std::vector<CollisionRecord>& records) {
        std::vector<std::pair<BodyId, BodyId>> pairs;
        for (const auto& r : records) pairs.emplace_back(r.BodyA, r.BodyB);
        return pairs;
    }
};

TEST_F(CandidateOrderTest, RecordsFollowCheckingIndexThenListOrder) {
    const std::vector<std::pair<BodyId, BodyId>> expected{{2, 1}, {3, 2}, {3, 1}, {4, 3}, {4, 2}, {4, 1}};
    EXPECT_EQ(Pairs(Detect(1.0)), expected);
}

TEST_F(CandidateOrderTest, CapacityCutsAfterTheFirstHits) {
    const std::vector<std::pair<BodyId, BodyId>> expected{{2, 1}, {3, 2}};
    EXPECT_EQ(Pairs(Detect(1.0, 2)), expected);
}

// *count is the number written, never the total: a count equal to the
// capacity may hide more. Calling again with twice the room until the count
// falls short of it finds them all, the shorter calls' records first.
TEST_F(CandidateOrderTest, TheTotalComesFromCallingAgainWithMoreRoom) {
    std::uint32_t capacity = 1;
    std::vector<CollisionRecord> records = Detect(1.0, capacity);
    std::vector<std::vector<std::pair<BodyId, BodyId>>> calls{Pairs(records)};
    while (records.size() == capacity) {
        capacity *= 2;
        records = Detect(1.0, capacity);
        calls.push_back(Pairs(records));
    }
    EXPECT_EQ(capacity, 8u);
    ASSERT_EQ(records.size(), 6u);
    for (const auto& shorter : calls) {
        EXPECT_TRUE(std::equal(shorter.begin(), shorter.end(), calls.back().begin()));
    }
    EXPECT_EQ(Detect(1.0, 6).size(), 6u);  // full, with nothing left out: only a larger call tells
}

TEST_F(CandidateOrderTest, CapacityZeroWritesNothing) {
    EXPECT_TRUE(Detect(1.0, 0).empty());
}

// A random scene of 3000 bodies with mixed bits, moving a little between
// buffer 3 and buffer 0. They lie along a rod in the order of their dense
// indices, so that every body has candidates among its index neighbours and
// a partner block cut or skipped wrongly loses pairs. The collidable list
// follows the dense order or is shuffled.
void FillRandomScene(CPUComputationLayer& layer, std::uint64_t seed, bool shuffledList) {
    Random random(seed);
    const auto place = [&] { return random.Between(0.0, 4.0); };
    const auto step = [&] { return random.Between(-3.0, 3.0); };
    const auto size = [&] { return random.Between(0.5, 2.0); };
    const std::uint32_t bits[] = {kChecks, kCollidable, kBoth, kBoth, 0};
    std::vector<BodyId> ids;
    for (BodyId id = 0; id < 3000; ++id) {
        BodyData body = MakeBody(id * 7 + 3, 0);
        body.Position = {0.25 * id + place(), place(), place()};
        body.Radius = size();
        layer.WriteBodyDataToArrays(body, field::All);
        layer.state.SettleComputedArrays();
        layer.state.buffers[kIntervalStartBuffer].position[static_cast<std::size_t>(id)] = {
            body.Position.x + step(), body.Position.y + step(), body.Position.z + step()};
        ids.push_back(body.BodyId);
    }
    if (shuffledList) {
        for (std::size_t k = ids.size() - 1; k > 0; --k) {
            std::swap(ids[k], ids[random.Below(static_cast<std::uint32_t>(k + 1))]);
        }
    }
    for (const BodyId id : ids) {  // bits are set in this order
        BodyData body = MakeBody(id, bits[random.Below(std::size(bits))]);
        layer.WriteBodyDataToArrays(body, field::Flags);
        layer.state.SettleComputedArrays();
    }
}

TEST(DetectCollisionsScene, CandidatesAreThoseOfThePlainPairLoopInItsOrder) {
    for (const bool shuffled : {false, true}) {
        SCOPED_TRACE(shuffled ? "shuffled list" : "list in dense order");
        CPUComputationLayer layer;
        FillRandomScene(layer, 11, shuffled);
        std::vector<CollisionRecord> records(1);
        layer.DetectCollisions(1.0, records.data(), static_cast<std::uint32_t>(records.size()));
        const auto expected = LiteralCandidates(layer);
        ASSERT_GT(expected.size(), 1000u) << "the scene should produce many candidates";
        EXPECT_TRUE(SameBits(layer.collisions.candidates, expected));
    }
}

// One thread and all threads give the same records, bit for bit and in order.
TEST(DetectCollisionsScene, RecordsDoNotDependOnTheThreadCount) {
    const int allThreads = AvailableThreads();
    for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        CPUComputationLayer layer;
        FillRandomScene(layer, seed, true);
        auto run = [&](int threads) {
            const ThreadLimit limit(threads);
            std::vector<CollisionRecord> records(100000, kUntouched);
            const std::int32_t count = layer.DetectCollisions(1.0, records.data(),
                                                              static_cast<std::uint32_t>(records.size()));
            records.resize(static_cast<std::size_t>(count));
            return records;
        };
        const auto single = run(1);
        ASSERT_GT(single.size(), 100u) << "the scene should produce many contacts";
        for (int repeat = 0; repeat < 3; ++repeat) {
            const auto parallel = run(allThreads);
            ASSERT_EQ(parallel.size(), single.size());
            EXPECT_EQ(std::memcmp(parallel.data(), single.data(), single.size() * sizeof(CollisionRecord)), 0);
        }
    }
}

// The export: the count is stored only when the operation succeeds, and a
// missing address is a failure that writes nothing.
class DetectCollisionsExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = extern_CreateComputationLayer(0);
        ASSERT_NE(handle, nullptr);
        BodyData a = MakeBody(10, kCollidable);
        a.Position = {0, 0, 0};
        BodyData b = MakeBody(20, kChecks);
        b.Position = {0, 0, 0};  // both start at the origin: a hit at time 0
        ASSERT_EQ(extern_WriteBodyDataToArrays(handle, &a, field::All), 1);
        ASSERT_EQ(extern_WriteBodyDataToArrays(handle, &b, field::All), 1);
        ASSERT_EQ(extern_SwapIntegrationBuffers(handle, 0, 3), 1);
        b.Position = {3, 0, 0};
        ASSERT_EQ(extern_WriteBodyDataToArrays(handle, &a, field::All), 1);
        ASSERT_EQ(extern_WriteBodyDataToArrays(handle, &b, field::All), 1);
    }
    void TearDown() override { extern_DeleteComputationLayer(handle); }

    OrreryLayer handle = nullptr;
};

TEST_F(DetectCollisionsExportTest, StoresTheCount) {
    CollisionRecord records[2] = {kUntouched, kUntouched};
    std::int32_t count = -7;
    ASSERT_EQ(extern_DetectCollisions(handle, 1.0, records, 2, &count), 1);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(SameRecord(records[0], CollisionRecord{20, 10, 0.0, 0.0}));
    EXPECT_TRUE(SameRecord(records[1], kUntouched));
}

TEST_F(DetectCollisionsExportTest, NullRecordsAreAllowedOnlyWithoutCapacity) {
    std::int32_t count = -7;
    ASSERT_EQ(extern_DetectCollisions(handle, 1.0, nullptr, 0, &count), 1);
    EXPECT_EQ(count, 0);

    count = -7;
    EXPECT_EQ(extern_DetectCollisions(handle, 1.0, nullptr, 4, &count), 0);
    EXPECT_STREQ(extern_GetLastError(), "The CollisionRecord array address is null");
    EXPECT_EQ(count, -7);
}

TEST_F(DetectCollisionsExportTest, NullCountFails) {
    CollisionRecord records[1] = {kUntouched};
    EXPECT_EQ(extern_DetectCollisions(handle, 1.0, records, 1, nullptr), 0);
    EXPECT_STREQ(extern_GetLastError(), "The collision count address is null");
    EXPECT_TRUE(SameRecord(records[0], kUntouched));
}

TEST_F(DetectCollisionsExportTest, MissingBodyIdFailsAndLeavesTheCount) {
    auto& layer = *static_cast<CPUComputationLayer*>(static_cast<ComputationLayer*>(handle));
    layer.state.bodyIds.pop_back();  // break the identity: the checking body (index 1) has no BodyId
    CollisionRecord records[1] = {kUntouched};
    std::int32_t count = -7;
    EXPECT_EQ(extern_DetectCollisions(handle, 1.0, records, 1, &count), 0);
    EXPECT_STRNE(extern_GetLastError(), "");
    EXPECT_EQ(count, -7);
    EXPECT_TRUE(SameRecord(records[0], kUntouched));
    layer.state.bodyIds.push_back(20);
}

}  // namespace
}  // namespace orrery::test
