/*
 * Checks EstimateError, which compares the positions in two integration buffers and reports the
 * largest distance between a body's two positions, along with that body's id. The fixture first
 * places bodies in buffers 1 and 2 with chosen displacements, then queries the layer with an
 * output id that is reset before each call. The tests cover the maximum itself, zero distances,
 * ties, NaN and infinity. The last two go through the failure paths: the exported function returns
 * 0 and leaves its outputs alone, while a direct call throws.
 */
#include "support/Bits.h"
#include "support/LayerInvariants.h"

#include "cpu/CPUComputationLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace orrery::test {
namespace {

// Bodies 100, 101, ... whose positions in buffer 2 are those of buffer 1
// displaced by the given offsets.
class EstimateErrorScene : public ::testing::Test {
protected:
    // Ids restart at 100 on each call, so a scene is placed with a single call. The body just
    // written is taken to be the last index, and its positions are then overwritten directly: body
    // 100 gets (25, -50, 1) in buffer 1.
    void Place(std::initializer_list<Vector3d> offsets) {
        BodyId id = 100;
        for (const Vector3d& offset : offsets) {
            layer.WriteBodyDataToArrays(MakeBody(id, 0, 0.5 * (id - 100)), field::All);
            layer.state.SettleComputedArrays();
            const std::size_t i = layer.BodyCount() - 1;
            const Vector3d p{0.25 * id, -0.5 * id, 1.0};
            layer.state.buffers[1].position[i] = p;
            layer.state.buffers[2].position[i] = Vector3d{p.x + offset.x, p.y + offset.y, p.z + offset.z};
            ++id;
        }
    }

    double Estimate(std::uint32_t a, std::uint32_t b) {
        // A value that no scene uses, so a call that failed to write the id could not pass on a
        // leftover result.
        body = 12345;
        return layer.EstimateError(a, b, &body);
    }

    CPUComputationLayer layer;
    BodyId body = 0;
};

TEST_F(EstimateErrorScene, ReportsTheLargestDistanceAndItsBody) {
    // The displacements have lengths 0.1, 1.3 and 0.2, so index 1, body 101, must win.
    Place({{0.1, 0.0, 0.0}, {0.3, -0.4, 1.2}, {0.0, 0.2, 0.0}});
    // The distance is formed from the differences as the layer stores them.
    const double dx = layer.state.buffers[2].position[1].x - layer.state.buffers[1].position[1].x;
    const double dy = layer.state.buffers[2].position[1].y - layer.state.buffers[1].position[1].y;
    const double dz = layer.state.buffers[2].position[1].z - layer.state.buffers[1].position[1].z;
    const double expected = std::sqrt(dx * dx + dy * dy + dz * dz);
    EXPECT_TRUE(SameBits(Estimate(1, 2), expected));
    EXPECT_EQ(body, 101);
    EXPECT_TRUE(SameBits(Estimate(2, 1), expected));
    EXPECT_EQ(body, 101);
}

TEST_F(EstimateErrorScene, NothingToReportGivesZeroAndNoBody) {
    EXPECT_TRUE(SameBits(Estimate(0, 1), 0.0));  // no bodies
    EXPECT_EQ(body, kNoBody);
    Place({{0.1, 0.0, 0.0}, {0.0, 0.0, 0.0}});
    // A buffer compared with itself has only zero distances, and a zero distance names no body.
    EXPECT_TRUE(SameBits(Estimate(2, 2), 0.0));
    EXPECT_EQ(body, kNoBody);
    layer.state.buffers[2].position = layer.state.buffers[1].position;
    EXPECT_TRUE(SameBits(Estimate(1, 2), 0.0));
    EXPECT_EQ(body, kNoBody);
}

TEST_F(EstimateErrorScene, TiesGoToTheLowerIndex) {
    // Both displacements are exactly 0.5 after rounding (-50.5 to -50 and -51 to -50.5), so this
    // is a true tie.
    Place({{0.0, 0.0, 0.0}, {0.0, 0.5, 0.0}, {0.0, 0.5, 0.0}});
    EXPECT_TRUE(SameBits(Estimate(1, 2), 0.5));
    EXPECT_EQ(body, 101);
}

TEST_F(EstimateErrorScene, SkipsNaNAndReportsInfinity) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The NaN distances stand before and after the finite one, so neither order may hide it.
    Place({{nan, 0.0, 0.0}, {0.0, 0.0, 0.25}, {0.0, nan, 0.0}});
    EXPECT_TRUE(SameBits(Estimate(1, 2), 0.25));
    EXPECT_EQ(body, 101);

    layer.state.buffers[2].position[1].z = layer.state.buffers[1].position[1].z + nan;
    EXPECT_TRUE(SameBits(Estimate(1, 2), 0.0));
    EXPECT_EQ(body, kNoBody);

    // This replaces the NaN in body 102's y, the only thing that made its distance NaN.
    layer.state.buffers[2].position[2].y = inf;
    EXPECT_EQ(Estimate(1, 2), inf);
    EXPECT_EQ(body, 102);
}

TEST_F(EstimateErrorScene, ThroughTheExportFailuresLeaveTheResultsUnwritten) {
    Place({{0.0, 0.0, 0.5}});
    OrreryLayer handle = static_cast<ComputationLayer*>(&layer);
    double error = -7.0;
    BodyId id = 55;
    ASSERT_EQ(extern_EstimateError(handle, 1, 2, &error, &id), 1);
    EXPECT_TRUE(SameBits(error, 0.5));
    EXPECT_EQ(id, 100);

    // The message names the offending index, read as unsigned: 5, 5 and 4294967295.
    for (const auto& [a, b] : {std::pair<std::uint32_t, std::uint32_t>{5, 1}, {1, 5}, {0xFFFFFFFFu, 0}}) {
        error = -7.0;
        id = 55;
        EXPECT_EQ(extern_EstimateError(handle, a, b, &error, &id), 0);
        EXPECT_STREQ(extern_GetLastError(),
                     ("Integration buffer index " + std::to_string(a == 1 ? b : a) + " is outside the range 0 to 4")
                         .c_str());
        EXPECT_TRUE(SameBits(error, -7.0));
        EXPECT_EQ(id, 55);
    }
    EXPECT_EQ(extern_EstimateError(handle, 1, 2, nullptr, &id), 0);
    EXPECT_EQ(extern_EstimateError(handle, 1, 2, &error, nullptr), 0);
    // Still the value from the loop's last pass, so the call with a null id pointer did not write
    // the error first.
    EXPECT_TRUE(SameBits(error, -7.0));
}

TEST_F(EstimateErrorScene, AMissingIdentityEntryFails) {
    Place({{0.0, 0.0, 0.5}});
    layer.state.bodyIds.clear();  // breaks the layer's invariant on purpose
    EXPECT_THROW(Estimate(1, 2), std::out_of_range);
}

}  // namespace
}  // namespace orrery::test
