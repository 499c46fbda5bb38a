#include "integration/KeplerDrift.h"

#include <cmath>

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
    const double c2 =
        0.5 * (1.0 - z / 12.0 *
                         (1.0 - z / 30.0 *
                                    (1.0 - z / 56.0 *
                                               (1.0 - z / 90.0 *
                                                          (1.0 - z / 132.0 *
                                                                     (1.0 - z / 182.0 * (1.0 - z / 240.0)))))));
    const double c3 =
        (1.0 / 6.0) *
        (1.0 - z / 20.0 *
                   (1.0 - z / 42.0 *
                              (1.0 - z / 72.0 *
                                         (1.0 - z / 110.0 * (1.0 - z / 156.0 * (1.0 - z / 210.0 * (1.0 - z / 272.0)))))));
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
        double f, fp, fpp, g1, g2;
    };
    Value At(double s) const {
        const Stumpff c = StumpffOf(beta * (s * s));
        const double g1 = s * c.c1;
        const double g2 = (s * s) * c.c2;
        const double g3 = (s * s * s) * c.c3;
        return Value{r0 * g1 + eta0 * g2 + mu * g3 - t, r0 * c.c0 + eta0 * g1 + mu * g2, eta0 * c.c0 + zeta0 * g1,
                     g1, g2};
    }
};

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
    orbit.beta = 2.0 * mu / r0 - Dot(v, v);
    orbit.zeta0 = mu - orbit.beta * r0;
    orbit.mu = mu;
    orbit.t = t;

    // The bracket [lo, hi] of s, f(lo) < 0 < f(hi) (for t < 0 mirrored):
    // from 0 (where f = -t) outwards, doubling from a first guess until f
    // changes sign. The guess is t / r0, at most a whole period's span for
    // a bound orbit and at most the s of beta s^2 = -1 for an unbound one,
    // where the Stumpff functions have not yet begun to grow like cosh: the
    // doublings then end within a factor 2 of the root, before they can
    // overflow.
    const double direction = t > 0.0 ? 1.0 : -1.0;
    double limit = HUGE_VAL;
    if (orbit.beta > 0.0) {
        const double root = std::sqrt(orbit.beta);
        const double period = kTwoPi * mu / (orbit.beta * root);
        if (std::fabs(t) >= period) orbit.t = t - period * std::trunc(t / period);
        limit = kTwoPi / root;  // s over one whole period: f(limit) = period - t > 0
    } else if (orbit.beta < 0.0) {
        limit = 1.0 / std::sqrt(-orbit.beta);
    }
    double near = 0.0;
    double s = direction * std::fmin(std::fabs(orbit.t) / r0, limit);
    for (int d = 0; d < kKeplerMaxDoublings; ++d) {
        const double f = orbit.At(s).f;
        if (direction * f >= 0.0 || f != f) break;
        near = s;
        s *= 2.0;
        if (orbit.beta > 0.0 && std::fabs(s) >= limit) {
            s = direction * limit;
            break;
        }
    }
    double lo = direction > 0.0 ? near : s;
    double hi = direction > 0.0 ? s : near;

    int iterations = 0;
    double width = hi - lo;  // of the bracket two iterations back
    while (iterations < kKeplerMaxIterations) {
        const Orbit::Value value = orbit.At(s);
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
        const bool crawling = iterations % 2 == 0 && !(hi - lo < 0.5 * width);
        if (iterations % 2 == 0) width = hi - lo;
        s = next > lo && next < hi && !crawling ? next : 0.5 * (lo + hi);
        if (!(hi - lo > 0x1p-52 * std::fmax(std::fabs(lo), std::fabs(hi)))) break;
    }

    // f and g and their derivatives in the forms that keep the increments
    // small: f - 1 = -mu G2 / r0, g = r0 G1 + eta0 G2 (= t - mu G3 at the
    // root), f' = -mu G1 / (r0 r), g' - 1 = -mu G2 / r.
    const Orbit::Value end = orbit.At(s);
    const double r = end.fp;
    const double fMinusOne = -mu * end.g2 / r0;
    const double g = r0 * end.g1 + orbit.eta0 * end.g2;
    const double fDot = -mu * end.g1 / (r0 * r);
    const double gDotMinusOne = -mu * end.g2 / r;
    position = Vector3d{x.x + (fMinusOne * x.x + g * v.x),  //
                        x.y + (fMinusOne * x.y + g * v.y),  //
                        x.z + (fMinusOne * x.z + g * v.z)};
    velocity = Vector3d{v.x + (fDot * x.x + gDotMinusOne * v.x),  //
                        v.y + (fDot * x.y + gDotMinusOne * v.y),  //
                        v.z + (fDot * x.z + gDotMinusOne * v.z)};
    return iterations;
}

}  // namespace orrery
