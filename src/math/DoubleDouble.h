// Error-free transformations and double-double arithmetic from +, -, * and /
// alone (Dekker 1971, Knuth's TwoSum, Veltkamp's splitting), so that they
// give the same bits on every IEEE 754 platform. No fused multiply-add: the
// build forbids contraction, and a product's error is found by splitting.
#pragma once

namespace orrery::math {

// An unevaluated sum hi + lo with |lo| <= ulp(hi) / 2.
struct DoubleDouble {
    double hi;
    double lo;
};

// a + b = s + e exactly, for any a and b (no overflow).
inline DoubleDouble TwoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// a + b = s + e exactly, provided |a| >= |b| (or a = 0).
inline DoubleDouble FastTwoSum(double a, double b) {
    const double s = a + b;
    const double e = b - (s - a);
    return {s, e};
}

// a = hi + lo with hi holding the upper 26 bits: Veltkamp's split with
// 2^27 + 1, exact for |a| < 2^995.
inline DoubleDouble Split(double a) {
    const double c = 134217729.0 * a;
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// a * b = p + e exactly (Dekker), provided no overflow or underflow.
inline DoubleDouble TwoProduct(double a, double b) {
    const double p = a * b;
    const DoubleDouble sa = Split(a);
    const DoubleDouble sb = Split(b);
    const double e = ((sa.hi * sb.hi - p) + sa.hi * sb.lo + sa.lo * sb.hi) + sa.lo * sb.lo;
    return {p, e};
}

// Sums and products of double-doubles; each rounds with a relative error of
// a few units of 2^-106 (the accurate sum survives cancellation).
inline DoubleDouble Add(DoubleDouble a, DoubleDouble b) {
    DoubleDouble s = TwoSum(a.hi, b.hi);
    const DoubleDouble t = TwoSum(a.lo, b.lo);
    s = FastTwoSum(s.hi, s.lo + t.hi);
    return FastTwoSum(s.hi, s.lo + t.lo);
}

inline DoubleDouble Add(DoubleDouble a, double b) {
    const DoubleDouble s = TwoSum(a.hi, b);
    return FastTwoSum(s.hi, s.lo + a.lo);
}

inline DoubleDouble Multiply(DoubleDouble a, DoubleDouble b) {
    const DoubleDouble p = TwoProduct(a.hi, b.hi);
    return FastTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

inline DoubleDouble Multiply(DoubleDouble a, double b) {
    const DoubleDouble p = TwoProduct(a.hi, b);
    return FastTwoSum(p.hi, p.lo + a.lo * b);
}

// a / b: a first quotient, its remainder found exactly, a correction.
inline DoubleDouble Divide(DoubleDouble a, DoubleDouble b) {
    const double q = a.hi / b.hi;
    const DoubleDouble p = Multiply(b, q);
    const double r = ((a.hi - p.hi) - p.lo) + a.lo;
    return FastTwoSum(q, r / b.hi);
}

inline DoubleDouble Divide(DoubleDouble a, double b) {
    const double q = a.hi / b;
    const DoubleDouble p = TwoProduct(q, b);
    const double r = ((a.hi - p.hi) - p.lo) + a.lo;
    return FastTwoSum(q, r / b);
}

}  // namespace orrery::math
