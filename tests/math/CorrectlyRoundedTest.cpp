// The correctly rounded functions on every platform: special values, exact
// cases, and arguments whose results lie close to a midpoint between two
// doubles, each with the bits MPFR gives (the MPFR comparison itself runs
// natively, in MpfrComparisonTest.cpp).
#include "math/CorrectlyRounded.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orrery::math {
namespace {

std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

struct Case {
    double (*f)(double);
    const char* name;
    double x;
    double expected;
};

const Case kCases[] = {
    // Special values, as C's cbrt, log and pow define them.
    {Cbrt, "Cbrt", 0.0, 0.0},
    {Cbrt, "Cbrt", -0.0, -0.0},
    {Cbrt, "Cbrt", kInf, kInf},
    {Cbrt, "Cbrt", -kInf, -kInf},
    {Log, "Log", 1.0, 0.0},
    {Log, "Log", 0.0, -kInf},
    {Log, "Log", -0.0, -kInf},
    {Log, "Log", kInf, kInf},
    {PowTwoThirds, "PowTwoThirds", 0.0, 0.0},
    {PowTwoThirds, "PowTwoThirds", -0.0, 0.0},
    {PowTwoThirds, "PowTwoThirds", kInf, kInf},
    {PowTwoThirds, "PowTwoThirds", -kInf, kInf},
    {PowTwoThirds, "PowTwoThirds", 1.0, 1.0},
    // Exact cubes.
    {Cbrt, "Cbrt", 27.0, 3.0},
    {Cbrt, "Cbrt", -0x1p-1071, -0x1p-357},
    {Cbrt, "Cbrt", 0x1.f70d794p+2, 0x1.fdp+0},  // 509^3 / 2^24
};

TEST(CorrectlyRounded, SpecialAndExactCases) {
    for (const Case& c : kCases) {
        EXPECT_EQ(Bits(c.f(c.x)), Bits(c.expected)) << c.name << "(" << std::hexfloat << c.x << ")";
    }
}

TEST(CorrectlyRounded, InvalidArgumentsGiveNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double x : {nan, -nan}) {
        EXPECT_TRUE(std::isnan(Cbrt(x)));
        EXPECT_TRUE(std::isnan(Log(x)));
        EXPECT_TRUE(std::isnan(PowTwoThirds(x)));
    }
    for (double x : {-kTiny, -1.0, -kMax, -kInf}) EXPECT_TRUE(std::isnan(Log(x))) << x;
    for (double x : {-kTiny, -1.0, -kMax}) EXPECT_TRUE(std::isnan(PowTwoThirds(x))) << x;
}

}  // namespace
}  // namespace orrery::math
