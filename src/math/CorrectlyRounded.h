// Correctly rounded cube root, natural logarithm and power 2/3 (round to
// nearest, ties to even), computed from +, -, *, / and sqrt alone, so that
// every platform and compiler gets the same, best possible double. The
// platform's libm differs between systems (glibc picks FMA variants at run
// time on x86-64, aarch64 has none, Windows' runtime has its own), and its
// results are not always the nearest double.
//
// Each function first evaluates in double-double arithmetic with a bounded
// error and rounds when the whole error interval rounds to one double;
// otherwise (about once in 2^40 arguments) it decides on a slower path:
//  - Cbrt exactly: it compares the cube of the candidate's midpoints with
//    the argument, so Cbrt is correctly rounded for every double.
//  - Log and PowTwoThirds with ~200-bit expansions, error below 2^-150.
//    For log the hardest double argument needs 2^-118 (Lefevre and Muller's
//    search), so Log is correctly rounded for every double. For the power
//    no such search has been made; an argument within 2^-150 of a midpoint
//    would be rounded from the 200-bit value, and the chance that any
//    positive double is one is about 2^-35.
// These guarantees rest on the fast paths' error bounds (math/Paths.h): they
// come from an error analysis, not a formal proof, and lie 2^6 to 2^8 above
// the largest errors measured against MPFR.
#pragma once

namespace orrery::math {

double Cbrt(double x);
double Log(double x);

// x^y for y = 0x1.5555555555555p-1, the double nearest 2/3 (which is
// 2/3 - 1/(3 * 2^53)): the value of pow(x, 2.0 / 3.0), correctly rounded.
// x < 0 gives NaN, +-0 gives +0, +-infinity gives +infinity.
double PowTwoThirds(double x);

}  // namespace orrery::math
