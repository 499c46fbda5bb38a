#include "gravity/Gravity.h"

#include "gravity/GravityScene.h"
#include "support/Bits.h"

#include <gtest/gtest.h>

#include <cmath>

namespace orrery {
namespace {

using test::AddBody;
using test::Parameters;
using test::SameBits;

TEST(CalculateAcceleration, TwoBodiesUnderTheClamp) {
    CPUComputationLayer layer;
    AddBody(layer, {.id = 1, .position = {0, 0, 0}, .mass = 2.0, .radius = 0.1});
    AddBody(layer, {.id = 2, .position = {3, 4, 0}, .mass = 5.0, .radius = 0.2});
    layer.CalculateAcceleration(0, Parameters(0.5, 0));
    const double w = 1.0 / std::sqrt(25.0);
    EXPECT_TRUE(SameBits(layer.acceleration[0][0], Vector3d{3.0 * w * w * w * (5.0 * 0.5), 4.0 * w * w * w * (5.0 * 0.5), 0.0}));
    EXPECT_TRUE(SameBits(layer.acceleration[0][1], Vector3d{-3.0 * w * w * w * (2.0 * 0.5), -4.0 * w * w * w * (2.0 * 0.5), 0.0}));
}

}  // namespace
}  // namespace orrery
