// A seeded random sequence of writes, deletes, reads, clears and swaps,
// checked against the plain model of support/BodyStoreModel.h (an array of
// per-body records in dense order, with the two lists beside it) after every
// step but most deletes, which the layer keeps pending until the next
// operation: so deletes meet every other operation, in batches of one to
// more than the queue holds.
#include "support/Bits.h"
#include "support/BodyStoreModel.h"
#include "support/Random.h"
#include "support/LayerInvariants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery::test {
namespace {

// Applies the pending deletes (as the next operation would), then compares.
::testing::AssertionResult Agrees(CPUComputationLayer& layer, const BodyStoreModel& model) {
    layer.Settled();
    if (auto r = HoldsInvariants(layer); !r) return r;
    if (layer.BodyCount() != model.bodies.size()) return ::testing::AssertionFailure() << "body count differs";
    if (layer.state.Attractors() != model.attractors) return ::testing::AssertionFailure() << "attractor list differs";
    if (layer.state.Collidables() != model.collidables) return ::testing::AssertionFailure() << "collidable list differs";
    for (std::size_t i = 0; i < model.bodies.size(); ++i) {
        const ModelBody& b = model.bodies[i];
        if (layer.state.bodyIds.at(i) != b.id) {
            return ::testing::AssertionFailure() << "index " << i << " holds the wrong body";
        }
        // The other buffers' values of a body added since the computed arrays
        // were last settled are not yet written (a swap settles them; the
        // model's are zeros).
        const int buffers = i < layer.state.computedSettled ? kBufferCount : 1;
        for (int k = 0; k < buffers; ++k) {
            if (!SameBits(layer.state.buffers[k].position[i], b.buffer[k].position) ||
                !SameBits(layer.state.buffers[k].velocity[i], b.buffer[k].velocity) ||
                !SameBits(layer.state.buffers[k].orientation[i], b.buffer[k].orientation) ||
                !SameBits(layer.state.buffers[k].angularVelocity[i], b.buffer[k].angularVelocity)) {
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
    BodyStoreModel model;
    for (int step = 0; step < 4000; ++step) {
        const int what = pick(100);
        if (what < 55) {
            BodyData record = MakeBody(pick(40) - 5, interestingFlags[pick(6)], random.Between(-10, 10));
            const std::uint32_t mask = static_cast<std::uint32_t>(random.Bits(17));
            layer.WriteBodyDataToArrays(record, mask);
            model.Write(record, mask);
        } else if (what < 80) {
            // Deletes wait in the layer's queue for the next operation; now
            // and then a burst overfills it (most of its BodyIds then unknown
            // or already deleted).
            const int burst = pick(40) == 0 ? 1 + pick(700) : 1;
            for (int k = 0; k < burst; ++k) {
                const BodyId id = pick(40) - 5;
                layer.DeleteBodyFromArrays(id);
                model.Delete(id);
            }
            // Mostly leave them pending, so that the next step meets them.
            if (pick(4) != 0) {
                ASSERT_TRUE(HoldsInvariants(layer)) << "after step " << step;
                continue;
            }
        } else if (what < 86) {
            // A read sees every delete before it.
            const BodyId id = pick(40) - 5;
            BodyData record = MakeBody(id, 0, 1234.0);
            layer.ReadBodyDataFromArrays(record, field::All);
            const long i = model.Find(id);
            if (i >= 0) {
                const ModelBody& b = model.bodies[static_cast<std::size_t>(i)];
                ASSERT_TRUE(SameBits(record.Position, b.buffer[0].position)) << "read of " << id << " at step " << step;
                ASSERT_TRUE(SameBits(record.Mass, b.mass)) << "read of " << id << " at step " << step;
                ASSERT_EQ(record.Flags, b.flags) << "read of " << id << " at step " << step;
            } else {
                ASSERT_TRUE(SameBits(record.Mass, MakeBody(id, 0, 1234.0).Mass)) << "read of gone " << id;
            }
        } else if (what < 98) {
            const int a = pick(kBufferCount), b = pick(kBufferCount);
            layer.SwapIntegrationBuffers(static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b));
            model.Swap(a, b);
        } else {
            layer.Clear();
            model.Clear();
        }
        ASSERT_TRUE(Agrees(layer, model)) << "after step " << step;
    }
}

// The list as the operations read it, each entry with its dense index,
// holes passed over; unlike Entries() it leaves the stored form as it is.
using ReadEntries = std::vector<std::pair<BodyId, std::int32_t>>;

ReadEntries AsRead(const FlagList& list) {
    std::vector<BodyId> ids(list.Count());
    std::vector<std::int32_t> indices(list.Count());
    list.PackEntries(ids.data(), indices.data());
    ReadEntries entries;
    for (std::size_t k = 0; k < ids.size(); ++k) entries.emplace_back(ids[k], indices[k]);
    return entries;
}

// What the read must give: the model's list, each id at its dense index.
ReadEntries ModelRead(const std::vector<BodyId>& list, const BodyStoreModel& model) {
    ReadEntries entries;
    for (const BodyId id : list) entries.emplace_back(id, static_cast<std::int32_t>(model.Find(id)));
    return entries;
}

// How often a list squeezed itself: on a removal, or on an append that found
// its store full. A squeeze leaves no hole where there were some.
struct Squeezes {
    int onRemove = 0;
    int onReserve = 0;

    void Note(const FlagList& list, std::size_t countBefore, std::size_t holesBefore) {
        if (holesBefore == 0 || list.StoredCount() != list.Count()) return;
        ++(list.Count() > countBefore ? onReserve : onRemove);
    }
};

// Churn as a host makes it: long runs of adds, deletes and flag changes over
// a few hundred BodyIds, the lists read as the operations read them now and
// then, squeezed for a read only rarely, so that many removals are pending at
// once (and bodies move, leave and return between reads) and the lists
// squeeze themselves, on removals and on appends; and deletes pending in the
// layer's queue (sometimes more than it holds) until the next write. After
// every step the lists' stored form must be consistent, and the dense order
// the model's once the deletes apply; at every read both lists must be, entry
// for entry, what removing each entry at once would have left.
TEST(BodyStoreModel, LongChurnKeepsTheDenseOrderAndBothListOrders) {
    Random random(20261225);
    auto pick = [&](int n) { return static_cast<int>(random.Below(static_cast<std::uint32_t>(n))); };
    const std::uint32_t flagWords[] = {0, flag::Attractor, flag::Collidable, flag::Attractor | flag::Collidable};

    CPUComputationLayer layer;
    BodyStoreModel model;
    FlagList* const lists[] = {&layer.state.attractorList, &layer.state.collidableList};
    Squeezes squeezes[2];
    for (int step = 0; step < 60000; ++step) {
        std::size_t countBefore[2], holesBefore[2];
        for (int l = 0; l < 2; ++l) {
            countBefore[l] = lists[l]->Count();
            holesBefore[l] = lists[l]->StoredCount() - countBefore[l];
        }
        const int what = pick(100);
        const BodyId id = pick(300) - 20;
        if (what < 40) {
            // Adds and rewrites; a known body keeps its fields unless the
            // mask names them.
            BodyData record = MakeBody(id, flagWords[pick(4)], random.Between(-1, 1));
            const std::uint32_t mask = pick(2) == 0 ? field::All : static_cast<std::uint32_t>(random.Bits(16));
            layer.WriteBodyDataToArrays(record, mask);
            model.Write(record, mask);
        } else if (what < 70) {
            // Flag changes alone.
            const BodyData record = MakeBody(id, flagWords[pick(4)]);
            layer.WriteBodyDataToArrays(record, field::Flags);
            model.Write(record, field::Flags);
        } else if (what < 99) {
            // Deletes wait in the layer's queue until the next write; a rare
            // burst overfills it.
            const int burst = pick(200) == 0 ? 1 + pick(1200) : 1;
            for (int k = 0; k < burst; ++k) {
                const BodyId gone = k == 0 ? id : pick(300) - 20;
                layer.DeleteBodyFromArrays(gone);
                model.Delete(gone);
            }
        } else if (pick(20) == 0) {
            layer.Clear();
            model.Clear();
            continue;
        }
        for (int l = 0; l < 2; ++l) squeezes[l].Note(*lists[l], countBefore[l], holesBefore[l]);
        ASSERT_TRUE(HoldsInvariants(layer)) << "after step " << step;
        // The dense order as the next operation sees it: now and then with
        // the pending deletes applied here, else as the next write applies them.
        if (!layer.state.pendingDeletes.empty() && pick(8) != 0) continue;
        const LayerState& settled = layer.Settled();
        ASSERT_EQ(settled.bodyIds.size(), model.bodies.size()) << "after step " << step;
        for (std::size_t i = 0; i < model.bodies.size(); ++i) {
            ASSERT_EQ(settled.bodyIds[i], model.bodies[i].id) << "dense index " << i << " after step " << step;
        }
        if (pick(50) == 0) {
            ASSERT_EQ(AsRead(layer.state.attractorList), ModelRead(model.attractors, model)) << "after step " << step;
            ASSERT_EQ(AsRead(layer.state.collidableList), ModelRead(model.collidables, model)) << "after step " << step;
        }
        if (pick(5000) == 0) {
            ASSERT_EQ(layer.state.Attractors(), model.attractors) << "after step " << step;
            ASSERT_EQ(layer.state.Collidables(), model.collidables) << "after step " << step;
        }
    }
    for (const Squeezes& seen : squeezes) {
        EXPECT_GT(seen.onRemove, 0);
        EXPECT_GT(seen.onReserve, 0);
    }
}

}  // namespace
}  // namespace orrery::test
