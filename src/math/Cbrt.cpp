// Correctly rounded cube root. x = m 2^(3k) with 1 <= m < 8; cbrt(m) from a
// polynomial guess, three Newton steps in double and one in double-double
// whose residual m - y^3 is formed exactly; then rounded, or where the
// rounding is too close to call, decided exactly.
#include "math/CorrectlyRounded.h"
#include "math/Paths.h"
#include "math/Rounding.h"

#include <limits>

namespace orrery::math {

DoubleDouble CbrtFast(double m) {
    // Least-squares quartic for cbrt on [1, 8], relative error under 0.6%.
    double y = 0.648113736364204 +
               m * (0.4229243911148467 + m * (-0.07332671416222843 + m * (0.007966035466033581 +
                                                                          m * -0.00034702077381157734)));
    // Each step squares the relative error: 5e-3, 3e-5, 1e-9, then within
    // the rounding of the step itself (a unit or two in the last place).
    for (int step = 0; step < 3; ++step) y = y - (y * y * y - m) / (3.0 * (y * y));
    // y^3 - m exactly as a sum of parts: y^2 = a + b, y^3 = a y + b y. The
    // leading part c is within a factor two of m, so c - m is exact. The
    // Newton correction then needs only double precision: it is 2^-51 of y
    // at most, and the step leaves an error of the order of its square.
    const DoubleDouble square = TwoProduct(y, y);
    const DoubleDouble high = TwoProduct(square.hi, y);
    const DoubleDouble low = TwoProduct(square.lo, y);
    const double residual = (high.hi - m) + (high.lo + low.hi) + low.lo;
    const double correction = residual / (3.0 * square.hi);
    return FastTwoSum(y, -correction);
}

namespace {

// The sign of m - ((a + b) / 2)^3, exactly: with h = (a / 2, b / 2), the
// cube (h0 + h1)^3 as a sum of exact products. a and b are neighbouring
// doubles in [1, 2].
int SignAgainstMidpointCube(double m, double a, double b) {
    const double h[2] = {0.5 * a, 0.5 * b};
    // (h0 + h1)^2 as four exact products, each two parts.
    double square[8];
    int n = 0;
    for (double u : h) {
        for (double v : h) {
            const DoubleDouble p = TwoProduct(u, v);
            square[n++] = p.hi;
            square[n++] = p.lo;
        }
    }
    ExactSum difference;
    difference.Add(m);
    for (double s : square) {
        for (double u : h) {
            const DoubleDouble p = TwoProduct(s, u);
            difference.Add(-p.hi);
            difference.Add(-p.lo);
        }
    }
    return difference.Sign();
}

}  // namespace

double CbrtDecide(double m, DoubleDouble c) {
    // cbrt(m) lies within a unit in the last place of the candidate, and is
    // never a midpoint (a midpoint's cube has more than 53 bits).
    const double candidate = c.hi + c.lo;
    const double up = NextUp(candidate);
    const double down = NextDown(candidate);
    if (SignAgainstMidpointCube(m, candidate, up) > 0) return up;
    if (SignAgainstMidpointCube(m, candidate, down) < 0) return down;
    return candidate;
}

Expansion CbrtAccurate(double m) {
    // For the power's accurate path: one Newton step from the double-double
    // value, with y^3 - m formed in expansions; the error becomes the
    // square of 2^-100.
    const DoubleDouble c = CbrtFast(m);
    const Expansion y = ToExpansion(c.hi, c.lo);
    const Expansion square = Multiply(y, y);
    Expansion residual = Multiply(square, y);
    ExactSum r;
    r.Add(residual);
    r.Add(-m);
    residual = r.Round();
    const DoubleDouble numerator{residual.c[0], residual.c[1]};
    const DoubleDouble denominator = Multiply(DoubleDouble{square.c[0], square.c[1]}, 3.0);
    const DoubleDouble correction = Divide(numerator, denominator);
    return Add(y, ToExpansion(-correction.hi, -correction.lo));
}

PowParts SplitForCubeRoot(double x) {
    const Decomposed d = Decompose(x);
    // e = 3k + r with 0 <= r < 3, also for negative e.
    int k = d.e / 3;
    int r = d.e - 3 * k;
    if (r < 0) {
        r += 3;
        k -= 1;
    }
    return {d.m * static_cast<double>(1 << r), k};
}

double Cbrt(double x) {
    if (x != x) return x + x;  // NaN, quieted
    if (x == 0.0 || x == std::numeric_limits<double>::infinity() ||
        x == -std::numeric_limits<double>::infinity()) {
        return x;
    }
    const bool negative = x < 0.0;
    const PowParts parts = SplitForCubeRoot(negative ? -x : x);
    const DoubleDouble c = CbrtFast(parts.m);
    double root;
    if (!RoundsAlike(c, kCbrtFastBound, root)) root = CbrtDecide(parts.m, c);
    root *= PowerOfTwo(parts.k);
    return negative ? -root : root;
}

}  // namespace orrery::math
