// The per-body pair loop: the scalar reference, and the vector paths (a block
// kernel for plain bodies, a diagnostics path for the bodies that want the
// orbit diagnostics) that must equal it bit for bit. All read one
// GravityCall, a plain view of the layer's arrays and the gathered
// attractors, taken before the parallel loop.
#pragma once

#include "gravity/AttractorGather.h"
#include "gravity/OrbitElements.h"
#include "layer/Types.h"
#include "math/CorrectlyRounded.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orrery {

// Start value of the largest squared contribution: a partner must pull harder
// than the smallest normal double to become the dominant attractor.
inline constexpr double kSmallestNormal = std::numeric_limits<double>::min();

// Coefficients of the Roche-lobe estimate r_L = 0.42434 r q^(2/3) / (0.6 q^(2/3) + ln(1 + q^(1/3))),
// which has the form of Eggleton's approximation with a smaller leading coefficient.
inline constexpr double kRocheCoefficient = 0.42434;
inline constexpr double kRocheDenominatorCoefficient = 0.6;
// The exponent is the double nearest 2/3, as in pow(q, 2.0 / 3.0), not the
// real 2/3: math::PowTwoThirds computes q^kTwoThirds correctly rounded, so it
// agrees with the platform's pow wherever that is correctly rounded (and
// q^(2/3) itself differs from it by up to 2^-45 relative, many units in the
// last place for extreme mass ratios). The power, cube root and logarithm of
// the Roche radius are this library's own, correctly rounded, so that every
// platform computes the same bits.
inline constexpr double kTwoThirds = 2.0 / 3.0;
static_assert(kTwoThirds == 0x1.5555555555555p-1);

// Orbit elements are taken only when the pair's barycentre lies more than this
// many radii of body i away from it (otherwise i is essentially the centre).
inline constexpr double kBarycentreRadii = 5.0;
// sqrt(o2) > t, the barycentre test, mostly without its square root. The
// root is correctly rounded and monotonic, so where o2 lies clearly above or
// below t^2 the squares settle the comparison: t2 = t t rounded lies within
// one rounding (u = 2^-53) of t^2, so o2 > t2 (1 + 2^-40) (rounded) puts the
// exact root above t (1 + 2^-43), which rounds above t, and o2 < t2 (1 -
// 2^-40) puts it below t (1 - 2^-42), which rounds to t or below. t2 must be
// normal and finite, so t lies within 1e-150 to 1e150; elsewhere, within the
// margins and for a NaN o2, the root decides.
inline constexpr double kSquaredTestLow = 1e-150;
inline constexpr double kSquaredTestHigh = 1e150;
inline bool RootGreater(double o2, double t) {
    if (t >= kSquaredTestLow && t <= kSquaredTestHigh) {
        const double t2 = t * t;
        if (o2 > t2 * (1.0 + 0x1p-40)) return true;
        if (o2 < t2 * (1.0 - 0x1p-40)) return false;
    }
    return std::sqrt(o2) > t;
}

// Above this eccentricity the partner's radius stands in for the periapsis.
inline constexpr double kNearlyParabolic = 0.99;

// The Roche radius of a partner matters only when it can fall below the
// smallest so far. Its power, cube root and logarithm are most of a
// diagnostics pair's cost, so they are skipped when a bound shows that it
// cannot.
//
// The bound. With q = m_i / m_j, t = q^(1/3), ln(1 + t) <= t and t >=
// min(q, 1) = m / m_j (m = min(m_i, m_j), positive masses),
//   r_L = 0.42434 r t^2 / (0.6 t^2 + ln(1 + t)) >= 0.42434 r t / (0.6 t + 1)
//       >= B = 0.42434 r m / (0.6 m + m_j),
// and in fact r_L >= 1.23 B for every q (the ratio r_L / B is smallest at
// q = 1, where it is 1.6 / (0.6 + ln 2)). It is compared in squares,
// (0.42434 m margin)^2 r2 >= (smallest (0.6 m + m_j))^2, without a root or
// a divide.
//
// Why the computed values obey it, for every double. The masses are both
// within 1e-100 to 1e100 (RocheBoundApplies; zero, negative, NaN and
// infinite masses are evaluated), so q lies within 1e-200 to 1e200, s =
// q^(2/3) and the terms 0.6 m + m_j and 0.42434 m and its square are normal,
// and the computed s and L = log(1 + cbrt(q)) are within a few rounding
// errors of theirs, except that L may be off by an absolute 1.2e-16 (the
// rounding of 1 + t): that changes L by a relative 1.2e-8 at most where t
// >= 1e-8, and where t < 1e-8, r_L / B exceeds 1e15 even with it (r_L / B
// is near 1 / t^2 for small t). The bound decides only when limit =
// smallest (0.6 m + m_j) lies within 1e-140 to 1e140 (whatever the smallest
// so far is: zero, negative, huge or NaN, it declines otherwise):
//   - limit^2 is then normal and finite (1e-280 to 1e280), so the right
//     side is rounded relatively; above 1e140 it would overflow, and an
//     overflowing left side would then compare equal to it and skip a
//     partner whose r_L is finite (so the bound declines there);
//   - a left side at or above it is normal (so rounded relatively); a
//     subnormal or zero one (r2 subnormal or 0) is below it: evaluated;
//   - a left side that overflows (or r2 = +inf) exceeds every finite
//     limit^2 exactly too, and r_L is then above the smallest (or +inf);
//   - a NaN r2 gives a NaN left side: the comparison fails, evaluated;
//   - when it skips, the exact r_L >= B >= smallest (1 - 1e-14) >= 6e-241
//     (limit >= 1e-140, 0.6 m + m_j <= 1.6e100), and every intermediate of
//     the computed r_L (sqrt(r2) 0.42434, its product with s >= r_L (0.6 s
//     + L) and the denominator >= 0.6 s) is normal and finite, so the
//     computed r_L errs by a few rounding errors from the exact one.
// The 23 per cent between r_L and B (and the margin of 1e-9 on top) dwarf
// these roundings: a skipped r_L could never have replaced the minimum.
inline constexpr double kRocheBoundMargin = 1.0 - 1e-9;

// (0.42434 m margin)^2 r^2 and 0.6 m + m_j, as RocheMayBeSmaller takes them.
inline double RocheBoundSquared(double mi, double mj, double r2) {
    const double m = mi < mj ? mi : mj;
    const double c = (kRocheCoefficient * m) * kRocheBoundMargin;
    return (c * c) * r2;
}
inline double RocheBoundDenominator(double mi, double mj) {
    const double m = mi < mj ? mi : mj;
    return kRocheDenominatorCoefficient * m + mj;
}

inline constexpr double kRocheMassLow = 1e-100;
inline constexpr double kRocheMassHigh = 1e100;
// The range of smallest (0.6 m + m_j) within which the bound decides (see
// above): its square stays normal and finite.
inline constexpr double kRocheLimitLow = 1e-140;
inline constexpr double kRocheLimitHigh = 1e140;

inline bool RocheBoundApplies(double mass) { return mass >= kRocheMassLow && mass <= kRocheMassHigh; }

// For masses where the bound applies: false only when the bound proves
// that the Roche radius cannot fall below smallest.
inline bool RocheMayBeSmaller(double boundSquared, double denominator, double smallest) {
    const double limit = smallest * denominator;
    return !(limit >= kRocheLimitLow && limit <= kRocheLimitHigh && boundSquared >= limit * limit);
}

// Masses (and gravitational constants) for which the vector diagnostics
// path's orbit bounds apply (see PairKernelVector.cpp).
inline constexpr double kOrbitBoundLow = 1e-10;
inline constexpr double kOrbitBoundHigh = 1e10;
inline bool OrbitBoundApplies(double value) { return value >= kOrbitBoundLow && value <= kOrbitBoundHigh; }

// Every body whose dense index is a multiple of this gets the diagnostics.
inline constexpr std::int64_t kDiagnosticsStride = 100;

// sum + term with sum as the first operand, also for the processor: when
// both are NaN, x86 and aarch64 return the first operand's NaN, but
// compilers treat + as commutative and may swap the operands, so the sign
// and payload of a NaN sum would depend on the compiler's choice. Pinning
// the order makes the scalar and vector paths agree on those bits too.
inline double AddInOrder(double sum, double term) {
#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
    __asm__("addsd %1, %0" : "+x"(sum) : "x"(term));
    return sum;
#elif defined(__aarch64__) && defined(__GNUC__)
    __asm__("fadd %d0, %d0, %d1" : "+w"(sum) : "w"(term));
    return sum;
#else
    return sum + term;
#endif
}

// AddInOrder as the accumulator takes it (the vector paths pass their lane
// type's ScalarAdd: on x86 a VEX-encoded one).
struct InOrderAdd {
    static double Add(double sum, double term) { return AddInOrder(sum, term); }
};

// Factors by which a test tightens the vector diagnostics path's orbit
// bounds on purpose (see PairKernelVector.cpp), to show that a broken bound
// changes results. 1.0, the bounds as proven, everywhere else.
struct OrbitBoundTightening {
    double unbound = 1.0;
    double periapsis = 1.0;
    double period = 1.0;
    double atRest = 1.0;
    double pull = 1.0;
};

struct GravityCall {
    const AttractorGather* gather;
    std::size_t count;

    const Vector3d* position;
    const Vector3d* velocity;
    const double* mass;
    const double* radius;
    const double* groupScale;
    const std::uint32_t* flags;
    const std::uint32_t* group;

    Vector3d* acceleration;
    BodyId* dominantAttractor;
    BodyId* shortestPeriodPartner;
    double* rocheRadius;
    double* minimumPeriapsis;

    // The gather's remembered Roche factors, or null when it keeps none.
    RocheFactors* rocheFactors;
    std::int64_t rocheRowStride;  // which bodies have rows: every body (1) or every hundredth

    double G;
    double epsilon; // used only when softened (SofteningMode 2)
    OrbitBoundTightening tightening;
    bool diagnostics; // false: accelerations only, the diagnostics arrays untouched
};

inline bool WantsDiagnostics(const GravityCall& call, std::int64_t i) {
    return call.diagnostics && (i % kDiagnosticsStride == 0 || (call.flags[i] & flag::OrbitDiagnostics) != 0);
}

// The Roche-lobe estimate at squared plain separation r2 (no softening, no
// clamp) from the mass ratio's two factors s = q^(2/3) and L = log(1 + q^(1/3)).
inline double RocheRadiusFrom(double r2, double s, double L) {
    return ((std::sqrt(r2) * kRocheCoefficient) * s) / (s * kRocheDenominatorCoefficient + L);
}

// The Roche-lobe estimate of body i (mass mi) with respect to a partner of
// mass mj at squared plain separation r2.
inline double RocheRadius(double mi, double mj, double r2) {
    const double q = mi / mj;
    return RocheRadiusFrom(r2, math::PowTwoThirds(q), math::Log(1.0 + math::Cbrt(q)));
}

// The same, with the mass ratio's factors taken from remembered when they were
// computed for the same q (compared by its bits, so a NaN ratio is
// remembered too), and computed into it otherwise. The same bits either way.
inline double RocheRadius(double mi, double mj, double r2, RocheFactors& remembered) {
    const double q = mi / mj;
    std::uint64_t bits;
    std::memcpy(&bits, &q, sizeof bits);
    if (!remembered.known || remembered.qBits != bits) {
        remembered.powTwoThirds = math::PowTwoThirds(q);
        remembered.logTerm = math::Log(1.0 + math::Cbrt(q));
        remembered.qBits = bits;
        remembered.known = true;
    }
    return RocheRadiusFrom(r2, remembered.powTwoThirds, remembered.logTerm);
}

// Body i's row of remembered Roche factors, or null when the gather keeps none.
inline RocheFactors* RocheFactorsOf(const GravityCall& call, std::int64_t i) {
    if (call.rocheFactors == nullptr || i % call.rocheRowStride != 0) return nullptr;
    return call.rocheFactors + static_cast<std::size_t>(i / call.rocheRowStride) * call.count;
}

// Body i's running values over the attractor list, from their start values
// to the store of its five results: the acceleration sum and the four orbit
// diagnostics. Every path feeds its pairs through this one accumulator in
// list order, so the paths agree on the updates by construction. Partners
// are kept as list positions while the loop runs and become BodyIds at the
// store.
class BodyAccumulator {
public:
    // Body i of mass mi against the attractors of at.
    // rocheFactors is body i's row of remembered Roche factors, or null.
    BodyAccumulator(const AttractorGather& at, double mi, RocheFactors* rocheFactors = nullptr)
        : mass_(at.mass.data()), radius_(at.radius.data()), bodyId_(at.bodyId.data()), rocheFactors_(rocheFactors),
          mi_(mi), rocheBounded_(RocheBoundApplies(mi)) {}

    // The sum plus f a, per component, by Adder's add in order.
    template <class Adder = InOrderAdd>
    void Sum(double fx, double fy, double fz) {
        sx_ = Adder::Add(sx_, fx);
        sy_ = Adder::Add(sy_, fy);
        sz_ = Adder::Add(sz_, fz);
    }

    // The whole sum, formed elsewhere in the same order (a vector lane's).
    void SetSum(double x, double y, double z) {
        sx_ = x;
        sy_ = y;
        sz_ = z;
    }

    // The Roche radius with respect to attractor k at squared separation r2,
    // unless the bound (boundSquared and boundDenominator, as
    // RocheBoundSquared and RocheBoundDenominator form them) shows that it
    // cannot be the smallest. A NaN never replaces the smallest.
    void Roche(std::size_t k, double r2, double boundSquared, double boundDenominator) {
        const double mj = mass_[k];
        if (!(rocheBounded_ && RocheBoundApplies(mj)) || RocheMayBeSmaller(boundSquared, boundDenominator, roche_)) {
            const double rL =
                rocheFactors_ != nullptr ? RocheRadius(mi_, mj, r2, rocheFactors_[k]) : RocheRadius(mi_, mj, r2);
            if (rL < roche_) roche_ = rL;
        }
    }

    // The squared unscaled contribution c2 of attractor k: the strongest
    // pull so far makes k the dominant attractor; a tie keeps the earlier.
    void Pull(std::size_t k, double c2) {
        if (c2 > largest_) {
            largest_ = c2;
            dominant_ = k;
        }
    }

    // Body i's orbit about the barycentre with attractor k. A bound orbit
    // offers its periapsis, or the partner's radius when nearly parabolic;
    // any orbit offers its period, which counts only when positive (an
    // infinite or NaN period never does).
    void Orbit(std::size_t k, bool bound, double eccentricity, double periapsis, double period) {
        if (bound) {
            const double candidate = eccentricity > kNearlyParabolic ? radius_[k] : periapsis;
            if (candidate < periapsisMin_) periapsisMin_ = candidate;
        }
        if (periodMin_ > period && period > 0.0) {
            periodMin_ = period;
            partner_ = k;
        }
    }

    // The running minima and the largest squared contribution so far, for
    // bounds that settle pairs ahead of the accumulator.
    double SmallestRoche() const { return roche_; }
    double LargestPull() const { return largest_; }
    double SmallestPeriapsis() const { return periapsisMin_; }
    double SmallestPeriod() const { return periodMin_; }
    bool RocheBounded() const { return rocheBounded_; }

    // The five results of body i: what was found, or the start values. An
    // evaluation that skips the diagnostics leaves the four untouched.
    void Store(const GravityCall& call, std::int64_t i) const {
        call.acceleration[i] = Vector3d{sx_, sy_, sz_};
        if (!call.diagnostics) return;
        call.dominantAttractor[i] = dominant_ == kNoPartner ? kNoBody : bodyId_[dominant_];
        call.shortestPeriodPartner[i] = partner_ == kNoPartner ? kNoBody : bodyId_[partner_];
        call.rocheRadius[i] = roche_;
        call.minimumPeriapsis[i] = periapsisMin_;
    }

private:
    static constexpr std::size_t kNoPartner = ~std::size_t{0};

    const double* mass_;
    const double* radius_;
    const BodyId* bodyId_;
    RocheFactors* rocheFactors_;
    double mi_;
    bool rocheBounded_;
    double sx_ = 0.0;
    double sy_ = 0.0;
    double sz_ = 0.0;
    double roche_ = kLargestDouble;
    double periapsisMin_ = kLargestDouble;
    double periodMin_ = kLargestDouble;
    double largest_ = kSmallestNormal;  // the largest squared contribution so far
    std::size_t dominant_ = kNoPartner;
    std::size_t partner_ = kNoPartner;
};

// The factor by which a body in group gi with its own group gravity scale
// scale feels an attractor in group gk: members of one group feel each other
// scaled by the body's own factor; "no group" never matches, not even
// itself. A factor of 0 means no pull at all; the pair loops skip the pair.
inline double GroupCoupling(std::uint32_t gi, double scale, std::uint32_t gk) {
    return (gi != kNone && gi == gk) ? scale : 1.0;
}

// The pull of attractor k on a body at pi of radius ri, before the repulsion
// sign and the group factor, and their squared plain separation r2.
template <bool Softened>
inline void Contribution(const AttractorGather& at, std::size_t k, const Vector3d& pi, double ri, double epsilon,
                         double& ax, double& ay, double& az, double& r2) {
    const double dx = at.x[k] - pi.x;
    const double dy = at.y[k] - pi.y;
    const double dz = at.z[k] - pi.z;
    r2 = dx * dx + dy * dy + dz * dz;
    double w;
    if constexpr (Softened) {
        w = 1.0 / std::sqrt(epsilon + dx * dx + dy * dy + dz * dz);
    } else {
        // Contact clamp: the separation in the force law never falls below
        // the sum of the radii, so touching or overlapping bodies feel a
        // bounded pull (and coincident ones exactly none, since d = 0).
        const double contact = ri + at.radius[k];
        w = 1.0 / std::sqrt(std::max(r2, contact * contact));
    }
    const double mG = at.massG[k];
    ax = dx * w * w * w * mG;
    ay = dy * w * w * w * mG;
    az = dz * w * w * w * mG;
}

// Body i's whole sequence over the attractor list, in list order, and the
// store of its five results. The reference for every other path.
template <bool Softened, bool Diagnostics>
void ComputeBodyScalar(const GravityCall& call, std::int64_t i) {
    const AttractorGather& at = *call.gather;
    const Vector3d pi = call.position[i];
    const std::uint32_t gi = call.group[i];
    const double scaleI = call.groupScale[i];
    const bool repulsiveI = (call.flags[i] & flag::Repulsive) != 0;
    const double ri = call.radius[i];
    const double mi = call.mass[i];
    const double epsilon = call.epsilon;
    const double G = call.G;

    BodyAccumulator body(at, mi, Diagnostics ? RocheFactorsOf(call, i) : nullptr);
    for (std::size_t k = 0; k < call.count; ++k) {
        const std::int32_t j = at.index[k];
        if (j == i) continue;
        const double f = GroupCoupling(gi, scaleI, at.group[k]);
        if (f == 0.0) continue;

        double ax, ay, az, r2;
        Contribution<Softened>(at, k, pi, ri, epsilon, ax, ay, az, r2);
        if (repulsiveI || at.repulsive[k] != 0) {
            ax = -ax;
            ay = -ay;
            az = -az;
        }
        body.Sum(f * ax, f * ay, f * az);

        if constexpr (Diagnostics) {
            const double mj = at.mass[k];
            body.Roche(k, r2, RocheBoundSquared(mi, mj, r2), RocheBoundDenominator(mi, mj));
            body.Pull(k, ax * ax + ay * ay + az * az);

            const Vector3d pj{at.x[k], at.y[k], at.z[k]};
            const double inverseTotal = 1.0 / (mi + mj);
            const double bx = (mi * pi.x + pj.x * mj) * inverseTotal;
            const double by = (mi * pi.y + pj.y * mj) * inverseTotal;
            const double bz = (mi * pi.z + pj.z * mj) * inverseTotal;
            const double ox = pi.x - bx;
            const double oy = pi.y - by;
            const double oz = pi.z - bz;
            if (!RootGreater(ox * ox + oy * oy + oz * oz, kBarycentreRadii * ri)) continue;

            double apoapsis;
            double periapsis;
            double semiMajorAxis;
            double eccentricity;
            double period;
            const bool bound = CalculateOrbitElements(G, call.velocity[j], call.velocity[i], pj, pi, mj, mi,
                                                      apoapsis, periapsis, semiMajorAxis, eccentricity, period);
            body.Orbit(k, bound, eccentricity, periapsis, period);
        }
    }
    body.Store(call, i);
}

// The vector paths (gravity/PairKernelVector.cpp: AVX2 on x86-64, NEON on
// aarch64), instantiated for both softening modes; the mode is chosen once,
// by the caller.
//
// Body i with its diagnostics, its acceleration already in the buffer (the
// block kernel or ComputeBodyScalar formed it): every per-pair value (the
// contribution, the Roche bound, the orbit bounds, the barycentre test and
// the orbit elements where no bound settles the pair) sixteen attractors at
// a time in vector registers, then the accumulator, in list order, for the
// entries that can change a result: the same bits as
// ComputeBodyScalar<Softened, true>.
template <bool Softened>
void ComputeDiagnosticsBodyVector(const GravityCall& call, std::int64_t i);

// Bodies are handed to the vector kernel in blocks of this many.
inline constexpr std::int64_t kVectorBlockBodies = 8;

// Bodies first to first + count - 1 (count 1 to kVectorBlockBodies, all
// below N): accelerations bit-identical to ComputeBodyScalar<Softened,
// false>, and the diagnostics' start values. The caller then runs
// ComputeDiagnosticsBodyVector for the bodies that want diagnostics, which
// writes their four diagnostics.
template <bool Softened>
void ComputeBlockVector(const GravityCall& call, std::int64_t first, int count);

}  // namespace orrery
