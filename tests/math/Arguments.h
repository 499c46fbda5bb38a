// The arguments the correctly rounded functions are tested on, drawn from a
// seeded generator with integer arithmetic and powers of two only, so that
// every platform draws the same ones: the MPFR comparison checks the first
// million of each range natively, and the stored hashes of the first
// hundred thousand results hold every other platform to the same bits.
#pragma once

#include "math/CorrectlyRounded.h"
#include "math/Rounding.h"
#include "support/Random.h"

#include <bit>
#include <cstdint>
#include <vector>

namespace orrery::math::test {

inline constexpr std::uint64_t kArgumentSeed = 0x9E3779B97F4A7C15ull;

// Any positive finite double, its bit pattern uniform: log-uniform over the
// whole range, subnormals included.
inline double AnyPositive(orrery::test::Random& random) {
    for (;;) {
        const std::uint64_t bits = (random.Bits(32) << 32 | random.Bits(32)) & 0x7FFFFFFFFFFFFFFFull;
        const double x = std::bit_cast<double>(bits);
        if (x > 0.0 && bits < 0x7FF0000000000000ull) return x;
    }
}

// Log-uniform from 2^-40 to 2^41 (about 1e-12 to 2e12): the mass ratios of
// real scenes.
inline double MassRatio(orrery::test::Random& random) {
    const int e = static_cast<int>(random.Below(81)) - 40;
    return random.Between(1.0, 2.0) * PowerOfTwo(e);
}

struct Range {
    const char* name;
    double (*draw)(orrery::test::Random&);
};

inline const std::vector<Range>& MassRatioRanges() {
    static const std::vector<Range> ranges = {
        {"every positive double", AnyPositive},
        {"mass ratios 2^-40 to 2^41", MassRatio},
    };
    return ranges;
}

// The logarithm as the Roche radius takes it, ln(1 + cbrt(q)), and beyond.
inline const std::vector<Range>& LogRanges() {
    static const std::vector<Range> ranges = {
        {"1 + cbrt(q), q a mass ratio", [](orrery::test::Random& r) { return 1.0 + Cbrt(MassRatio(r)); }},
        {"1 + cbrt(q), q any positive double", [](orrery::test::Random& r) { return 1.0 + Cbrt(AnyPositive(r)); }},
        {"every positive double", AnyPositive},
        {"1 - 2^-20 to 1 + 2^-20", [](orrery::test::Random& r) { return 1.0 + (2.0 * r.Unit() - 1.0) * 0x1p-20; }},
    };
    return ranges;
}

}  // namespace orrery::math::test
