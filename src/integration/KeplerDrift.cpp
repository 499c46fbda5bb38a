#include "integration/KeplerDrift.h"

#include <cmath>

#include "math/DoubleDouble.h"

namespace orrery {

namespace {

constexpr double kTwoPi = 6.283185307179586;

inline double Dot(const Vector3d& a, const Vector3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

struct Stumpff {
    double c0, c1, c2, c3;
};

// c0 .. c3 of z: the series of c2 and c3 (eight terms, below 1e-20 relative
// for |z| <= 0.1), c1 = 1 - z c3, c0 = 1 - z c2, after dividing z by 4
// until |z| <= 0.1; then each division undone with
//   c0(4z) = 2 c0^2 - 1, c1(4z) = c0 c1, c2(4z) = c1^2 / 2,
//   c3(4z) = (c2 + c0 c3) / 4.
// A z that is not a number or is infinite ends the divisions at their cap.
Stumpff StumpffOf(double z) {
    int quarterings = 0;
    while (std::fabs(z) > 0.1 && quarterings < 600) {
        z *= 0.25;
        ++quarterings;
    }
    // The polynomials in z with the coefficients (-1)^n / (2n + 2)! and
    // (-1)^n / (2n + 3)!, n = 0 to 7, in Estrin's order (pairs, then pairs
    // of pairs: a shorter chain of dependent operations than Horner's).
    constexpr double k2[8] = {1.0 / 2.0,          -1.0 / 24.0,        1.0 / 720.0,          -1.0 / 40320.0,
                              1.0 / 3628800.0,    -1.0 / 479001600.0, 1.0 / 87178291200.0,  -1.0 / 20922789888000.0};
    constexpr double k3[8] = {1.0 / 6.0,          -1.0 / 120.0,         1.0 / 5040.0,          -1.0 / 362880.0,
                              1.0 / 39916800.0,   -1.0 / 6227020800.0,  1.0 / 1307674368000.0, -1.0 / 355687428096000.0};
    const double z2 = z * z;
    const double z4 = z2 * z2;
    const auto estrin = [z, z2, z4](const double (&k)[8]) {
        return ((k[0] + k[1] * z) + z2 * (k[2] + k[3] * z)) + z4 * ((k[4] + k[5] * z) + z2 * (k[6] + k[7] * z));
    };
    const double c2 = estrin(k2);
    const double c3 = estrin(k3);
    Stumpff c{1.0 - z * c2, 1.0 - z * c3, c2, c3};
    for (int k = 0; k < quarterings; ++k) {
        const Stumpff d{2.0 * c.c0 * c.c0 - 1.0, c.c0 * c.c1, 0.5 * (c.c1 * c.c1), 0.25 * (c.c2 + c.c0 * c.c3)};
        c = d;
    }
    return c;
}

// The orbit's invariants and the Kepler function of the universal anomaly s:
//   f(s) = r0 G1 + eta0 G2 + mu G3 - t, f' = r0 G0 + eta0 G1 + mu G2 = r(s),
//   f'' = eta0 G0 + zeta0 G1, with G_n = s^n c_n(beta s^2).
struct Orbit {
    double r0, eta0, zeta0, beta, mu, t;

    struct Value {
        double f, fp, fpp, g0, g1, g2, g3;
    };
    Value At(double s) const {
        const Stumpff c = StumpffOf(beta * (s * s));
        const double g1 = s * c.c1;
        const double g2 = (s * s) * c.c2;
        const double g3 = (s * s * s) * c.c3;
        return Value{r0 * g1 + eta0 * g2 + mu * g3 - t, r0 * c.c0 + eta0 * g1 + mu * g2, eta0 * c.c0 + zeta0 * g1,
                     c.c0, g1, g2, g3};
    }
    // The same at s + d from the G functions at s (base), by their Taylor
    // series to fifth order in d (G_n' = G_(n-1), G0' = -beta G1, so that
    // G_-1 = -beta G1, G_-2 = -beta G0, G_-3 = beta^2 G1, ...): where
    // d^2 |beta| <= 2^-16 the first term left out, (d^2 |beta|)^3 / 720 of
    // the functions' scale, is below 2^-57, beneath rounding; for beta = 0
    // the series is exact.
    // The same at s + d for a last step |d| <= 2^-50 |s|, to first order
    // in d (the second-order term is below 2^-100 of the scale).
    Value Shift(const Value& at, double d) const {
        const double g0 = at.g0 - beta * (at.g1 * d);
        const double g1 = at.g1 + at.g0 * d;
        const double g2 = at.g2 + at.g1 * d;
        const double g3 = at.g3 + at.g2 * d;
        return Value{0.0, r0 * g0 + eta0 * g1 + mu * g2, 0.0, g0, g1, g2, g3};
    }
    Value Near(const Value& base, double d) const {
        const double h1 = d;
        const double h2 = 0.5 * (d * d);
        const double h3 = h2 * d * (1.0 / 3.0);
        const double h4 = h3 * d * 0.25;
        const double h5 = h4 * d * 0.2;
        const double m1 = -beta * base.g1;  // G_-1
        const double m2 = -beta * base.g0;  // G_-2
        const double m3 = -beta * m1;       // G_-3
        const double m4 = -beta * m2;       // G_-4
        const double m5 = -beta * m3;       // G_-5
        const double g0 = base.g0 + (m1 * h1 + (m2 * h2 + (m3 * h3 + (m4 * h4 + m5 * h5))));
        const double g1 = base.g1 + (base.g0 * h1 + (m1 * h2 + (m2 * h3 + (m3 * h4 + m4 * h5))));
        const double g2 = base.g2 + (base.g1 * h1 + (base.g0 * h2 + (m1 * h3 + (m2 * h4 + m3 * h5))));
        const double g3 = base.g3 + (base.g2 * h1 + (base.g1 * h2 + (base.g0 * h3 + (m1 * h4 + m2 * h5))));
        return Value{r0 * g1 + eta0 * g2 + mu * g3 - t, r0 * g0 + eta0 * g1 + mu * g2, eta0 * g0 + zeta0 * g1,
                     g0, g1, g2, g3};
    }
};

// A drift that ends much nearer the centre than it starts (into periapsis
// on an eccentric orbit) takes the small end position as the difference of
// terms of the size of the start's, f x and g v: in double each rounds by
// 2^-53 of the start distance r0, which at the end, r << r0, is an energy
// error of about 2^-53 (r0 / r)^2. So such a drift, r < r0 / 2, moves the
// body in double-double arithmetic instead (Dekker's, from + - * / alone):
// the orbit's invariants, the Stumpff functions at the root s (their
// series to 11 terms after the same divisions of z by 4, and the doubling
// formulas), the G functions, f - 1, g, f' and g' - 1, and the new state,
// rounded once. s itself stays the double root: an error in it moves the
// state along the orbit, which changes no invariant.
namespace dd {
using math::Add;
using math::Divide;
using math::DoubleDouble;
using math::Multiply;
using math::TwoProduct;

DoubleDouble Negate(DoubleDouble a) { return DoubleDouble{-a.hi, -a.lo}; }
DoubleDouble Dot(const Vector3d& a, const Vector3d& b) {
    return Add(Add(TwoProduct(a.x, b.x), TwoProduct(a.y, b.y)), TwoProduct(a.z, b.z));
}
// sqrt(a) by one Newton step from the double root.
DoubleDouble Sqrt(DoubleDouble a) {
    const double y = std::sqrt(a.hi);
    if (!(y > 0.0)) return DoubleDouble{y, 0.0};
    const DoubleDouble remainder = Add(a, Negate(TwoProduct(y, y)));
    return Add(DoubleDouble{y, 0.0}, remainder.hi / (2.0 * y));
}

void Move(Vector3d& position, Vector3d& velocity, const Vector3d& x, const Vector3d& v, double mu, double s) {
    const DoubleDouble r0 = Sqrt(Dot(x, x));
    const DoubleDouble eta0 = Dot(x, v);
    const DoubleDouble beta = Add(Divide(DoubleDouble{2.0 * mu, 0.0}, r0), Negate(Dot(v, v)));
    const DoubleDouble s2 = TwoProduct(s, s);
    DoubleDouble z = Multiply(beta, s2);
    int quarterings = 0;
    while (std::fabs(z.hi) > 0.1 && quarterings < 600) {
        z = Multiply(z, 0.25);
        ++quarterings;
    }
    // c2 = sum (-z)^n / (2n + 2)!, c3 = sum (-z)^n / (2n + 3)!, n < 11:
    // Horner from the last term, each coefficient 1 / ((2n + 2)(2n + 1))
    // of the one before (exact small integers).
    DoubleDouble c2{0.0, 0.0}, c3{0.0, 0.0};
    for (int n = 10; n >= 0; --n) {
        c2 = Add(DoubleDouble{1.0, 0.0}, Negate(Divide(Multiply(z, c2), static_cast<double>((2 * n + 3) * (2 * n + 4)))));
        c3 = Add(DoubleDouble{1.0, 0.0}, Negate(Divide(Multiply(z, c3), static_cast<double>((2 * n + 4) * (2 * n + 5)))));
    }
    c2 = Divide(c2, 2.0);
    c3 = Divide(c3, 6.0);
    DoubleDouble c0 = Add(DoubleDouble{1.0, 0.0}, Negate(Multiply(z, c2)));
    DoubleDouble c1 = Add(DoubleDouble{1.0, 0.0}, Negate(Multiply(z, c3)));
    for (int k = 0; k < quarterings; ++k) {
        const DoubleDouble d0 = Add(Multiply(Multiply(c0, c0), 2.0), -1.0);
        const DoubleDouble d1 = Multiply(c0, c1);
        const DoubleDouble d2 = Multiply(Multiply(c1, c1), 0.5);
        const DoubleDouble d3 = Multiply(Add(c2, Multiply(c0, c3)), 0.25);
        c0 = d0;
        c1 = d1;
        c2 = d2;
        c3 = d3;
    }
    const DoubleDouble g0 = c0;
    const DoubleDouble g1 = Multiply(c1, s);
    const DoubleDouble g2 = Multiply(c2, s2);
    const DoubleDouble r = Add(Add(Multiply(r0, g0), Multiply(eta0, g1)), Multiply(g2, mu));
    const DoubleDouble muG2 = Multiply(g2, mu);
    const DoubleDouble fMinusOne = Negate(Divide(muG2, r0));
    const DoubleDouble g = Add(Multiply(r0, g1), Multiply(eta0, g2));
    const DoubleDouble fDot = Negate(Divide(Multiply(g1, mu), Multiply(r0, r)));
    const DoubleDouble gDotMinusOne = Negate(Divide(muG2, r));
    const auto moved = [](double a, double b, DoubleDouble p, DoubleDouble q) {
        return Add(Add(Multiply(p, a), Multiply(q, b)), a).hi;
    };
    position = Vector3d{moved(x.x, v.x, fMinusOne, g), moved(x.y, v.y, fMinusOne, g), moved(x.z, v.z, fMinusOne, g)};
    velocity = Vector3d{Add(Add(Multiply(fDot, x.x), Multiply(gDotMinusOne, v.x)), v.x).hi,
                        Add(Add(Multiply(fDot, x.y), Multiply(gDotMinusOne, v.y)), v.y).hi,
                        Add(Add(Multiply(fDot, x.z), Multiply(gDotMinusOne, v.z)), v.z).hi};
}
}  // namespace dd

// The body moved with the G functions at the root: f and g and their
// derivatives in the forms that keep the increments small: f - 1 =
// -mu G2 / r0, g = r0 G1 + eta0 G2 (= t - mu G3 at the root), f' = -mu G1 /
// (r0 r), g' - 1 = -mu G2 / r.
void Move(Vector3d& position, Vector3d& velocity, const Vector3d& x, const Vector3d& v, const Orbit& orbit,
          const Orbit::Value& end, double inverse, double s) {
    const double mu = orbit.mu;
    const double r = end.fp;
    if (r < 0.5 * orbit.r0) {
        dd::Move(position, velocity, x, v, mu, s);
        return;
    }
    const double inverseR = 1.0 / r;
    const double fMinusOne = -mu * end.g2 * inverse;
    const double g = orbit.r0 * end.g1 + orbit.eta0 * end.g2;
    const double fDot = -mu * end.g1 * (inverse * inverseR);
    const double gDotMinusOne = -mu * end.g2 * inverseR;
    position = Vector3d{x.x + (fMinusOne * x.x + g * v.x),  //
                        x.y + (fMinusOne * x.y + g * v.y),  //
                        x.z + (fMinusOne * x.z + g * v.z)};
    velocity = Vector3d{v.x + (fDot * x.x + gDotMinusOne * v.x),  //
                        v.y + (fDot * x.y + gDotMinusOne * v.y),  //
                        v.z + (fDot * x.z + gDotMinusOne * v.z)};
}

}  // namespace

int KeplerDrift(Vector3d& position, Vector3d& velocity, double mu, double t) {
    const Vector3d x = position;
    const Vector3d v = velocity;
    const double r0 = std::sqrt(Dot(x, x));
    if (t == 0.0) return 0;
    if (!(mu > 0.0) || !(mu < HUGE_VAL) || !(r0 > 0.0) || !(std::fabs(t) < HUGE_VAL)) {
        position = Vector3d{x.x + v.x * t, x.y + v.y * t, x.z + v.z * t};
        return 0;
    }
    Orbit orbit{};
    orbit.r0 = r0;
    orbit.eta0 = Dot(x, v);
    const double inverse = 1.0 / r0;  // the divisions are most of a short drift's cost
    orbit.beta = 2.0 * mu * inverse - Dot(v, v);
    orbit.zeta0 = mu - orbit.beta * r0;
    orbit.mu = mu;
    orbit.t = t;

    // The bracket [lo, hi] of s, f(lo) < 0 < f(hi) (for t < 0 mirrored).
    // A bound orbit's is 0 (where f = -t) to a whole period's span, once t
    // is reduced modulo the period. An unbound orbit's is found by doubling
    // from the first guess, at most the s of beta s^2 = -1, where the
    // Stumpff functions have not yet begun to grow like cosh: the doublings
    // end within a factor 2 of the root, before they can overflow. The first
    // guess is the series of s(t) to third order, t / r0 - eta0 t^2 / (2 r0^3)
    // + (eta0^2 / 2 - r0 zeta0 / 6) t^3 / r0^5, or t / r0 where that leaves
    // the bracket.
    // A short drift (|beta| s^2 <= 0.1 at the first guess, well within a
    // period): Newton steps from the guess, the G functions from their
    // Taylor series about it, at most kKeplerShortIterations steps. A drift
    // that does not converge so, or leaves the series' range, starts again
    // on the general path below.
    const auto guess = [&](double time) {
        const double first = time * inverse;
        return first + (first * first) * inverse *
                           (-0.5 * orbit.eta0 +
                            first * inverse * (0.5 * (orbit.eta0 * orbit.eta0) - r0 * orbit.zeta0 * (1.0 / 6.0)));
    };
    const double series = guess(t);
    int iterations = 0;
    if (std::fabs(orbit.beta * (series * series)) <= 0.1 && series * t > 0.0) {
        const Orbit::Value start = orbit.At(series);
        Orbit::Value value = start;
        double s = series;
        // The reciprocal of f' is taken afresh while the steps are longer
        // than 2^-26 of s; the steps after that are so small that the last
        // one's f' serves (its relative change is below the step's).
        double reciprocal = 0.0;
        bool fresh = true;
        for (int k = 0; k < kKeplerShortIterations; ++k) {
            ++iterations;
            if (fresh) reciprocal = 1.0 / value.fp;
            if (!(reciprocal > 0.0)) break;
            const double step = -value.f * reciprocal;
            const double next = s + step;
            const double d = next - series;
            if (!((d * d) * std::fabs(orbit.beta) <= 0x1p-16)) break;
            s = next;  // (s - series = d)
            if (std::fabs(step) <= 0x1p-50 * std::fabs(s)) {
                Move(position, velocity, x, v, orbit, orbit.Shift(value, step), inverse, s);
                return iterations;
            }
            fresh = std::fabs(step) > 0x1p-26 * std::fabs(s);
            value = orbit.Near(start, d);
        }
    }

    const double direction = t > 0.0 ? 1.0 : -1.0;
    double lo = 0.0;
    double hi = 0.0;
    double limit = HUGE_VAL;
    if (orbit.beta > 0.0) {
        const double root = std::sqrt(orbit.beta);
        const double period = kTwoPi * mu / (orbit.beta * root);
        if (std::fabs(t) >= period) orbit.t = t - period * std::trunc(t / period);
        limit = kTwoPi / root;  // s over one whole period: f(limit) = period - t > 0
        (direction > 0.0 ? hi : lo) = direction * limit;
    } else if (orbit.beta < 0.0) {
        limit = 1.0 / std::sqrt(-orbit.beta);
    }
    const double first = orbit.t * inverse;
    double s = guess(orbit.t);
    if (!(direction * s > 0.0 && direction * s < limit)) s = direction * std::fmin(std::fabs(first), limit);
    Orbit::Value value = orbit.At(s);
    if (!(orbit.beta > 0.0)) {
        double inside = 0.0;
        for (int d = 0; d < kKeplerMaxDoublings; ++d) {
            if (direction * value.f >= 0.0 || value.f != value.f) break;
            inside = s;
            s *= 2.0;
            value = orbit.At(s);
        }
        lo = direction > 0.0 ? inside : s;
        hi = direction > 0.0 ? s : inside;
    }

    // value holds f and the G functions at s throughout: from the Stumpff
    // functions at `evaluated` (base), or near it from their Taylor series.
    const double scale = std::fabs(orbit.beta);
    const auto near = [scale](double d) { return (d * d) * scale <= 0x1p-16; };
    double width = hi - lo;  // of the bracket two iterations back
    double evaluated = s;
    Orbit::Value base = value;
    const int shortIterations = iterations;
    while (iterations - shortIterations < kKeplerMaxIterations - kKeplerShortIterations) {
        if (iterations > shortIterations) {
            if (near(s - evaluated)) {
                value = orbit.Near(base, s - evaluated);
            } else {
                value = base = orbit.At(s);
                evaluated = s;
            }
        }
        ++iterations;
        if (value.f == 0.0 || value.f != value.f) break;
        (value.f < 0.0 ? lo : hi) = s;
        // Laguerre-Conway with n = 5.
        const double root = std::sqrt(std::fabs(16.0 * (value.fp * value.fp) - 20.0 * (value.f * value.fpp)));
        const double denominator = value.fp >= 0.0 ? value.fp + root : value.fp - root;
        const double next = s - 5.0 * value.f / denominator;
        // Converged: the step is below 2^-50 of |s| (so s itself stands
        // within rounding of a bracket end).
        if (std::fabs(next - s) <= 0x1p-50 * std::fabs(s)) {
            if (next >= lo && next <= hi) s = next;
            break;
        }
        // A step that would leave the bracket, or a bracket that has not
        // halved over two iterations (Laguerre crawling down the steep side
        // of an unbound orbit's function), bisects instead.
        const bool crawling = (iterations - shortIterations) % 2 == 0 && !(hi - lo < 0.5 * width);
        if ((iterations - shortIterations) % 2 == 0) width = hi - lo;
        s = next > lo && next < hi && !crawling ? next : 0.5 * (lo + hi);
        if (!(hi - lo > 0x1p-52 * std::fmax(std::fabs(lo), std::fabs(hi)))) break;
    }

    // The G functions at the final s.
    const Orbit::Value end = near(s - evaluated) ? orbit.Near(base, s - evaluated) : orbit.At(s);

    Move(position, velocity, x, v, orbit, end, inverse, s);
    return iterations;
}

}  // namespace orrery
