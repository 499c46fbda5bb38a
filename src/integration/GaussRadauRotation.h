// The orientation update of the adaptive integrator (type 8): the exact
// solution of dq/dt = 1/2 q (x) (w, 0) for an angular velocity w that is
// constant in the body's frame over the step (no operation writes an
// angular acceleration), q(dt) = q (x) exp((w, 0) dt / 2), where the
// exponential of the pure quaternion (v, 0) is (sin|v| v/|v|, cos|v|).
//
// The sine and cosine are this library's own, built from +, -, *, / and
// floor alone (the platforms' sin and cos differ in their last bits), so
// the bits are the same on every platform: the angle is reduced by pi/2 in
// three parts (Cody and Waite), exactly for up to 2^19 quarter turns, and
// beyond that first by an exact remainder of the double nearest 2 pi (which
// is off by about 1e-16 of the angle); the reduced angle, within pi/4, goes
// through Taylor polynomials whose truncation is below 1e-19.
#pragma once

#include "integration/Orientation.h"
#include "layer/Types.h"
#include "math/Vector3.h"

#include <cmath>
#include <limits>

namespace orrery::gauss_radau {

struct SineCosine {
    double sine;
    double cosine;
};

// x modulo y, exactly, for finite x >= 0 and a normal y > 0: subtracting
// y 2^k with y 2^k <= x < y 2^(k+1) is exact (Sterbenz), for k from the
// largest down to 0.
inline double ExactRemainder(double x, double y) {
    if (x < y) return x;
    double multiple = y;
    while (multiple <= 0.5 * x) multiple *= 2.0;
    for (; multiple >= y; multiple *= 0.5) {
        if (x >= multiple) x -= multiple;
    }
    return x;
}

// The coefficients of S(x) = 1/3! - x/5! + ... - x^7/17! and C(x) = 1/4! -
// x/6! + ... - x^7/18!, from the highest power down.
inline constexpr double kSineTerms[8] = {
    -1.0 / 355687428096000.0, 1.0 / 1307674368000.0, -1.0 / 6227020800.0, 1.0 / 39916800.0,
    -1.0 / 362880.0,          1.0 / 5040.0,          -1.0 / 120.0,        1.0 / 6.0,
};
inline constexpr double kCosineTerms[8] = {
    -1.0 / 6402373705728000.0, 1.0 / 20922789888000.0, -1.0 / 87178291200.0, 1.0 / 479001600.0,
    -1.0 / 3628800.0,          1.0 / 40320.0,          -1.0 / 720.0,         1.0 / 24.0,
};

// The polynomial with these coefficients (highest power first) at x.
inline double Horner(const double (&terms)[8], double x) {
    double sum = terms[0];
    for (int k = 1; k < 8; ++k) sum = sum * x + terms[k];
    return sum;
}

// sin and cos of a finite angle >= 0.
inline SineCosine SinCos(double angle) {
    // pi/2 in three parts: two of 33 bits, so that k times each is exact
    // for k <= 2^19, and the rest, rounded.
    constexpr double kHalfPi1 = 1.57079632673412561417e+00;
    constexpr double kHalfPi2 = 6.07710050630396597660e-11;
    constexpr double kHalfPi3 = 2.02226624879595063154e-21;
    constexpr double kTwoOverPi = 6.36619772367581382433e-01;
    constexpr double kTwoPi = 6.28318530717958623200e+00;  // the double nearest 2 pi
    constexpr double kExactTurns = 524288.0;                // 2^19 quarter turns
    if (angle >= kExactTurns * kHalfPi1) angle = ExactRemainder(angle, kTwoPi);
    const double k = std::floor(angle * kTwoOverPi + 0.5);
    const double r = ((angle - k * kHalfPi1) - k * kHalfPi2) - k * kHalfPi3;
    const double r2 = r * r;
    // Taylor polynomials of sin r and cos r to r^17 and r^18:
    // sin r = r - r^3 S(r^2), cos r = 1 - r^2/2 + r^4 C(r^2).
    const double sine = r - (r * r2) * Horner(kSineTerms, r2);
    const double cosine = (1.0 - 0.5 * r2) + (r2 * r2) * Horner(kCosineTerms, r2);
    switch (static_cast<int>(k - 4.0 * std::floor(0.25 * k))) {
        case 0: return {sine, cosine};
        case 1: return {cosine, -sine};
        case 2: return {-sine, -cosine};
        default: return {-cosine, sine};
    }
}

// q (x) exp((w, 0) dt / 2), normalised; q itself, normalised, when w is zero.
// The rotation angle |w| |dt| / 2 saturates at the largest double, so a
// finite w and dt never give a NaN. Non-finite w gives NaN components.
inline Quaterniond ExactTurn(const Quaterniond& q, const Vector3d& w, double dt) {
    const double largest = LargestComponent(w);
    if (largest == 0.0) return NormalizeQuaternion(q);
    // The axis, from w scaled by its largest component so that no square
    // overflows or underflows.
    const Vector3d scaled{w.x / largest, w.y / largest, w.z / largest};
    const double length = std::sqrt(scaled.x * scaled.x + scaled.y * scaled.y + scaled.z * scaled.z);
    const double toward = dt < 0.0 ? -1.0 / length : 1.0 / length;
    const Vector3d axis{scaled.x * toward, scaled.y * toward, scaled.z * toward};
    const double angle =
        std::fmin((largest * length) * (0.5 * std::fabs(dt)), std::numeric_limits<double>::max());
    if (std::isnan(angle)) return Quaterniond{angle, angle, angle, angle};
    const SineCosine turn = SinCos(angle);
    const Quaterniond p{turn.sine * axis.x, turn.sine * axis.y, turn.sine * axis.z, turn.cosine};
    return NormalizeQuaternion(Quaterniond{
        q.w * p.x + q.x * p.w + q.y * p.z - q.z * p.y,
        q.w * p.y + q.y * p.w + q.z * p.x - q.x * p.z,
        q.w * p.z + q.z * p.w + q.x * p.y - q.y * p.x,
        q.w * p.w - q.x * p.x - q.y * p.y - q.z * p.z,
    });
}

}  // namespace orrery::gauss_radau
