// What the correctly rounded functions share: taking a double apart into
// significand and exponent, powers of two, neighbouring doubles, and the two
// rounding tests (Ziv's strategy: round an approximation whose error is
// bounded, and accept the result only when the whole error interval rounds
// to the same double).
#pragma once

#include "math/DoubleDouble.h"
#include "math/Expansion.h"

#include <bit>
#include <cstdint>

namespace orrery::math {

// 2^k for -1022 <= k <= 1023.
inline double PowerOfTwo(int k) {
    return std::bit_cast<double>(static_cast<std::uint64_t>(k + 1023) << 52);
}

// A positive finite x as m * 2^e with 1 <= m < 2. Subnormals are first
// scaled into the normal range by 2^54, exactly.
struct Decomposed {
    double m;
    int e;
};

inline Decomposed Decompose(double x) {
    int bias = 0;
    if (x < 0x1p-1022) {
        x *= 0x1p54;
        bias = -54;
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const int e = static_cast<int>((bits >> 52) & 0x7FF) - 1023;
    const double m = std::bit_cast<double>((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
    return {m, e + bias};
}

// The next double above and below a positive finite x.
inline double NextUp(double x) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) + 1);
}
inline double NextDown(double x) {
    return std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) - 1);
}

inline double Magnitude(double x) {
    return x < 0.0 ? -x : x;
}

// Fast test. v approximates y with |v - y| <= bound * |v.hi|; bound is a
// power of two, at least 2^-100. Returns true and sets result = RN(y) when
// both ends of the interval round alike. The ends are formed as
// hi + (lo -/+ e) with e twice the bound: the doubled margin covers the
// rounding of lo -/+ e (under 2^-105 |hi|) and the step from |v.hi| to |y|.
inline bool RoundsAlike(DoubleDouble v, double bound, double& result) {
    const double e = 2.0 * bound * Magnitude(v.hi);
    const double low = v.hi + (v.lo - e);
    const double high = v.hi + (v.lo + e);
    if (low != high) return false;
    result = low;
    return true;
}

// Accurate test. v approximates y with |v - y| <= bound * |y|.
// The candidate's two midpoints are compared with v exactly; returns true
// and sets result = RN(y) when y lies clearly between them, otherwise
// leaves result at the nearest double to v.
inline bool RoundsAlike(const Expansion& v, double bound, double& result) {
    const double candidate = v.c[0] + (v.c[1] + (v.c[2] + v.c[3]));
    if (candidate == 0.0) {
        result = candidate;
        return v.c[0] == 0.0;
    }
    if (candidate < 0.0) {
        const bool decided = RoundsAlike(Negate(v), bound, result);
        result = -result;
        return decided;
    }
    const double margin = 2.0 * bound * candidate;
    const double up = NextUp(candidate);
    const double down = NextDown(candidate);
    // v - (candidate + neighbour) / 2, both halves exact.
    ExactSum aboveUpper;
    aboveUpper.Add(v);
    aboveUpper.Add(-0.5 * candidate);
    aboveUpper.Add(-0.5 * up);
    ExactSum aboveLower;
    aboveLower.Add(v);
    aboveLower.Add(-0.5 * candidate);
    aboveLower.Add(-0.5 * down);
    const double overUpper = aboveUpper.Approximate();
    const double overLower = aboveLower.Approximate();
    if (overUpper > margin) {
        result = up;
        return true;
    }
    if (overLower < -margin) {
        result = down;
        return true;
    }
    result = candidate;
    return overUpper < -margin && overLower > margin;
}

}  // namespace orrery::math
