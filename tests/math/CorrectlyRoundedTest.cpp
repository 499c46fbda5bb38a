// The correctly rounded functions on every platform: special values, exact
// cases, and arguments whose results lie close to a midpoint between two
// doubles, each with the bits MPFR gives (the MPFR comparison itself runs
// natively, in MpfrComparisonTest.cpp).
#include "math/Arguments.h"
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

// Hard cases, with MPFR's results. The logarithms of doubles next to 1 lie
// within 2^-100 relative of a midpoint (in ln(1 + k 2^-52) = k 2^-52 -
// k^2 2^-105 + ..., the second term is an odd number of half units in the
// last place for these k, and only the third decides), too close for the
// double-double path: they are decided on the accurate path. The published
// hardest logarithm (Lefevre and Muller), whose 53 bits are followed by 65
// zeros. And the arguments closest to a midpoint among 6 million random ones
// over the mass-ratio ranges.
const Case kHardCases[] = {
    {Log, "Log", 0x1.ffffffffffffep-1, -0x1.0000000000001p-52},
    {Log, "Log", 0x1.ffffffffffff4p-1, -0x1.8000000000005p-50},
    {Log, "Log", 0x1.fffffffffffd8p-1, -0x1.400000000000dp-48},
    {Log, "Log", 0x1.fffffffffffc8p-1, -0x1.c000000000019p-48},
    {Log, "Log", 0x1.0000000000006p+0, 0x1.7fffffffffffcp-50},
    {Log, "Log", 0x1.0000000000014p+0, 0x1.3fffffffffff4p-48},
    {Log, "Log", 0x1.000000000001cp+0, 0x1.bffffffffffe8p-48},
    {Log, "Log", 0x1.62a88613629b6p+678, 0x1.d6479eba7c971p+8},
    {Cbrt, "Cbrt", 0x1.23ec9ea4b98c4p+225, 0x1.0b746013f3cb3p+75},    // 2^-22.9 units from a midpoint
    {Cbrt, "Cbrt", 0x1.c3e4a3408c13p+11, 0x1.eb1ff430fe478p+3},       // 2^-22.4
    {Cbrt, "Cbrt", 0x1.7522fff4d8eedp+77, 0x1.ccc1134760a06p+25},     // 2^-22.3
    {Cbrt, "Cbrt", 0x1.29ec842eb9cabp-22, 0x1.ab724cef4c433p-8},      // 2^-22.0
    {Cbrt, "Cbrt", 0x1.635aeefde1c55p+763, 0x1.67cc082c3b3f2p+254},   // 2^-21.1
    {PowTwoThirds, "PowTwoThirds", 0x1.e4e604fe13a22p-25, 0x1.edc4e24a3e2f8p-17},   // 2^-26.4
    {PowTwoThirds, "PowTwoThirds", 0x1.6b7fc762dba6cp-3, 0x1.4368187e24c23p-2},     // 2^-23.0
    {PowTwoThirds, "PowTwoThirds", 0x1.fe8037c598ec5p+728, 0x1.ff00052d06254p+485}, // 2^-22.0
    {PowTwoThirds, "PowTwoThirds", 0x1.75fbb2bc217cdp-142, 0x1.9f43b070df8dcp-95},  // 2^-21.6
    {PowTwoThirds, "PowTwoThirds", 0x1.8de5819b86639p-14, 0x1.10a2d970adae1p-9},    // 2^-21.4
};

TEST(CorrectlyRounded, HardCases) {
    for (const Case& c : kHardCases) {
        EXPECT_EQ(Bits(c.f(c.x)), Bits(c.expected)) << c.name << "(" << std::hexfloat << c.x << ")";
    }
}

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

// The first 100,000 results on each range of math/Arguments.h, hashed: the
// MPFR comparison checks these very arguments natively, so equal hashes give
// every platform the correctly rounded results there too.
struct RangeHash {
    double (*f)(double);
    const char* function;
    const test::Range* range;
    std::uint64_t hash;
};

std::uint64_t HashResults(double (*f)(double), const test::Range& range) {
    orrery::test::Random random(test::kArgumentSeed);
    std::uint64_t h = 14695981039346656037ull;  // FNV-1a over the results' bits
    for (int n = 0; n < 100'000; ++n) {
        std::uint64_t bits = Bits(f(range.draw(random)));
        for (int byte = 0; byte < 8; ++byte, bits >>= 8) {
            h ^= bits & 0xFF;
            h *= 1099511628211ull;
        }
    }
    return h;
}

TEST(CorrectlyRounded, SameResultsAsNativeOnTheMpfrCheckedArguments) {
    const auto& ratios = test::MassRatioRanges();
    const auto& logs = test::LogRanges();
    const RangeHash expected[] = {
        {Cbrt, "Cbrt", &ratios[0], 0xfaf8667921ced423ull},
        {Cbrt, "Cbrt", &ratios[1], 0xc5c941d65ab4f8e9ull},
        {PowTwoThirds, "PowTwoThirds", &ratios[0], 0x7cc71c6cb1949640ull},
        {PowTwoThirds, "PowTwoThirds", &ratios[1], 0x64e5a6a96702d642ull},
        {Log, "Log", &logs[0], 0x7d4f191dbd2cf1a5ull},
        {Log, "Log", &logs[1], 0x83942703ce52af6eull},
        {Log, "Log", &logs[2], 0x7a1b8a548078f707ull},
        {Log, "Log", &logs[3], 0xdfeed179c2508546ull},
    };
    for (const RangeHash& e : expected) {
        const std::uint64_t h = HashResults(e.f, *e.range);
        EXPECT_EQ(h, e.hash) << e.function << " over " << e.range->name << ": 0x" << std::hex << h << "ull";
    }
}

}  // namespace
}  // namespace orrery::math
