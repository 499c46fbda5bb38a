// Writing, reading, deleting, clearing and swapping: what reaches the layer's
// arrays for each mask, what comes back, and what moves with a body.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/Bits.h"
#include "support/LayerInvariants.h"

namespace orrery::test {
namespace {

// Gives the expected BodyIds a vector type, since a bare braced list cannot be passed to
// EXPECT_EQ. Comparing vectors checks order as well as membership, and Ids({}) stands for an empty
// list.
std::vector<BodyId> Ids(std::initializer_list<BodyId> ids) {
    return ids;
}

// A record filled with a byte pattern, so that any field the library writes
// is seen, and its pristine copy.
BodyData Poisoned(BodyId id) {
    // The fill covers the whole object, padding and reserved fields included, so that tests can
    // memcmp two records made here.
    BodyData body;
    std::memset(&body, 0xAB, sizeof body);
    // Set after the fill, which would otherwise overwrite it; a read finds its body by this field.
    body.BodyId = id;
    return body;
}

// GoogleTest builds a new fixture for each test, so `layer` starts without bodies. Tests that loop
// over cases make a `fresh` layer per case instead.
class BodyStore : public ::testing::Test {
protected:
    // Goes through Settled() because a delete only waits in a queue: looked up without it, body 30
    // in the delete test below would still be at index 2 and not at 0.
    std::size_t IndexOf(BodyId id) { return static_cast<std::size_t>(layer.Settled().bodyIdToIndex.at(id)); }
    CPUComputationLayer layer;
};

// The mask passed is 0, yet the fields are stored: for a BodyId the layer does not hold yet, the
// mask does not select anything. Many tests below add their bodies this way.
TEST_F(BodyStore, NewBodyTakesEveryWritableFieldWhateverTheMask) {
    // The extra bit 0x40000 is there to show that the flag word is stored whole, not just the two
    // named bits that feed the lists.
    const BodyData body = MakeBody(42, flag::Attractor | flag::Collidable | 0x40000u);
    layer.WriteBodyDataToArrays(body, 0);
    // An ASSERT, because the index lookup and the subscripts below mean nothing if the map and the
    // arrays disagree.
    ASSERT_TRUE(HoldsInvariants(layer));
    const std::size_t i = IndexOf(42);
    EXPECT_TRUE(SameBits(layer.state.buffers[kCurrentBuffer].position[i], body.Position));
    EXPECT_TRUE(SameBits(layer.state.buffers[kCurrentBuffer].velocity[i], body.Velocity));
    EXPECT_TRUE(SameBits(layer.state.buffers[kCurrentBuffer].orientation[i], body.Orientation));
    EXPECT_TRUE(SameBits(layer.state.buffers[kCurrentBuffer].angularVelocity[i], body.AngularVelocity));
    EXPECT_TRUE(SameBits(layer.state.properties.mass[i], body.Mass));
    EXPECT_TRUE(SameBits(layer.state.properties.radius[i], body.Radius));
    EXPECT_TRUE(SameBits(layer.state.properties.auxiliaryValue[i], body.AuxiliaryValue));
    EXPECT_EQ(layer.state.properties.group[i], body.Group);
    EXPECT_TRUE(SameBits(layer.state.properties.groupGravityScale[i], body.GroupGravityScale));
    EXPECT_EQ(layer.state.properties.flags[i], body.Flags);
    EXPECT_EQ(layer.state.Attractors(), Ids({42}));
    EXPECT_EQ(layer.state.Collidables(), Ids({42}));
    // Results the host cannot write are zeros once settled (as any
    // operation that reads them settles them first).
    layer.state.SettleComputedArrays();
    EXPECT_TRUE(SameBits(layer.state.buffers[kCurrentBuffer].acceleration[i], Vector3d{0, 0, 0}));
    EXPECT_TRUE(SameBits(layer.state.buffers[kCurrentBuffer].angularAcceleration[i], Vector3d{0, 0, 0}));
    EXPECT_TRUE(SameBits(layer.state.derived.rocheRadius[i], 0.0));
    // An unset attractor reads as 0, not as a special marker. Since 0 is also a valid BodyId, this
    // value alone does not say that body 0 is meant.
    EXPECT_EQ(layer.state.derived.dominantAttractor[i], 0);
    // Buffers 1 to 4 are never written: zeros and the identity rotation.
    for (int b = 1; b < kBufferCount; ++b) {
        EXPECT_TRUE(SameBits(layer.state.buffers[b].position[i], Vector3d{0, 0, 0}));
        EXPECT_TRUE(SameBits(layer.state.buffers[b].orientation[i], kIdentityRotation));
    }
}

// Each mask bit on a known body changes exactly its own arrays.
TEST_F(BodyStore, EachMaskBitWritesOnlyItsFieldGroup) {
    struct Case {
        std::uint32_t bit;
        const char* name;
    };
    // The entries marked ignored or nothing are as important as the others: for them `pick` yields
    // the original for each writable field, so the write must leave all of these as they were.
    const Case cases[] = {
        {field::Position, "Position"},
        {field::Velocity, "Velocity"},
        {field::Acceleration, "Acceleration (ignored)"},
        {field::Orientation, "Orientation"},
        {field::AngularVelocity, "AngularVelocity"},
        {field::AngularAcceleration, "AngularAcceleration (ignored)"},
        {64, "bit 64 (nothing)"},
        {128, "bit 128 (nothing)"},
        {field::Mass, "Mass"},
        {field::Radius, "Radius"},
        {field::AuxiliaryValue, "AuxiliaryValue"},
        {field::Flags, "Flags"},
        {field::Group, "Group with its scale"},
        {field::DominantAttractor, "DominantAttractor (ignored)"},
        {field::ShortestPeriodPartner, "ShortestPeriodPartner (ignored)"},
        {field::RocheRadius, "RocheRadius (ignored)"},
        {0x10000u, "bit 65536 (nothing)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new layer per case keeps one case's update from showing up in the next.
        CPUComputationLayer fresh;
        const BodyData original = MakeBody(5, flag::Attractor, 1.0);
        fresh.WriteBodyDataToArrays(original, field::All);
        // Same BodyId, so this is an update and the mask counts. The different seed and flags make
        // a field that was wrongly written, or wrongly skipped, visible.
        const BodyData update = MakeBody(5, flag::Collidable, 2.0);
        fresh.WriteBodyDataToArrays(update, c.bit);
        // Picks the expected source of a field: the update if the case's bit covers it, else the
        // original. In the Mass case pick(field::Mass) is the update, while pick(field::Radius) is
        // still the original.
        auto pick = [&](std::uint32_t bit) { return (c.bit & bit) ? update : original; };

        EXPECT_TRUE(SameBits(fresh.state.buffers[kCurrentBuffer].position[0], pick(field::Position).Position));
        EXPECT_TRUE(SameBits(fresh.state.buffers[kCurrentBuffer].velocity[0], pick(field::Velocity).Velocity));
        EXPECT_TRUE(SameBits(fresh.state.buffers[kCurrentBuffer].orientation[0], pick(field::Orientation).Orientation));
        EXPECT_TRUE(SameBits(fresh.state.buffers[kCurrentBuffer].angularVelocity[0],
                             pick(field::AngularVelocity).AngularVelocity));
        EXPECT_TRUE(SameBits(fresh.state.properties.mass[0], pick(field::Mass).Mass));
        EXPECT_TRUE(SameBits(fresh.state.properties.radius[0], pick(field::Radius).Radius));
        EXPECT_TRUE(SameBits(fresh.state.properties.auxiliaryValue[0], pick(field::AuxiliaryValue).AuxiliaryValue));
        EXPECT_EQ(fresh.state.properties.group[0], pick(field::Group).Group);
        // The scale has no mask bit of its own; it is written along with the group, so both lines
        // ask for field::Group.
        EXPECT_TRUE(SameBits(fresh.state.properties.groupGravityScale[0], pick(field::Group).GroupGravityScale));
        EXPECT_EQ(fresh.state.properties.flags[0], pick(field::Flags).Flags);
        // The original is an attractor only and the update is collidable only. With the Flags bit,
        // body 5 therefore leaves one list and joins the other; with any other bit both lists stay
        // as they were.
        EXPECT_EQ(fresh.state.Attractors(), (c.bit == field::Flags ? Ids({}) : Ids({5})));
        EXPECT_EQ(fresh.state.Collidables(), (c.bit == field::Flags ? Ids({5}) : Ids({})));
        fresh.state.SettleComputedArrays();  // as any operation that reads them would
        // Zeros are expected even in the cases whose bit names one of these fields: a host write
        // with such a bit carries nothing into the arrays.
        EXPECT_TRUE(SameBits(fresh.state.buffers[kCurrentBuffer].acceleration[0], Vector3d{0, 0, 0}));
        EXPECT_TRUE(SameBits(fresh.state.derived.rocheRadius[0], 0.0));
        EXPECT_EQ(fresh.state.derived.dominantAttractor[0], 0);
        EXPECT_EQ(fresh.state.derived.shortestPeriodPartner[0], 0);
        EXPECT_TRUE(HoldsInvariants(fresh));
    }
}

TEST_F(BodyStore, BodiesTakeDenseIndicesInOrderOfArrival) {
    for (BodyId id : {10, 20, 30}) layer.WriteBodyDataToArrays(MakeBody(id), field::All);
    // Body 20 is already known, so this updates it in place: the count stays 3 and its index stays
    // 1.
    layer.WriteBodyDataToArrays(MakeBody(20, 0, 7.0), field::Mass);
    ASSERT_EQ(layer.BodyCount(), 3u);
    EXPECT_EQ(IndexOf(10), 0u);
    EXPECT_EQ(IndexOf(20), 1u);
    EXPECT_EQ(IndexOf(30), 2u);
    // The seed 7.0 gives a mass of 10.0, found at index 1, so the update reached body 20 and not a
    // neighbour.
    EXPECT_EQ(layer.state.properties.mass[1], 10.0);
    EXPECT_TRUE(HoldsInvariants(layer));
}

TEST_F(BodyStore, AnyBodyIdNamesABody) {
    // No value is set aside as "no body": zero, a negative and both ends of the 32-bit range must
    // work. The minimum is written as a subtraction because 2147483648 does not fit an int, and a
    // wider type would leave the braced list with mixed types.
    for (BodyId id : {0, -1, -2147483647 - 1, 2147483647}) layer.WriteBodyDataToArrays(MakeBody(id), 0);
    EXPECT_EQ(layer.BodyCount(), 4u);
    EXPECT_TRUE(HoldsInvariants(layer));
}

TEST_F(BodyStore, ListsFollowTheFlagsInOrderOfSetting) {
    for (BodyId id : {1, 2, 3}) layer.WriteBodyDataToArrays(MakeBody(id, flag::Attractor), 0);
    // Setting a bit that is already set appends nothing.
    layer.WriteBodyDataToArrays(MakeBody(2, flag::Attractor), field::Flags);
    EXPECT_EQ(layer.state.Attractors(), Ids({1, 2, 3}));
    // Clearing and setting again moves the body to the end.
    layer.WriteBodyDataToArrays(MakeBody(1, 0), field::Flags);
    EXPECT_EQ(layer.state.Attractors(), Ids({2, 3}));
    // Body 1 was taken out just before, so the attractors go from {2, 3} to {2, 3, 1}. The same
    // write also starts the collidable list.
    layer.WriteBodyDataToArrays(MakeBody(1, flag::Attractor | flag::Collidable), field::Flags);
    EXPECT_EQ(layer.state.Attractors(), Ids({2, 3, 1}));
    EXPECT_EQ(layer.state.Collidables(), Ids({1}));
    // Flags in the record without the Flags bit change nothing.
    layer.WriteBodyDataToArrays(MakeBody(3, flag::Collidable), field::All & ~field::Flags);
    // The record for body 3 carried only Collidable. Had its flags been used, 3 would have left
    // the attractors and joined the collidables.
    EXPECT_EQ(layer.state.Attractors(), Ids({2, 3, 1}));
    EXPECT_EQ(layer.state.Collidables(), Ids({1}));
    EXPECT_TRUE(HoldsInvariants(layer));
}

// A removal leaves a hole in the list's store. A host that sets and clears
// flags over and over (no computation in between) must not make the store
// grow without end: it stays within twice the list, and the list reads back
// in order.
TEST_F(BodyStore, FlagChurnWithoutReadsKeepsTheListStoreBounded) {
    for (BodyId id : {1, 2, 3, 4}) layer.WriteBodyDataToArrays(MakeBody(id, flag::Attractor), 0);
    for (int round = 0; round < 10000; ++round) {
        const BodyId id = 1 + round % 3;  // never the last entry, so each clear leaves a hole
        layer.WriteBodyDataToArrays(MakeBody(id, 0), field::Flags);
        layer.WriteBodyDataToArrays(MakeBody(id, flag::Attractor), field::Flags);
        // Looks only at the stored size, since reading the list here would break the churn without
        // reads that is being tested. If holes were never reclaimed, each round would add an entry
        // and the store would pass 10000.
        ASSERT_LE(layer.state.attractorList.StoredCount(), 16u) << "after round " << round;
    }
    EXPECT_TRUE(HoldsInvariants(layer));
    // Body 4 is never touched, so it ends up first. The last three rounds, 9997 to 9999, set ids
    // 2, 3 and 1 again in that order.
    EXPECT_EQ(layer.state.Attractors(), Ids({4, 2, 3, 1}));
}

TEST_F(BodyStore, ReadWithNoFieldsWritesOnlyTheAlwaysReturnedFields) {
    layer.WriteBodyDataToArrays(MakeBody(8, flag::Repulsive), 0);
    // Settled before values are planted: the add left the computed arrays unwritten, and a later
    // settle inside the read would put zeros over the numbers below.
    layer.state.SettleComputedArrays();
    layer.state.derived.minimumPeriapsis[0] = 3.5;
    layer.state.derived.previousTidalVector[0] = {1.5, 2.5, 3.5};
    // A decoy: this is the current tidal vector, and the read must return the previous one, so no
    // 9.0 may appear in the record.
    layer.state.derived.tidalVector[0] = {9.0, 9.0, 9.0};
    layer.state.derived.tidalChangeRate[0] = 4.5;

    BodyData record = Poisoned(8);
    layer.ReadBodyDataFromArrays(record, 0);
    // Starts from the same poison as the record, so only the fields set below may differ from it.
    // A read that also wrote Position or Mass would fail the memcmp.
    BodyData expected = Poisoned(8);
    expected.Flags = flag::Repulsive;
    expected.MinimumPeriapsis = 3.5;
    expected.TidalVector = {1.5, 2.5, 3.5};  // the previous tidal vector
    expected.TidalChangeRate = 4.5;
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

TEST_F(BodyStore, ReadWithEveryFieldLeavesOnlyIdAndReservedBytes) {
    // The top bit is added to check that the flag word also comes back whole.
    const BodyData written = MakeBody(8, flag::Attractor | 0x80000000u);
    layer.WriteBodyDataToArrays(written, 0);
    layer.state.SettleComputedArrays();
    // The host cannot write these results, so the test puts them straight into the arrays. Each
    // has its own value, so a mix-up between fields would show.
    layer.state.buffers[kCurrentBuffer].acceleration[0] = {-1.0, -2.0, -3.0};
    layer.state.buffers[kCurrentBuffer].angularAcceleration[0] = {-4.0, -5.0, -6.0};
    layer.state.derived.rocheRadius[0] = 0.25;
    layer.state.derived.dominantAttractor[0] = 77;
    layer.state.derived.shortestPeriodPartner[0] = -1;

    BodyData record = Poisoned(8);
    layer.ReadBodyDataFromArrays(record, field::All);
    const BodyData poison = Poisoned(8);
    EXPECT_EQ(record.BodyId, 8);
    // The reserved fields must still hold the 0xAB pattern: a full mask does not give the library
    // leave to write them.
    EXPECT_EQ(record.Reserved0, poison.Reserved0);
    EXPECT_EQ(record.Reserved1, poison.Reserved1);
    EXPECT_EQ(record.Reserved2, poison.Reserved2);
    EXPECT_TRUE(SameBits(record.Position, written.Position));
    EXPECT_TRUE(SameBits(record.Velocity, written.Velocity));
    EXPECT_TRUE(SameBits(record.Acceleration, Vector3d{-1.0, -2.0, -3.0}));
    EXPECT_TRUE(SameBits(record.Orientation, written.Orientation));
    EXPECT_TRUE(SameBits(record.AngularVelocity, written.AngularVelocity));
    EXPECT_TRUE(SameBits(record.AngularAcceleration, Vector3d{-4.0, -5.0, -6.0}));
    EXPECT_TRUE(SameBits(record.Mass, written.Mass));
    EXPECT_TRUE(SameBits(record.Radius, written.Radius));
    EXPECT_TRUE(SameBits(record.AuxiliaryValue, written.AuxiliaryValue));
    EXPECT_EQ(record.Group, written.Group);
    EXPECT_TRUE(SameBits(record.GroupGravityScale, written.GroupGravityScale));
    EXPECT_EQ(record.DominantAttractor, 77u);
    // The array holds -1 and the record's field is unsigned, so the same 32 bits read back as
    // 0xFFFFFFFF.
    EXPECT_EQ(record.ShortestPeriodPartner, 0xFFFFFFFFu);
    EXPECT_TRUE(SameBits(record.RocheRadius, 0.25));
    EXPECT_EQ(record.Flags, written.Flags);
}

TEST_F(BodyStore, GroupScaleComesBackOnlyWithTheGroup) {
    layer.WriteBodyDataToArrays(MakeBody(8), 0);
    BodyData record = Poisoned(8);
    // With every bit but Group set, both the group and its scale must keep their poison, which
    // shows that no other bit brings the scale along.
    layer.ReadBodyDataFromArrays(record, field::All & ~field::Group);
    EXPECT_EQ(record.Group, Poisoned(8).Group);
    EXPECT_TRUE(SameBits(record.GroupGravityScale, Poisoned(8).GroupGravityScale));
}

TEST_F(BodyStore, RoundTripKeepsEveryBitIncludingOddValues) {
    BodyData body = MakeBody(3);
    // Values that == cannot judge: -0.0 equals 0.0, and a NaN does not equal itself. Hence the
    // comparison by bits below.
    body.Position = {-0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()};
    // The smallest positive double, which would turn into zero if anything on the way flushed
    // denormals.
    body.Mass = std::numeric_limits<double>::denorm_min();
    body.Orientation = {0.0, 0.0, 0.0, 2.0};  // stored as given, not normalised
    layer.WriteBodyDataToArrays(body, 0);
    BodyData back = Poisoned(3);
    layer.ReadBodyDataFromArrays(back, field::All);
    EXPECT_TRUE(SameBits(back.Position, body.Position));
    EXPECT_TRUE(SameBits(back.Mass, body.Mass));
    EXPECT_TRUE(SameBits(back.Orientation, body.Orientation));
}

TEST_F(BodyStore, ReadingAnUnknownBodyLeavesTheRecordAlone) {
    // The layer is not left empty, so a read that wrongly fell back to index 0 would copy body 1
    // into the record and be caught.
    layer.WriteBodyDataToArrays(MakeBody(1), 0);
    BodyData record = Poisoned(2);
    layer.ReadBodyDataFromArrays(record, field::All);
    const BodyData poison = Poisoned(2);
    EXPECT_EQ(std::memcmp(&record, &poison, sizeof record), 0);
}

TEST_F(BodyStore, DeleteMovesTheLastBodyAndLeavesDerivedValuesAtTheirIndex) {
    for (BodyId id : {10, 20, 30}) {
        layer.WriteBodyDataToArrays(MakeBody(id, flag::Attractor | flag::Collidable, id), 0);
    }
    layer.state.SettleComputedArrays();
    // Each value is tagged with its index plus one, so that after the delete it is clear whether
    // it moved with a body or stayed in place.
    for (std::size_t i = 0; i < 3; ++i) {
        layer.state.buffers[kCurrentBuffer].acceleration[i] = {double(i + 1), 0.0, 0.0};
        layer.state.buffers[1].position[i] = {double(i + 1), 1.0, 0.0};
        layer.state.derived.tidalChangeRate[i] = double(i + 1);
    }
    // Body 10 frees index 0, and the last body, 30, moves from index 2 to fill it. Body 20 does
    // not move, so indices held from before a delete may name another body afterwards.
    layer.DeleteBodyFromArrays(10);
    ASSERT_TRUE(HoldsInvariants(layer));
    EXPECT_EQ(IndexOf(30), 0u);
    EXPECT_EQ(IndexOf(20), 1u);
    EXPECT_EQ(layer.state.bodyIds.at(0), 30);
    // The lists keep the order in which flags were set, not index order: 20 still comes before 30,
    // although 30 now has the lower index.
    EXPECT_EQ(layer.state.Attractors(), Ids({20, 30}));
    EXPECT_EQ(layer.state.Collidables(), Ids({20, 30}));

    // Built with the same arguments as the stored body 30, so it serves as the expected record for
    // the fields that move with it.
    const BodyData written = MakeBody(30, flag::Attractor | flag::Collidable, 30);
    BodyData back = Poisoned(30);
    layer.ReadBodyDataFromArrays(back, field::All);
    EXPECT_TRUE(SameBits(back.Position, written.Position));
    EXPECT_TRUE(SameBits(back.Velocity, written.Velocity));
    EXPECT_TRUE(SameBits(back.Orientation, written.Orientation));
    EXPECT_TRUE(SameBits(back.AngularVelocity, written.AngularVelocity));
    EXPECT_TRUE(SameBits(back.Mass, written.Mass));
    EXPECT_TRUE(SameBits(back.Radius, written.Radius));
    EXPECT_TRUE(SameBits(back.AuxiliaryValue, written.AuxiliaryValue));
    EXPECT_EQ(back.Group, written.Group);
    EXPECT_TRUE(SameBits(back.GroupGravityScale, written.GroupGravityScale));
    EXPECT_EQ(back.Flags, written.Flags);
    // The deleted body's derived values and working buffers stay at index 0.
    EXPECT_TRUE(SameBits(back.Acceleration, Vector3d{1.0, 0.0, 0.0}));
    // Index 0 was tagged 1.0 and body 30's old index 3.0. Reading 1.0 for body 30 shows that
    // derived values belong to the index until they are computed again.
    EXPECT_TRUE(SameBits(back.TidalChangeRate, 1.0));
    EXPECT_TRUE(SameBits(layer.state.buffers[1].position[0], Vector3d{1.0, 1.0, 0.0}));
}

TEST_F(BodyStore, DeletingTheLastIndexMovesNothing) {
    for (BodyId id : {10, 20, 30}) layer.WriteBodyDataToArrays(MakeBody(id, 0, id), 0);
    // The deleted body is itself the last one, so there is no hole to fill and the others keep
    // their indices.
    layer.DeleteBodyFromArrays(30);
    EXPECT_EQ(IndexOf(10), 0u);
    EXPECT_EQ(IndexOf(20), 1u);
    EXPECT_EQ(layer.state.properties.mass[1], MakeBody(20, 0, 20).Mass);
    EXPECT_TRUE(HoldsInvariants(layer));
}

TEST_F(BodyStore, DeleteOfUnknownOrRepeatedIdsChangesNothing) {
    layer.WriteBodyDataToArrays(MakeBody(1, flag::Attractor), 0);
    layer.DeleteBodyFromArrays(2);
    EXPECT_EQ(layer.BodyCount(), 1u);
    layer.DeleteBodyFromArrays(1);
    // No operation comes between these two deletes, so both wait in the queue together. The second
    // must find nothing left to remove, and the count must end at 0.
    layer.DeleteBodyFromArrays(1);
    EXPECT_EQ(layer.BodyCount(), 0u);
    EXPECT_TRUE(layer.state.Attractors().empty());
    EXPECT_TRUE(HoldsInvariants(layer));
}

TEST_F(BodyStore, ClearEmptiesEverythingButKeepsStorage) {
    for (BodyId id = 0; id < 100; ++id) layer.WriteBodyDataToArrays(MakeBody(id, flag::Attractor), 0);
    // Taken from a working buffer, to show that the storage kept covers more than the arrays the
    // host writes.
    const std::size_t capacity = layer.state.buffers[2].position.capacity();
    layer.Clear();
    EXPECT_EQ(layer.BodyCount(), 0u);
    EXPECT_TRUE(layer.state.Attractors().empty());
    EXPECT_TRUE(HoldsInvariants(layer));
    EXPECT_EQ(layer.state.buffers[2].position.capacity(), capacity);
    layer.WriteBodyDataToArrays(MakeBody(50), 0);
    // Indices start again at 0 after a clear, whatever the new BodyId is.
    EXPECT_EQ(IndexOf(50), 0u);
}

// An add leaves the computed arrays (rates, buffers 1 to 4, derived values)
// unwritten until an operation settles them. Storage that a cleared or
// deleted body held must still read as a new body's zeros: the old values
// are poisoned here and must not come back, while the bodies that stayed
// keep theirs.
TEST_F(BodyStore, ReusedStorageGivesNewBodiesZeroComputedValues) {
    struct Case {
        const char* name;
        void (*reuse)(CPUComputationLayer&);
        // Also the first index that a new body takes after the reuse, so the checks below split at
        // it.
        std::size_t kept;  // bodies 0 .. kept - 1 stay
    };
    const Case cases[] = {
        {"clear", [](CPUComputationLayer& l) { l.Clear(); }, 0},
        {"delete",
         [](CPUComputationLayer& l) {
             // Ids 7 to 9 sit at the tail, so no body moves and 0 to 6 keep both their indices and
             // their poisoned values.
             for (BodyId id = 7; id < 10; ++id) l.DeleteBodyFromArrays(id);
         },
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPUComputationLayer fresh;
        for (BodyId id = 0; id < 10; ++id) fresh.WriteBodyDataToArrays(MakeBody(id, flag::Attractor), 0);
        // Must come before the poisoning: a settle still due for these ten bodies would later
        // write zeros over the poison, and the test would prove nothing.
        fresh.state.SettleComputedArrays();
        fresh.state.ForEachComputedArray(
            [](auto& array) { std::memset(array.data(), 0xAB, array.size() * sizeof(array[0])); });
        c.reuse(fresh);
        // Refills the layer to ten bodies. After the clear this adds ids 10 to 19; after the
        // delete, with 7 kept, the bound is 13 and it adds 10 to 12.
        for (BodyId id = 10; id < 20 - static_cast<BodyId>(c.kept); ++id) fresh.WriteBodyDataToArrays(MakeBody(id), 0);
        ASSERT_EQ(fresh.BodyCount(), 10u);

        for (std::size_t i = 0; i < 10; ++i) {
            // Asks the layer which body is at index i, because after the clear that is 10 + i,
            // while kept bodies still have id i.
            BodyData back = Poisoned(fresh.state.bodyIds[i]);
            fresh.ReadBodyDataFromArrays(back, field::All);
            const bool stayed = i < c.kept;
            // Checks both ways: a new body must read zeros, and a kept one must not, since its
            // poison has to survive. Settling all ten bodies, not just the new ones, would fail
            // here.
            EXPECT_EQ(SameBits(back.Acceleration, Vector3d{0, 0, 0}), !stayed) << i;
            EXPECT_EQ(SameBits(back.RocheRadius, 0.0), !stayed) << i;
            EXPECT_EQ(SameBits(back.TidalVector, Vector3d{0, 0, 0}), !stayed) << i;
            EXPECT_EQ(back.DominantAttractor == 0u, !stayed) << i;
        }
        for (std::uint32_t b = 1; b < kBufferCount; ++b) {
            // Brings working buffer b into position 0 through a layer operation, so what is
            // checked is what a caller would get after a swap.
            fresh.SwapIntegrationBuffers(0, b);
            for (std::size_t i = c.kept; i < 10; ++i) {
                EXPECT_TRUE(SameBits(fresh.state.buffers[0].position[i], Vector3d{0, 0, 0})) << b << " " << i;
                EXPECT_TRUE(SameBits(fresh.state.buffers[0].orientation[i], kIdentityRotation)) << b << " " << i;
            }
            // Swaps back so that the next round again starts with each buffer in its own place.
            fresh.SwapIntegrationBuffers(0, b);
        }
        EXPECT_TRUE(HoldsInvariants(fresh));
    }
}

TEST_F(BodyStore, SwapExchangesAllSixQuantitiesWithoutCopying) {
    layer.WriteBodyDataToArrays(MakeBody(1, 0, 1.0), 0);
    layer.state.SettleComputedArrays();
    // Each quantity gets its own numbers, so that a swap which left one out or crossed two of them
    // would be seen.
    layer.state.buffers[1].position[0] = {9.1, 9.2, 9.3};
    layer.state.buffers[1].velocity[0] = {8.1, 8.2, 8.3};
    layer.state.buffers[1].acceleration[0] = {7.1, 7.2, 7.3};
    layer.state.buffers[1].orientation[0] = {6.1, 6.2, 6.3, 6.4};
    layer.state.buffers[1].angularVelocity[0] = {5.1, 5.2, 5.3};
    layer.state.buffers[1].angularAcceleration[0] = {4.1, 4.2, 4.3};
    // Noted before the swap. Finding the same address in the current buffer afterwards shows that
    // the arrays changed hands and no elements were copied.
    const Vector3d* storage = layer.state.buffers[1].position.data();

    layer.SwapIntegrationBuffers(0, 1);
    EXPECT_EQ(layer.state.buffers[kCurrentBuffer].position.data(), storage);
    BodyData back = Poisoned(1);
    layer.ReadBodyDataFromArrays(back, field::All);
    EXPECT_TRUE(SameBits(back.Position, Vector3d{9.1, 9.2, 9.3}));
    EXPECT_TRUE(SameBits(back.Velocity, Vector3d{8.1, 8.2, 8.3}));
    EXPECT_TRUE(SameBits(back.Acceleration, Vector3d{7.1, 7.2, 7.3}));
    EXPECT_TRUE(SameBits(back.Orientation, Quaterniond{6.1, 6.2, 6.3, 6.4}));
    EXPECT_TRUE(SameBits(back.AngularVelocity, Vector3d{5.1, 5.2, 5.3}));
    EXPECT_TRUE(SameBits(back.AngularAcceleration, Vector3d{4.1, 4.2, 4.3}));
    // Mass is not part of an integration buffer, so the swap leaves it alone.
    EXPECT_TRUE(SameBits(back.Mass, MakeBody(1).Mass));

    // The same pair in reverse order undoes the first swap, so the order of the arguments does not
    // matter.
    layer.SwapIntegrationBuffers(1, 0);
    EXPECT_EQ(layer.state.buffers[1].position.data(), storage);
    EXPECT_TRUE(SameBits(layer.state.buffers[kCurrentBuffer].position[0], MakeBody(1).Position));
    // Swapping a buffer with itself is allowed and must leave its contents intact.
    layer.SwapIntegrationBuffers(3, 3);
    EXPECT_TRUE(SameBits(layer.state.buffers[kCurrentBuffer].position[0], MakeBody(1).Position));
}

TEST_F(BodyStore, SwapRejectsABufferOutsideTheLayerBeforeChangingAnything) {
    layer.WriteBodyDataToArrays(MakeBody(1), 0);
    const Vector3d* storage = layer.state.buffers[kCurrentBuffer].position.data();
    // Valid buffers are 0 to 4. The pairs put the bad index second, then first; 4294967295 would
    // become -1 as a signed int and slip past an upper bound check; {7, 7} must be refused even
    // though swapping equal buffers does nothing.
    for (auto [a, b] : {std::pair{0u, 5u}, {5u, 0u}, {4294967295u, 1u}, {7u, 7u}}) {
        EXPECT_THROW(layer.SwapIntegrationBuffers(a, b), std::out_of_range);
        // The address is unchanged after each refused call, so the range check comes before any
        // array is exchanged.
        EXPECT_EQ(layer.state.buffers[kCurrentBuffer].position.data(), storage);
    }
}

}  // namespace
}  // namespace orrery::test
