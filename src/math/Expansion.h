// Arithmetic for the rare arguments whose rounding the double-double paths
// cannot decide: numbers held as sums of doubles (Shewchuk's expansions),
// every sum and product formed exactly and only then cut to kTerms doubles,
// about 200 significant bits. Slow (thousands of operations per step) and
// never on the common path.
#pragma once

#include "math/DoubleDouble.h"

namespace orrery::math {

inline constexpr int kTerms = 4;

// value = c[0] + c[1] + c[2] + c[3], with c[0] the leading part and each
// further part below the rounding error of the one before.
struct Expansion {
    double c[kTerms];
};

// An exact running sum of doubles: Shewchuk's grow-expansion with zero
// elimination. The parts stay nonoverlapping and increase in magnitude, so
// the last part carries the sum's sign. Exact as long as nothing overflows.
class ExactSum {
public:
    void Add(double b) {
        double q = b;
        int kept = 0;
        for (int k = 0; k < size_; ++k) {
            const DoubleDouble s = TwoSum(q, parts_[k]);
            q = s.hi;
            if (s.lo != 0.0) parts_[kept++] = s.lo;
        }
        if (q != 0.0) parts_[kept++] = q;
        size_ = kept;
    }
    void Add(const Expansion& e) {
        for (double c : e.c) Add(c);
    }
    void AddProduct(double a, double b) {
        const DoubleDouble p = TwoProduct(a, b);
        Add(p.hi);
        Add(p.lo);
    }

    // -1, 0 or +1: the sign of the exact sum.
    int Sign() const {
        if (size_ == 0) return 0;
        return parts_[size_ - 1] > 0.0 ? 1 : -1;
    }

    // A double within a few units in the last place of the sum: the parts
    // added from the smallest up.
    double Approximate() const {
        double s = 0.0;
        for (int k = 0; k < size_; ++k) s += parts_[k];
        return s;
    }

    // The sum cut to kTerms parts: each part is the approximation of what
    // is left, which is then subtracted exactly.
    Expansion Round() {
        Expansion r{};
        for (double& c : r.c) {
            c = Approximate();
            if (c == 0.0) break;
            Add(-c);
        }
        return r;
    }

private:
    // Each Add keeps at most one more part. The largest sums formed here: a
    // long division's remainder (4 parts and 8 per quotient digit, 44 in
    // all) and the cube of a midpoint against its argument (33).
    static constexpr int kCapacity = 48;
    double parts_[kCapacity];
    int size_ = 0;
};

inline Expansion ToExpansion(double a, double b = 0.0) {
    ExactSum s;
    s.Add(a);
    s.Add(b);
    return s.Round();
}

inline Expansion Add(const Expansion& a, const Expansion& b) {
    ExactSum s;
    s.Add(a);
    s.Add(b);
    return s.Round();
}

inline Expansion Negate(const Expansion& a) {
    Expansion r = a;
    for (double& c : r.c) c = -c;
    return r;
}

// Products of parts below 2^-212 of the leading product are left out.
inline Expansion Multiply(const Expansion& a, const Expansion& b) {
    ExactSum s;
    for (int i = 0; i < kTerms; ++i) {
        for (int j = 0; i + j < kTerms; ++j) s.AddProduct(a.c[i], b.c[j]);
    }
    return s.Round();
}

inline Expansion Multiply(const Expansion& a, double b) {
    ExactSum s;
    for (double c : a.c) s.AddProduct(c, b);
    return s.Round();
}

// Long division: each quotient digit is the approximate remainder over the
// divisor's leading part, and the remainder is updated exactly.
inline Expansion Divide(const Expansion& a, const Expansion& b) {
    ExactSum remainder;
    remainder.Add(a);
    ExactSum quotient;
    for (int digit = 0; digit <= kTerms; ++digit) {
        const double q = remainder.Approximate() / b.c[0];
        if (q == 0.0) break;
        quotient.Add(q);
        for (double c : b.c) {
            const DoubleDouble p = TwoProduct(q, c);
            remainder.Add(-p.hi);
            remainder.Add(-p.lo);
        }
    }
    return quotient.Round();
}

inline Expansion Divide(const Expansion& a, double b) {
    return Divide(a, ToExpansion(b));
}

// a * 2^k for a power of two given as a double; exact while no part leaves
// the normal range.
inline Expansion ScaleExactly(const Expansion& a, double powerOfTwo) {
    Expansion r = a;
    for (double& c : r.c) c *= powerOfTwo;
    return r;
}

}  // namespace orrery::math
