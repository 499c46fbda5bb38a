// The two evaluation paths of each correctly rounded function, for the tests
// (which check the accurate paths on their own and on arguments that the
// fast paths would decide) and for the functions themselves.
#pragma once

#include "math/DoubleDouble.h"
#include "math/Expansion.h"

namespace orrery::math {

// Error bounds, relative to the value, with margin over the analysis.
inline constexpr double kCbrtFastBound = 0x1p-97;
inline constexpr double kLogFastBound = 0x1p-95;
inline constexpr double kPowFastBound = 0x1p-94;
inline constexpr double kAccurateBound = 0x1p-150;

// Cube root of m for 1 <= m < 8.
DoubleDouble CbrtFast(double m);
// RN(cbrt(m)) for 1 <= m < 8, decided exactly near the candidate c.
double CbrtDecide(double m, DoubleDouble c);
Expansion CbrtAccurate(double m);

// ln x for positive finite x.
DoubleDouble LogFast(double x);
// ln x with an absolute error below 2^-59, for the power's exponent.
DoubleDouble LogForPower(double x);
Expansion LogAccurate(double x);

// x^y / 2^(2k) (y the double nearest 2/3) for positive finite x, where
// 2^(3k) is the power of two that takes x into [1, 8).
struct PowParts {
    double m;  // x / 2^(3k)
    int k;
};
PowParts SplitForCubeRoot(double x);
DoubleDouble PowTwoThirdsFast(double x, PowParts parts);
Expansion PowTwoThirdsAccurate(double x, PowParts parts);

// The logarithm's table: -ln(128 / (128 + j)) for j = -37 to 53, as
// double-doubles (nearest double, then the nearest double to the rest).
inline constexpr int kLogTableFirst = -37;
inline constexpr int kLogTableLast = 53;
extern const DoubleDouble kLogTable[kLogTableLast - kLogTableFirst + 1];

}  // namespace orrery::math
