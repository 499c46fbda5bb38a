// Correctly rounded x^y for y the double nearest 2/3. That y is exactly
// 2/3 - d with d = 1/(3 * 2^53), so
//   x^y = x^(2/3) x^-d = cbrt(x)^2 exp(-t),  t = ln(x) / (3 * 2^53),
// with |t| < 2^-45 over the whole double range: exp(-t) is a few terms of
// its series, and ln x is needed only to a small relative accuracy. With
// x = m 2^(3k) (1 <= m < 8), cbrt(x)^2 = cbrt(m)^2 2^(2k); the power of two
// is applied after rounding (the result is always a normal double).
#include "math/CorrectlyRounded.h"
#include "math/Paths.h"
#include "math/Rounding.h"

#include <limits>

namespace orrery::math {

namespace {

constexpr double kTwoToMinus53 = 0x1p-53;

}  // namespace

DoubleDouble PowTwoThirdsFast(double x, PowParts parts) {
    const DoubleDouble c = CbrtFast(parts.m);
    const DoubleDouble c2 = Multiply(c, c);
    // t = ln(x) / (3 * 2^53) needs an absolute error below 2^-100 only.
    const DoubleDouble lnX = LogForPower(x);
    DoubleDouble t = Divide(lnX, 3.0);
    t = {t.hi * kTwoToMinus53, t.lo * kTwoToMinus53};
    // exp(-t) = 1 - t + t^2/2 - ...; t^3/6 is below 2^-136.
    const DoubleDouble e = FastTwoSum(1.0, -t.hi);
    const DoubleDouble expMinusT = FastTwoSum(e.hi, e.lo + (0.5 * (t.hi * t.hi) - t.lo));
    return Multiply(c2, expMinusT);
}

Expansion PowTwoThirdsAccurate(double x, PowParts parts) {
    const Expansion c = CbrtAccurate(parts.m);
    const Expansion c2 = Multiply(c, c);
    const Expansion t = ScaleExactly(Divide(LogAccurate(x), 3.0), kTwoToMinus53);
    // exp(-t) to t^4/24; t^5/120 is below 2^-231.
    const Expansion t2 = Multiply(t, t);
    const Expansion t3 = Multiply(t2, t);
    const Expansion t4 = Multiply(t2, t2);
    Expansion expMinusT = Add(ToExpansion(1.0), Negate(t));
    expMinusT = Add(expMinusT, ScaleExactly(t2, 0.5));
    expMinusT = Add(expMinusT, Negate(Divide(t3, 6.0)));
    expMinusT = Add(expMinusT, Divide(t4, 24.0));
    return Multiply(c2, expMinusT);
}

double PowTwoThirds(double x) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    if (x != x) return x + x;  // NaN, quieted
    if (x == kInfinity || x == -kInfinity) return kInfinity;
    if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();  // y is not an integer
    if (x == 0.0) return 0.0;
    const PowParts parts = SplitForCubeRoot(x);
    double result;
    if (!RoundsAlike(PowTwoThirdsFast(x, parts), kPowFastBound, result)) {
        RoundsAlike(PowTwoThirdsAccurate(x, parts), kAccurateBound, result);
    }
    return result * PowerOfTwo(2 * parts.k);
}

}  // namespace orrery::math
