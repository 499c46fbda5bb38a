// Correctly rounded natural logarithm. x = m 2^e with sqrt(1/2) <= m <
// sqrt(2), so that e ln 2 and ln m never cancel; then m r = 1 + z with
// r = 128 / (128 + j) the reciprocal of the table point nearest m, and
// ln m = ln(1 + z) - ln r with |z| < 0.0056, ln(1 + z) = 2 atanh(z / (2 + z))
// by its odd series. Near 1 the table point is 1 itself (j = 0), so ln x is
// then the series alone and keeps its relative accuracy.
#include "math/CorrectlyRounded.h"
#include "math/Paths.h"
#include "math/Rounding.h"

#include <limits>

namespace orrery::math {

namespace {

// ln 2 as the sum of four doubles (MPFR, 1000 bits); the first two serve the
// fast path.
constexpr Expansion kLn2{{0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56, 0x1.7b57a079a1934p-111,
                          -0x1.ace93a4ebe5d1p-165}};
constexpr DoubleDouble kThird{0x1.5555555555555p-2, 0x1.5555555555555p-56};
constexpr DoubleDouble kFifth{0x1.999999999999ap-3, -0x1.999999999999ap-57};

// The nearest double to sqrt(2); significands at or above it are halved.
constexpr double kSqrtTwo = 0x1.6a09e667f3bcdp0;

Decomposed Reduce(double x) {
    Decomposed d = Decompose(x);
    if (d.m >= kSqrtTwo) {
        d.m *= 0.5;
        d.e += 1;
    }
    return d;
}

// e ln 2 in double-double: e has at most 11 bits, so e ln2_hi is one exact
// product and e ln2_lo rounds far below the result's last place.
DoubleDouble ExponentTimesLn2(int e) {
    const double k = static_cast<double>(e);
    const DoubleDouble p = TwoProduct(k, kLn2.c[0]);
    return FastTwoSum(p.hi, p.lo + k * kLn2.c[1]);
}

}  // namespace

namespace {

// ln x = e ln 2 - ln r + ln(1 + z): the exponent, the table entry and z.
struct TableReduction {
    int e;
    int j;
    DoubleDouble z;
};

TableReduction ReduceByTable(double x) {
    const Decomposed d = Reduce(x);
    const double t = (d.m - 1.0) * 128.0;  // exact
    const int j = static_cast<int>(t < 0.0 ? t - 0.5 : t + 0.5);
    const double r = 128.0 / (128.0 + j);
    // z = m r - 1 exactly: the product's leading part lies within 1% of 1,
    // so subtracting 1 is exact, and the two remaining parts sum exactly.
    const DoubleDouble p = TwoProduct(d.m, r);
    return {d.e, j, TwoSum(p.hi - 1.0, p.lo)};
}

}  // namespace

DoubleDouble LogForPower(double x) {
    // ln(1 + z) in double, its series to z^7/7 (|z| < 2^-7.5, so the first
    // term left out is below 2^-63): |ln(1 + z)| < 0.0056, so its rounding
    // errors stay below 2^-60 in absolute terms, and the power divides ln x
    // by 3 * 2^53.
    const TableReduction t = ReduceByTable(x);
    const double z = t.z.hi;
    const double log1p =
        z - (z * z) * (0.5 - z * (1.0 / 3.0 - z * (0.25 - z * (0.2 - z * (1.0 / 6.0 - z * (1.0 / 7.0))))));
    const DoubleDouble table = kLogTable[t.j - kLogTableFirst];
    return Add(Add(ExponentTimesLn2(t.e), table), log1p);
}

DoubleDouble LogFast(double x) {
    const TableReduction t = ReduceByTable(x);
    const DoubleDouble z = t.z;

    // s = z / (2 + z), |s| < 2^-8.5; ln(1 + z) = 2s (1 + s^2/3 + s^4/5 + ...).
    const DoubleDouble s = Divide(z, Add(z, 2.0));
    const DoubleDouble s2 = Multiply(s, s);
    // From s^6/7 on the terms are below 2^-53 of the sum and need only
    // double precision; the series stops after s^12/13 (the next is 2^-122).
    const double u = s2.hi;
    const double tail = u * (1.0 / 7.0 + u * (1.0 / 9.0 + u * (1.0 / 11.0 + u * (1.0 / 13.0))));
    DoubleDouble series = Add(kFifth, tail);
    series = Multiply(s2, series);
    series = Add(kThird, series);
    series = Multiply(s2, series);
    series = Add(series, 1.0);
    const DoubleDouble log1p = Multiply(DoubleDouble{2.0 * s.hi, 2.0 * s.lo}, series);

    const DoubleDouble table = kLogTable[t.j - kLogTableFirst];
    return Add(Add(ExponentTimesLn2(t.e), table), log1p);
}

Expansion LogAccurate(double x) {
    // Without the table: s = (m - 1) / (m + 1), |s| < 0.1716, and the odd
    // series to s^67/67, whose first omitted term is below 2^-172.
    constexpr int kLastOdd = 67;
    const Decomposed d = Reduce(x);
    const DoubleDouble sum = TwoSum(d.m, 1.0);
    const Expansion s = Divide(ToExpansion(d.m - 1.0), ToExpansion(sum.hi, sum.lo));
    const Expansion s2 = Multiply(s, s);
    const Expansion one = ToExpansion(1.0);
    Expansion series = Divide(one, static_cast<double>(kLastOdd));
    for (int odd = kLastOdd - 2; odd >= 1; odd -= 2) {
        series = Add(Divide(one, static_cast<double>(odd)), Multiply(s2, series));
    }
    const Expansion logM = ScaleExactly(Multiply(s, series), 2.0);
    return Add(Multiply(kLn2, static_cast<double>(d.e)), logM);
}

double Log(double x) {
    if (x != x) return x + x;  // NaN, quieted
    if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    if (x == std::numeric_limits<double>::infinity()) return x;
    double result;
    if (!RoundsAlike(LogFast(x), kLogFastBound, result)) RoundsAlike(LogAccurate(x), kAccurateBound, result);
    return result;
}

}  // namespace orrery::math
