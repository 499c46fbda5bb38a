// The vector paths. Every path evaluates a pair (body i, attractor j) exactly
// as the scalar reference ComputeBodyScalar in gravity/PairKernel.h does,
// the same operations on the same operands in the same order:
//
//   d   = p_j - p_i                                   per component
//   w   = 1 / sqrt(epsilon + dx^2 + dy^2 + dz^2)      softened, epsilon first
//   w   = 1 / sqrt(max(dx^2 + dy^2 + dz^2, (r_i + r_j)^2))   contact clamp
//   a   = d w w w (m_j G)                             left to right
//   a   = -a where body i or body j is repulsive
//   sum = sum + f a                                   f the group factor,
//                                                     in attractor-list order
//
// Block kernel: each lane of a register performs one body i's sequence, so
// the lanes' results equal ComputeBodyScalar bit for bit. Diagnostics path:
// one body, its per-pair values for a chunk of attractors at a time, then the
// shared BodyAccumulator entry by entry in list order. Both are templates
// over the lane type of gravity/Lanes.h; this file instantiates them with
// KernelLanes: Lanes4 (AVX2) on x86-64, where only functions marked for AVX2
// use it, so the library still loads and runs the scalar path on processors
// without it; Lanes2 (NEON, two doubles per register) on aarch64, where NEON
// is always present.
//
// One square root and one divide per pair bound the speed, and both have
// long latencies. The block kernel's pair loop is therefore
// software-pipelined: while the contribution of attractor k is summed, the
// divide of attractor k + 1, the square root of attractor k + 3 and the
// squared separation of attractor k + 4 are issued, so the divider always
// has independent work queued.
#include "gravity/PairKernel.h"

#include "gravity/Lanes.h"

#include <bit>
#include <cstdint>

#if defined(ORRERY_HAS_LANES)

namespace orrery {
namespace {

// Lanes of bodies i: positions, radii and what the group and repulsion
// tests need.
template <class V>
struct BodyLanes {
    V x, y, z;
    V radius;
    V index;   // i as a double
    V sign;    // -0.0 where body i is repulsive, else +0.0
    V group;   // group[i] as a double
    V grouped; // all ones where group[i] is a group (not "no group")
    V scale;   // group gravity scale[i]
};

template <class V>
struct Sums {
    V x, y, z;
};

struct AttractorArrays {
    const double* x;
    const double* y;
    const double* z;
    const double* radius;
    const double* massG;
    const double* index;
    const double* group;
    const double* sign;
};

// What w is one over the square root of, for attractor k.
template <class V, bool Softened>
ORRERY_LANES_INLINE V Denominator(const BodyLanes<V>& h, const AttractorArrays& at, std::size_t k, V epsilon) {
    const V dx = V::Broadcast(at.x + k) - h.x;
    const V dy = V::Broadcast(at.y + k) - h.y;
    const V dz = V::Broadcast(at.z + k) - h.z;
    if constexpr (Softened) {
        return epsilon + dx * dx + dy * dy + dz * dz;
    } else {
        const V r2 = dx * dx + dy * dy + dz * dz;
        const V contact = h.radius + V::Broadcast(at.radius + k);
        // std::max(r2, c2) is (r2 < c2) ? c2 : r2, and Max(a, b) is
        // (a > b) ? a : b: with c2 first, NaNs and ties resolve alike.
        return Max(contact * contact, r2);
    }
}

// Adds f a of attractor k to the sums. Unmasked: every lane takes it (no
// lane is in a group, so f = 1.0, and attractor k is none of the bodies).
// Masked: only the lanes that take attractor k, not body j itself and not
// a group partner whose factor is 0. Skipped lanes keep their sums
// untouched: adding a zero in their place is not the same (0 times an
// infinite pull, as of a body on itself under softening 0, is NaN). The
// separation is formed again here rather than kept from Denominator:
// registers are scarcer than adders.
template <class V, bool Masked, bool Grouped, bool Signed>
ORRERY_LANES_INLINE void AddPair(Sums<V>& s, const BodyLanes<V>& h, const AttractorArrays& at, std::size_t k,
                                 V w) {
    const V one = V::Splat(1.0);
    V f = one;
    V skip = V::Zero();
    if constexpr (Masked) {
        skip = Equal(h.index, V::Broadcast(at.index + k));
        if constexpr (Grouped) {
            f = Select(h.grouped & Equal(h.group, V::Broadcast(at.group + k)), h.scale, one);
            skip = skip | Equal(f, V::Zero());
        }
    }
    const V mG = V::Broadcast(at.massG + k);
    const V dx = V::Broadcast(at.x + k) - h.x;
    const V dy = V::Broadcast(at.y + k) - h.y;
    const V dz = V::Broadcast(at.z + k) - h.z;
    V ax = dx * w * w * w * mG;
    V ay = dy * w * w * w * mG;
    V az = dz * w * w * w * mG;
    if constexpr (Signed) {
        const V sign = h.sign | V::Broadcast(at.sign + k);
        ax = ax ^ sign;
        ay = ay ^ sign;
        az = az ^ sign;
    }
    if constexpr (Masked) {
        s.x = Select(skip, s.x, AddInOrder(s.x, f * ax));
        s.y = Select(skip, s.y, AddInOrder(s.y, f * ay));
        s.z = Select(skip, s.z, AddInOrder(s.z, f * az));
    } else {
        s.x = AddInOrder(s.x, f * ax);
        s.y = AddInOrder(s.y, f * ay);
        s.z = AddInOrder(s.z, f * az);
    }
}

// The pipeline's state at the top of step k: w of attractor k, the square
// roots of k + 1 and k + 2 and the denominator of k + 3.
template <class V>
struct Pipeline {
    V w, root1, root2, denominator3;
};

// One step: the sum of attractor k, the divide of k + 1, the square root of
// k + 3 and the denominator of k + 4.
template <class V, bool Softened, bool Masked, bool Grouped, bool Signed>
ORRERY_LANES_INLINE void Step(Pipeline<V>& p, Sums<V>& s, const BodyLanes<V>& h, const AttractorArrays& at,
                              std::size_t k, V epsilon) {
    const V nextDenominator = Denominator<V, Softened>(h, at, k + 4, epsilon);
    const V nextRoot = Sqrt(p.denominator3);
    const V nextW = V::Splat(1.0) / p.root1;
    AddPair<V, Masked, Grouped, Signed>(s, h, at, k, p.w);
    p.w = nextW;
    p.root1 = p.root2;
    p.root2 = nextRoot;
    p.denominator3 = nextDenominator;
}

// Attractor lists shorter than this skip the pipeline.
inline constexpr std::size_t kPipelinedAttractors = 8;

// The lanes' bodies over all n attractors. selves lists, in ascending order,
// the list positions of those of the bodies that are attractors, ended by
// n; only those steps need the lane test. With a group among the lanes every
// step is masked. The gather's padding makes the look-ahead reads past n
// safe; their results are never summed.
template <class V, bool Softened, bool Grouped, bool Signed>
ORRERY_LANES_FUNCTION __attribute__((noinline)) void RunLanes(const BodyLanes<V>& lanes,
                                                              const AttractorArrays& attractors, std::size_t n,
                                                              V epsilon, const std::size_t* selves, Sums<V>& result) {
    // Local copies, and sums that are written to memory only at the end: no
    // store in the loop, so nothing has to be reloaded for fear of aliasing.
    const BodyLanes<V> h = lanes;
    const AttractorArrays at = attractors;
    const V one = V::Splat(1.0);
    Sums<V> s{V::Zero(), V::Zero(), V::Zero()};
    // A short list is not worth the pipeline, whose look-ahead would be a
    // large share of its roots and divides: every step masked, in order (a
    // masked step of an attractor that no lane skips sums as an unmasked one).
    if (n < kPipelinedAttractors) {
        for (std::size_t k = 0; k < n; ++k) {
            const V w = one / Sqrt(Denominator<V, Softened>(h, at, k, epsilon));
            AddPair<V, true, Grouped, Signed>(s, h, at, k, w);
        }
        result = s;
        return;
    }
    Pipeline<V> p;
    p.w = one / Sqrt(Denominator<V, Softened>(h, at, 0, epsilon));
    p.root1 = Sqrt(Denominator<V, Softened>(h, at, 1, epsilon));
    p.root2 = Sqrt(Denominator<V, Softened>(h, at, 2, epsilon));
    p.denominator3 = Denominator<V, Softened>(h, at, 3, epsilon);
    if constexpr (Grouped) {
        for (std::size_t k = 0; k < n; ++k) Step<V, Softened, true, true, Signed>(p, s, h, at, k, epsilon);
    } else {
        std::size_t k = 0;
        for (const std::size_t* self = selves;; ++self) {
            const std::size_t stop = *self;
            // Unrolled by the pipeline's depth, the rotation of its four
            // values becomes register renaming instead of moves (a tenth of
            // the loop's instructions with either compiler; Clang, which
            // also spills the 1.0 of the divide, gains a few per cent).
#pragma GCC unroll 4
            for (; k < stop; ++k) Step<V, Softened, false, false, Signed>(p, s, h, at, k, epsilon);
            if (k >= n) break;
            Step<V, Softened, true, false, Signed>(p, s, h, at, k, epsilon);
            ++k;
        }
    }
    result = s;
}

// Bodies first to first + count - 1 (count at most V::kWidth): their
// accelerations and the diagnostics' start values. Lanes past count repeat
// body first, the same operations on the same operands, so they raise
// nothing the first lane does not; their results are dropped.
template <class V, bool Softened>
ORRERY_LANES_FUNCTION void RunBodies(const GravityCall& call, const AttractorArrays& at, std::int64_t first,
                                     int count) {
    constexpr int kWidth = V::kWidth;
    // Lane l's body; the lanes are formed in registers, straight from the
    // layer's arrays.
    const auto body = [&](int l) { return first + (l < count ? l : 0); };
    bool grouped = false;
    bool repulsive = false;
    for (int l = 0; l < count; ++l) {
        repulsive = repulsive || (call.flags[first + l] & flag::Repulsive) != 0;
        grouped = grouped || call.group[first + l] != kNone;
    }
    BodyLanes<V> lanes;
    lanes.x = Generate<V>([&](int l) { return call.position[body(l)].x; });
    lanes.y = Generate<V>([&](int l) { return call.position[body(l)].y; });
    lanes.z = Generate<V>([&](int l) { return call.position[body(l)].z; });
    lanes.radius = Generate<V>([&](int l) { return call.radius[body(l)]; });
    lanes.index = Generate<V>([&](int l) { return static_cast<double>(body(l)); });
    lanes.sign = Generate<V>([&](int l) { return (call.flags[body(l)] & flag::Repulsive) != 0 ? -0.0 : 0.0; });
    lanes.group = Generate<V>([&](int l) { return static_cast<double>(call.group[body(l)]); });
    lanes.grouped = NotEqual(lanes.group, V::Splat(static_cast<double>(kNone)));
    lanes.scale = Generate<V>([&](int l) { return call.groupScale[body(l)]; });

    const V epsilon = V::Splat(call.epsilon);
    const std::size_t n = call.count;
    // List positions of the bodies themselves, ascending, ended by n.
    std::size_t selves[kWidth + 1];
    int selfCount = 0;
    for (int l = 0; l < count; ++l) {
        const std::int32_t k = call.gather->slot[first + l];
        if (k < 0) continue;
        int place = selfCount++;
        for (; place > 0 && selves[place - 1] > static_cast<std::size_t>(k); --place) selves[place] = selves[place - 1];
        selves[place] = static_cast<std::size_t>(k);
    }
    selves[selfCount] = n;

    Sums<V> s;
    if (repulsive || call.gather->anyRepulsive) {
        if (grouped) {
            RunLanes<V, Softened, true, true>(lanes, at, n, epsilon, selves, s);
        } else {
            RunLanes<V, Softened, false, true>(lanes, at, n, epsilon, selves, s);
        }
    } else if (grouped) {
        RunLanes<V, Softened, true, false>(lanes, at, n, epsilon, selves, s);
    } else {
        RunLanes<V, Softened, false, false>(lanes, at, n, epsilon, selves, s);
    }

    alignas(V) double x[kWidth], y[kWidth], z[kWidth];
    s.x.Store(x);
    s.y.Store(y);
    s.z.Store(z);
    for (int l = 0; l < count; ++l) {
        BodyAccumulator result(*call.gather, call.mass[first + l]);
        result.SetSum(x[l], y[l], z[l]);
        result.Store(call, first + l);
    }
}

template <class V, bool Softened>
ORRERY_LANES_FUNCTION void RunBlock(const GravityCall& call, std::int64_t first, int count) {
    static_assert(kVectorBlockBodies % V::kWidth == 0);
    const AttractorGather& g = *call.gather;
    const AttractorArrays at{g.x.data(),     g.y.data(),     g.z.data(),
                             g.radius.data(), g.massG.data(), g.indexAsDouble.data(),
                             g.groupAsDouble.data(), g.signBit.data()};
    // The block's bodies a register's width at a time: that many lanes keep
    // the pipeline's state and the sums in registers. A short block runs only
    // the registers that hold one of its bodies.
    for (int lane = 0; lane < count; lane += V::kWidth) {
        RunBodies<V, Softened>(call, at, first + lane, count - lane < V::kWidth ? count - lane : V::kWidth);
    }
}

// The diagnostics path works on Wide<V, kDiagnosticsRegisters>: sixteen
// attractors per chunk with Lanes4, eight with Lanes2. The chunk size
// changes nothing but speed: the accumulator takes the entries in list order.
inline constexpr int kDiagnosticsRegisters = 4;

// Orbit bounds. Most of a diagnostics pair's cost is its orbit elements (four
// square roots and seven divides after the pull's own root and divide), and
// most partners cannot change the two results that they feed: the smallest
// periapsis and the shortest-period partner. Three cheap bounds, formed from
// the pair's separation d = p_j - p_i and relative velocity v = v_j - v_i
// with multiplies and adds only, prove that for most partners, which then
// skip their orbit elements (and the barycentre test that gates them).
//
// Exact relations (M = m_i + m_j, q = m_j / M, D = |d|, V = |v|, H = |d x v|
// = D V sin(theta)). Body i's barycentric position and velocity are exactly
// -q d and -q v, so its h = q^2 (d x v), mu = q^3 G M and the semi-latus
// rectum s = h^2 / mu = q H^2 / (G M). With beta = V^2 D / (G M) the
// eccentricity is e^2 = 1 + beta (beta - 2) sin^2(theta), and for a bound
// orbit a >= s, so the period T = sqrt(K a^3 / mu) >= sqrt(K H^6 / (G M)^4).
//
// Rounding. CalculateOrbitElements computes these through the barycentre,
// which cancels: |c| can be far larger than |p_i - c| = q D. Every bound
// therefore requires (the "conditions", each tested with a factor 2 of
// slack):
//   1. m_i, m_j and G within 1e-10 to 1e10 (so G M within 1e-20 to 2e20),
//      D^2 and V^2 within 1e-20 to 1e20: no NaN, infinity, zero or sign;
//      with 2 and 3 every intermediate of the orbit elements then stays
//      normal and finite (the largest near 1e287), and so do the bounds'
//      own products (the smallest near 1e-280);
//   2. M < 2^40 min(m_i, m_j), and (m_i |p_i| + m_j |p_j|) / (min(m_i, m_j)
//      D) <= 2^24, and the same for the velocities with V: the barycentre
//      (a sum of two rounded products times a rounded inverse) and its
//      velocity then carry an absolute error below 9u (q_i |p_i| + q_j
//      |p_j|) (u = 2^-53, q_i = m_i / M, q_j = q), and r (exactly -q d) and
//      p_j - c (exactly q_i d) are at least min(m_i, m_j) D / M long, so the
//      computed r and u have relative errors below 10 u 2^24 < 1.9e-8 = E,
//      and so do d_i and d_j; mu then errs by less than 4E + 14u < 7.5e-8.
//      The weighted sum, not max(|p_i|, |p_j|), is what matters: a heavy
//      body near the origin keeps its elements accurate against a light
//      partner far out (the Sun a few hundredths of an AU from the
//      barycentre against a light body at 40 AU is near 2^20). It is tested
//      as M^2 |p_i|^2 + m_j^2 D^2 < 2^47 min(m_i, m_j)^2 D^2, as m_i |p_i| +
//      m_j |p_j| <= M |p_i| + m_j D.
//   3. sin^2(theta) >= 1e-4 (tested as (d.v)^2 < (1 - 1e-4) D^2 V^2, true
//      to 1e-12): the computed h errs by less than 3E |r| |u| <= 3E 100.1
//      |h|, relative 5.7e-6; s by 2 x that + 7.5e-8 + 4u < 1.2e-5; e by
//      less than 5.7e-6 beta + 7.5e-8 (the term (u x h) / mu has size up to
//      beta, r / d_i size 1).
// Under these the three bounds hold for the computed values:
//   Unbound: beta^2 >= 17 (V^4 D^2 >= 17 (G M)^2), so beta > 4. Then e^2 -
//     1 >= beta^2 sin^2(theta) / 2 >= 5e-5 beta^2 and e + 1 <= beta + 2 <=
//     1.5 beta, so e - 1 >= 3.3e-5 beta, well above the error of e (below
//     5.8e-6 beta): the computed e exceeds 1, the orbit is not bound (no
//     periapsis), and 1 - e e <= 0 gives a period of +inf, NaN or -0.0,
//     none of which qualifies.
//   Periapsis: a bound orbit has computed e < 1, so e + 1 <= 2 and the
//     computed periapsis s / (e + 1) >= s / 2 (rounding is monotonic). If
//     m_j H^2 > 2 P G M^2 (1 + 1e-4), P the smallest periapsis so far, the
//     exact s > 2 P (1 + 1e-4) and the computed s / 2 > P: the periapsis
//     cannot replace P. Nor can the partner's radius, which stands in above
//     eccentricity 0.99, when r_j >= P: both are required.
//   Nearly circular (for partners whose radius is below P, point masses
//     among them, and for the factor 2 above, which circular orbits waste):
//     with s' = m_j H^2 / (G M^2) and g' = (2 G M - V^2 D) H^2 / (D (G M)^2),
//     formed with one root (D) and two divides, g' is 1 - e^2 of the exact
//     orbit, the vis-viva relation (it is formed from d and v directly, not
//     through the barycentre). If g' > 0.04, then 2 - beta >= 0.02, so the
//     subtraction loses at most a factor 100 and g' errs by below 1e-12 (h
//     by 1e-13 for sin^2(theta) >= 1e-4); the exact e^2 lies within 1e-11
//     of e' = 1 - g' < 0.96, so the exact e < 0.9798 and the computed one
//     (off by below 1.2e-5 for beta < 2) below 0.99: no stand-in, and the
//     computed e <= sqrt(max(e', 0)) + 1.5e-5. The test y = s' (1 - 1e-4) -
//     P (1 + 1e-3) > 0 and y^2 > P^2 e' puts s' (1 - 1e-4) above P (1 + 1e-3
//     + sqrt(e')), and the computed s (within 1.2e-5 of s', which errs by
//     1e-11) above it too, so the computed periapsis s / (e + 1) exceeds P
//     (1 + 4.9e-4). Where y^2 or P^2 e' underflow, their absolute error
//     below 1e-322 moves P sqrt(e') by less than 1e-161, far inside that
//     margin (P >= 1e-100). Every intermediate is
//     normal and finite under the conditions (D within 1e-10 to 1e10, H^2
//     within 1e-44 to 1e40, s' below 1e80).
//   Period: with computed e < 1, 1 - e e lies in (0, 1], so the computed a
//     >= the computed s, and the computed T >= sqrt(K s^3 / mu) as computed,
//     which errs from sqrt(K H^6 / (G M)^4) by less than 1.9e-5. If K H^6 >
//     T^2 (G M)^4 (1 + 1e-4), T the shortest period so far, it cannot
//     qualify; with e >= 1 or NaN it never qualifies (as for Unbound).
//   At rest: when both velocities are exactly zero, the computed u and h
//     are exactly zero, so s = 0 and e = |r (1 / d_i)| lies within a few
//     rounding errors of 1 (under conditions 1 and 2 for m_i, m_j, G M and
//     D^2 and the positions, r is normal and its squares neither underflow
//     nor overflow). A bound orbit then offers only the partner's radius
//     (e > 0.99), and the period is 0 (e < 1), NaN or -0.0 (e >= 1): never
//     positive. So r_j >= P settles the pair.
// A partner skips its orbit elements when the conditions hold and either
// Unbound holds or Periapsis (or Nearly circular) and Period both do, or when the conditions on
// masses, G M, D^2 and positions hold and At rest does. The margins (1e-4 against
// errors below 1.9e-5; a factor near 6 for Unbound) also cover the rounding
// of the bounds' own few products. P and T outside 1e-100 to 1e100 (the
// start values among them) disable their bound. The comparisons are strict,
// except r_j >= P: a tie leaves a pair open. A chunk's bounds use the
// minima from before the chunk two places earlier was consumed: the minima
// only fall, so a proof against an older one still holds.
inline constexpr double kBoundLow = 1e-20;  // of D^2 and V^2
inline constexpr double kBoundHigh = 1e20;
inline constexpr double kMinimumLow = 1e-100;
inline constexpr double kMinimumHigh = 1e100;
// ((m_i |p_i| + m_j |p_j|) / (min m D))^2 <= 2^48, tested as M^2 |p_i|^2 +
// m_j^2 D^2 < 2^47 (min m)^2 D^2 (see condition 2), and M < 2^40 min m.
inline constexpr double kCancellationSquared = 0x1p47;
inline constexpr double kMassRatioLimit = 0x1p40;
inline constexpr double kRadialLimit = 1e-4;                 // sin^2(theta)
inline constexpr double kUnboundBetaSquared = 17.0;
inline constexpr double kOrbitBoundMargin = 1.0 + 1e-4;
inline constexpr double kNearlyCircularLimit = 0.04;         // of 1 - e^2
inline constexpr double kNearlyCircularShrink = 1.0 - 1e-4;  // on s
inline constexpr double kNearlyCircularMargin = 1.0 + 1e-3;  // on P
inline constexpr double kPullDenominatorLow = 1e-100;
inline constexpr double kPullDenominatorHigh = 1e100;
inline constexpr double kPullSeparationLow = 1e-200;  // of r2
inline constexpr double kPullSeparationHigh = 1e200;
inline constexpr double kPullMassLow = 1e-300;  // of (m_j G)^2
inline constexpr double kPullMassHigh = 1e300;
inline constexpr double kPullLow = 1e-250;
inline constexpr double kPullHigh = 1e250;
inline constexpr double kPullMargin = 1.0 + 1e-12;

// One chunk of pairs: which entries can change a result, and the orbit
// elements where they are wanted, each formed as the scalar reference forms
// it. An entry is closed when it is skipped, or when its Roche radius is
// proven not to be the smallest (as RocheMayBeSmaller decides it) and its
// pull proven no stronger than the strongest so far: then the accumulator
// passes it by, since its Roche and Pull would change nothing, and neither
// would its orbit (skipped, or not wanted). For open entries and those whose
// orbit elements are wanted, the accumulator forms the pull and the Roche
// radius as the scalar reference does and makes the exact decisions.
template <class W>
struct PairValues {
    static constexpr int kSize = W::kWidth;
    alignas(W) double settled[kSize];  // all ones where skipped or an orbit bound holds
    alignas(W) double open[kSize];     // all ones where not closed or the orbit is wanted
    alignas(W) double far[kSize];      // all ones where the orbit elements are wanted
    alignas(W) double eccentricity[kSize], periapsis[kSize], period[kSize];
    // Where a register has an open entry: the squared plain separation and
    // the squared unscaled contribution, as Contribution forms them.
    alignas(W) double separation2[kSize], pull[kSize];
};

// Body i's values that every pair of DiagnosticsBody reads, in every lane.
template <class T>
struct DiagnosticsLanes {
    T px, py, pz, vx, vy, vz;
    T radius, mass, epsilon, G;
    T index, sign, group, grouped, scale;
    T farLimit;
    T p2, v2;         // |p_i|^2 and |v_i|^2
    T boundable;      // all ones where m_i and G lie in the orbit bounds' range
    bool resting;     // v_i is exactly zero
    T rocheBoundable; // all ones where m_i lies in the Roche bound's range
    T unboundLimit;   // beta^2 above which the orbit is proven unbound
};

template <class T>
ORRERY_LANES_INLINE DiagnosticsLanes<T> MakeDiagnosticsLanes(const GravityCall& call, std::int64_t i) {
    const Vector3d pi = call.position[i];
    const Vector3d vi = call.velocity[i];
    const double mi = call.mass[i];
    DiagnosticsLanes<T> b;
    b.px = T::Splat(pi.x);
    b.py = T::Splat(pi.y);
    b.pz = T::Splat(pi.z);
    b.vx = T::Splat(vi.x);
    b.vy = T::Splat(vi.y);
    b.vz = T::Splat(vi.z);
    b.radius = T::Splat(call.radius[i]);
    b.mass = T::Splat(mi);
    b.epsilon = T::Splat(call.epsilon);
    b.G = T::Splat(call.G);
    b.index = T::Splat(static_cast<double>(i));
    b.sign = T::Splat((call.flags[i] & flag::Repulsive) != 0 ? -0.0 : 0.0);
    b.group = T::Splat(static_cast<double>(call.group[i]));
    b.grouped = NotEqual(b.group, T::Splat(static_cast<double>(kNone)));
    b.scale = T::Splat(call.groupScale[i]);
    b.farLimit = T::Splat(kBarycentreRadii * call.radius[i]);
    b.p2 = T::Splat(pi.x * pi.x + pi.y * pi.y + pi.z * pi.z);
    b.v2 = T::Splat(vi.x * vi.x + vi.y * vi.y + vi.z * vi.z);
    const T ones = Equal(T::Splat(0.0), T::Splat(0.0));
    b.boundable = OrbitBoundApplies(mi) && OrbitBoundApplies(call.G) ? ones : T::Splat(0.0);
    b.resting = vi.x == 0.0 && vi.y == 0.0 && vi.z == 0.0;
    b.rocheBoundable = RocheBoundApplies(mi) ? ones : T::Splat(0.0);
    b.unboundLimit = T::Splat(kUnboundBetaSquared / (call.tightening.unbound * call.tightening.unbound));
    return b;
}

// The tightening's factors for the thresholds, formed once per body: products
// in place of the divides, whose rounding the bounds' margins cover.
struct ThresholdFactors {
    double pull, atRest, periapsis, periapsisTwice, periodSquared;
};

inline ThresholdFactors MakeThresholdFactors(const OrbitBoundTightening& tighten) {
    return {tighten.pull, 1.0 / tighten.atRest, 1.0 / tighten.periapsis, 2.0 * kOrbitBoundMargin / tighten.periapsis,
            kOrbitBoundMargin / kKeplerConstant / tighten.period};
}

// The accumulator's running values in the form the bounds compare with:
// the smallest Roche radius and the strongest pull as they are; P and T as
// P, 2 P (1 + margin),
// P (1 + 1e-3) and T^2 (1 + margin) / K for the orbit bounds, each +inf
// (disabling its bound) when the minimum lies outside the bounds' range. A
// test's tightening divides the orbit thresholds and multiplies the
// strongest pull.
template <class W>
struct Thresholds {
    W roche, largest;
    W radius;  // P for comparing with r_j, divided by a test's tightening
    W periapsisTwice, periodSquared;
    W periapsis, periapsisNear;  // P and P (1 + 1e-3), for the nearly circular bound
    bool periapsisKnown;         // P lies in the bounds' range (the values above are finite)
};

template <class W>
ORRERY_LANES_INLINE Thresholds<W> MakeThresholds(const BodyAccumulator& body, const ThresholdFactors& f) {
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    const double p = body.SmallestPeriapsis();
    const double t = body.SmallestPeriod();
    const bool pUsable = p >= kMinimumLow && p <= kMinimumHigh;
    const bool tUsable = t >= kMinimumLow && t <= kMinimumHigh;
    const double tightP = p * f.periapsis;
    return {W::Splat(body.SmallestRoche()),
            W::Splat(body.LargestPull() * f.pull),
            W::Splat(pUsable ? p * f.atRest : kInfinity),
            W::Splat(pUsable ? p * f.periapsisTwice : kInfinity),
            W::Splat(tUsable ? (t * t) * f.periodSquared : kInfinity),
            W::Splat(pUsable ? tightP : kInfinity),
            W::Splat(pUsable ? tightP * kNearlyCircularMargin : kInfinity),
            pUsable};
}

template <class T>
ORRERY_LANES_INLINE T Within(const T& x, double low, double high) {
    return Greater(x, T::Splat(low)) & Greater(T::Splat(high), x);
}

// The pair values of attractors k to k + V::kWidth - 1, all but the orbit
// elements, and which of them the orbit bounds settle, written at offset o
// of v. A register at a time: the bounds have many values in flight, which
// as wide values would not fit the register file.
template <class V, bool Softened, class W>
ORRERY_LANES_INLINE void PreparePairs(const DiagnosticsLanes<V>& b, const AttractorGather& at, std::size_t k, int o,
                                      const Thresholds<V>& th, PairValues<W>& v) {
    const V one = V::Splat(1.0);
    const V zero = V::Splat(0.0);
    const V xj = V::LoadUnaligned(at.x.data() + k);
    const V yj = V::LoadUnaligned(at.y.data() + k);
    const V zj = V::LoadUnaligned(at.z.data() + k);
    const V mj = V::LoadUnaligned(at.mass.data() + k);
    const V rj = V::LoadUnaligned(at.radius.data() + k);
    const V dx = xj - b.px;
    const V dy = yj - b.py;
    const V dz = zj - b.pz;
    const V r2 = dx * dx + dy * dy + dz * dz;
    V denominator;
    if constexpr (Softened) {
        denominator = b.epsilon + dx * dx + dy * dy + dz * dz;
    } else {
        const V contact = b.radius + rj;
        denominator = Max(contact * contact, r2);  // as std::max(r2, c2), see Denominator
    }
    const V f = Select(b.grouped & Equal(b.group, V::LoadUnaligned(at.groupAsDouble.data() + k)), b.scale, one);
    const V skip = Equal(b.index, V::LoadUnaligned(at.indexAsDouble.data() + k)) | Equal(f, zero);

    // Pull bound. The accumulator's c2 = ax^2 + ay^2 + az^2, a = d w w w
    // (m_j G) per component, w = 1 / sqrt(den), is compared with L, the
    // strongest so far; the bound proves c2 < L from P = r2 (m_j G)^2 as
    //   L den^3 > P (1 + 1e-12),
    // six products, no root and no divide. It decides only when den lies
    // within 1e-100 to 1e100, r2 within 1e-200 to 1e200, (m_j G)^2 within
    // 1e-300 to 1e300 and P within 1e-250 to 1e250 (strictly; a NaN fails
    // them all); elsewhere the entry stays open. In that range, for every
    // double:
    //   - den, w, w^3, den^3, (m_j G)^2 and P are normal and finite, so each
    //     is rounded relatively. The computed r2 is within 3 rounding errors
    //     of |d|^2 of the computed d: a component's square that underflows
    //     errs by at most 2^-1075, nothing against r2 > 1e-200. (A subnormal
    //     r2 errs by up to 1e-8 relative, far beyond the margin: excluded.)
    //   - Each a component's products d w, d w^2, d w^3 and a stay finite
    //     (|d| < 1e100, w < 1e50; |a|^2 = P / den^3 < 1e550 is the only
    //     value that may overflow, below), and where one underflows it errs
    //     by at most 2^-1075, which against |a| >= 1e-275 and the factors
    //     that follow (|d| w^k >= 1e-250 for k = 1 to 3) is below 1e-48 of
    //     |a|.
    //   - So c2 lies within 27 rounding errors (w errs by two, each product
    //     and sum by one) and 1e-48 of |a|^2 = |d|^2 (m_j G)^2 / den^3, plus
    //     at most 3 2^-1075 from squares that underflow, which is below
    //     2^-50 L since L >= DBL_MIN (its start value).
    //   - L den^3 that underflows fails the comparison (P > 1e-250); one
    //     that overflows, or L = +inf, holds it rightly (nothing exceeds
    //     +inf; an exact L den^3 above DBL_MAX exceeds P).
    //   - If |a|^2 overflows, c2 = +inf, and the comparison fails unless L
    //     = +inf, which c2 does not exceed.
    // The margin of 1e-12 covers all of it with room to spare: when it
    // holds, c2 < L and the pull cannot be the strongest.
    const V mG = V::LoadUnaligned(at.massG.data() + k);
    const V mG2 = mG * mG;
    const V pull = r2 * mG2;
    const V weak = Within(denominator, kPullDenominatorLow, kPullDenominatorHigh) &
                   Within(r2, kPullSeparationLow, kPullSeparationHigh) & Within(mG2, kPullMassLow, kPullMassHigh) &
                   Within(pull, kPullLow, kPullHigh) &
                   Greater(th.largest * (denominator * denominator * denominator), pull * V::Splat(kPullMargin));

    // Roche bound, as RocheBoundSquared and RocheBoundDenominator form it,
    // and where it settles the entry as RocheMayBeSmaller would (strict
    // comparisons: a tie leaves the entry open).
    const V m = Min(b.mass, mj);  // as mi < mj ? mi : mj
    const V c = V::Splat(kRocheCoefficient) * m * V::Splat(kRocheBoundMargin);
    const V rocheBound = c * c * r2;
    const V rocheDenominator = V::Splat(kRocheDenominatorCoefficient) * m + mj;
    const V rocheLimit = th.roche * rocheDenominator;
    const V rocheSettled = b.rocheBoundable & V::LoadUnaligned(at.rocheBoundable.data() + k) &
                           Greater(rocheLimit, V::Splat(kRocheLimitLow)) &
                           Greater(V::Splat(kRocheLimitHigh), rocheLimit) &
                           Greater(rocheBound, rocheLimit * rocheLimit);
    const V ones = Equal(zero, zero);
    Select(skip | (rocheSettled & weak), zero, ones).Store(v.open + o);

    // Orbit bounds (see above), in the relative frame, the cheaper first:
    // the later ones only while a lane is still open.
    const V total = b.mass + mj;
    const V total2 = total * total;
    const V limit = V::Splat(kCancellationSquared) * (m * m);
    const V mj2 = mj * mj;
    const V positions = b.boundable & V::LoadUnaligned(at.orbitBoundable.data() + k) &
                        Within(r2, kBoundLow, kBoundHigh) & Greater(V::Splat(kMassRatioLimit) * m, total) &
                        Greater(limit * r2, total2 * b.p2 + mj2 * r2);
    const V radiusNoLower = Greater(rj, th.radius) | Equal(rj, th.radius);
    V settled = skip;
    if (b.resting) {
        settled = settled | (positions & V::LoadUnaligned(at.atRest.data() + k) & radiusNoLower);
        settled.Store(v.settled + o);
        if (AllSet(v.settled + o, V::kWidth)) return;
    }

    const V vx = V::LoadUnaligned(at.vx.data() + k) - b.vx;
    const V vy = V::LoadUnaligned(at.vy.data() + k) - b.vy;
    const V vz = V::LoadUnaligned(at.vz.data() + k) - b.vz;
    const V v2 = vx * vx + vy * vy + vz * vz;
    const V dv = dx * vx + dy * vy + dz * vz;
    const V GM = b.G * total;
    const V GM2 = GM * GM;
    // sin^2(theta) >= 1e-4 as cos^2(theta) < 1 - 1e-4: the dot product's
    // rounding (below 3u D V) moves the bound by less than 1e-12.
    const V moving = positions & Within(v2, kBoundLow, kBoundHigh) & Greater(limit * v2, total2 * b.v2 + mj2 * v2) &
                     Greater(V::Splat(1.0 - kRadialLimit) * r2 * v2, dv * dv);
    settled = settled | (moving & Greater(v2 * v2 * r2, b.unboundLimit * GM2));
    settled.Store(v.settled + o);
    if (AllSet(v.settled + o, V::kWidth)) return;

    const V hx = dy * vz - dz * vy;
    const V hy = dz * vx - dx * vz;
    const V hz = dx * vy - dy * vx;
    const V h2 = hx * hx + hy * hy + hz * hz;
    const V noPeriod = Greater(h2 * h2 * h2, th.periodSquared * (GM2 * GM2));
    V noPeriapsis = radiusNoLower & Greater(mj * h2, th.periapsisTwice * GM * total);
    if (th.periapsisKnown) {
        // Nearly circular (see above): one root and two divides, for point
        // masses and small partners, whose radius cannot stand in. Only
        // once a periapsis is known: before, it cannot hold.
        const V distance = Sqrt(r2);
        const V latus = mj * h2 / (GM * total);
        const V circularity = (V::Splat(2.0) * GM - v2 * distance) * h2 / (distance * GM2);
        const V excess = latus * V::Splat(kNearlyCircularShrink) - th.periapsisNear;
        noPeriapsis = noPeriapsis | (Greater(circularity, V::Splat(kNearlyCircularLimit)) & Greater(excess, zero) &
                                     Greater(excess * excess, th.periapsis * th.periapsis * (one - circularity)));
    }
    (settled | (moving & noPeriapsis & noPeriod)).Store(v.settled + o);
}

// The barycentre test and the orbit elements of attractors k to k +
// V::kWidth - 1, written at offset o of v. The elements are those of
// CalculateOrbitElements, operation for operation; its first steps (k = 1 /
// (m_j + m_i), the barycentre c = (m_j p_j + m_i p_i) k and d_i = |p_i - c|)
// are the values that the barycentre test forms as 1 / (m_i + m_j), (m_i p_i
// + p_j m_j) 1 / (m_i + m_j) and the distance from it: the same operations up
// to the order of the operands of single sums and products, which does not
// change a result. Lanes that skip the entry or fail the barycentre test
// ignore them.
template <class V, class W>
ORRERY_LANES_INLINE void PrepareOrbits(const DiagnosticsLanes<V>& b, const AttractorGather& at, std::size_t k,
                                       int o, PairValues<W>& v) {
    const V one = V::Splat(1.0);
    const V xj = V::LoadUnaligned(at.x.data() + k);
    const V yj = V::LoadUnaligned(at.y.data() + k);
    const V zj = V::LoadUnaligned(at.z.data() + k);
    const V mj = V::LoadUnaligned(at.mass.data() + k);
    const V inverseTotal = one / (b.mass + mj);
    const V cx = (b.mass * b.px + xj * mj) * inverseTotal;
    const V cy = (b.mass * b.py + yj * mj) * inverseTotal;
    const V cz = (b.mass * b.pz + zj * mj) * inverseTotal;
    const V rx = b.px - cx;
    const V ry = b.py - cy;
    const V rz = b.pz - cz;
    const V di = Norm(rx, ry, rz);
    const V far = Greater(di, b.farLimit) & Equal(V::Load(v.settled + o), V::Zero());
    far.Store(v.far + o);
    (V::Load(v.open + o) | far).Store(v.open + o);
    // No lane wants its orbit elements (a heavy body, whose barycentre with
    // each partner lies within a few of its radii, never does).
    if (!AnySet(v.far + o, V::kWidth)) return;

    const V vjx = V::LoadUnaligned(at.vx.data() + k);
    const V vjy = V::LoadUnaligned(at.vy.data() + k);
    const V vjz = V::LoadUnaligned(at.vz.data() + k);
    const V wx = (mj * vjx + b.mass * b.vx) * inverseTotal;
    const V wy = (mj * vjy + b.mass * b.vy) * inverseTotal;
    const V wz = (mj * vjz + b.mass * b.vz) * inverseTotal;
    const V ux = b.vx - wx;
    const V uy = b.vy - wy;
    const V uz = b.vz - wz;
    const V dj = Norm(xj - cx, yj - cy, zj - cz);
    const V sum = dj + di;
    const V mu = mj * (di * di) / (sum * sum) * b.G;
    const V hx = ry * uz - rz * uy;
    const V hy = rz * ux - rx * uz;
    const V hz = rx * uy - ry * ux;
    const V inverseMu = one / mu;
    const V inverseDi = one / di;
    const V ex = (uy * hz - uz * hy) * inverseMu - rx * inverseDi;
    const V ey = (uz * hx - ux * hz) * inverseMu - ry * inverseDi;
    const V ez = (ux * hy - uy * hx) * inverseMu - rz * inverseDi;
    const V e = Norm(ex, ey, ez);
    const V s = (hx * hx + hy * hy + hz * hz) / mu;
    const V a = s / (one - e * e);
    e.Store(v.eccentricity + o);
    (s / (e + one)).Store(v.periapsis + o);
    Sqrt(V::Splat(kKeplerConstant) / mu * (a * a * a)).Store(v.period + o);
}

// The squared plain separation and the squared unscaled contribution of
// attractors k to k + V::kWidth - 1, written at offset o of v: d, r2, w and
// d w w w (m_j G) as Contribution forms them, lane by lane (the repulsion
// sign, which Contribution puts on the contribution, does not change its
// square). A register at a time takes the square root and the divide of the
// open entries together instead of one by one in the accumulator.
template <class V, bool Softened, class W>
ORRERY_LANES_INLINE void PreparePulls(const DiagnosticsLanes<V>& b, const AttractorGather& at, std::size_t k, int o,
                                      PairValues<W>& v) {
    const V dx = V::LoadUnaligned(at.x.data() + k) - b.px;
    const V dy = V::LoadUnaligned(at.y.data() + k) - b.py;
    const V dz = V::LoadUnaligned(at.z.data() + k) - b.pz;
    const V r2 = dx * dx + dy * dy + dz * dz;
    V denominator;
    if constexpr (Softened) {
        denominator = b.epsilon + dx * dx + dy * dy + dz * dz;
    } else {
        const V contact = b.radius + V::LoadUnaligned(at.radius.data() + k);
        denominator = Max(contact * contact, r2);  // as std::max(r2, c2), see Denominator
    }
    const V w = V::Splat(1.0) / Sqrt(denominator);
    const V mG = V::LoadUnaligned(at.massG.data() + k);
    const V ax = dx * w * w * w * mG;
    const V ay = dy * w * w * w * mG;
    const V az = dz * w * w * w * mG;
    r2.Store(v.separation2 + o);
    (ax * ax + ay * ay + az * az).Store(v.pull + o);
}

// The pair values of the chunk at k0, a register at a time, with the orbit
// elements of the registers that have a lane that no bound settles (the
// others want none) and the pulls of those with an open entry. Registers wholly past the n entries of the list are left
// out: the accumulator never reads them.
template <class V, bool Softened, class W>
ORRERY_LANES_INLINE void PrepareChunk(const DiagnosticsLanes<V>& b, const AttractorGather& at, std::size_t k0,
                                      std::size_t n, const Thresholds<V>& th, PairValues<W>& v) {
    for (int o = 0; o < W::kWidth && k0 + static_cast<std::size_t>(o) < n; o += V::kWidth) {
        PreparePairs<V, Softened>(b, at, k0 + static_cast<std::size_t>(o), o, th, v);
        if (!AllSet(v.settled + o, V::kWidth)) {
            PrepareOrbits<V>(b, at, k0 + static_cast<std::size_t>(o), o, v);
        } else {
            V::Zero().Store(v.far + o);
        }
        if (AnySet(v.open + o, V::kWidth)) {
            PreparePulls<V, Softened>(b, at, k0 + static_cast<std::size_t>(o), o, v);
        }
    }
}

template <class V, bool Softened>
ORRERY_LANES_FUNCTION void DiagnosticsBody(const GravityCall& call, std::int64_t i) {
    using W = Wide<V, kDiagnosticsRegisters>;
    constexpr int kChunk = W::kWidth;
    const AttractorGather& at = *call.gather;
    const DiagnosticsLanes<V> lanes = MakeDiagnosticsLanes<V>(call, i);
    const ThresholdFactors factors = MakeThresholdFactors(call.tightening);

    // The vector part of the next chunk is issued before the scalar part of
    // the current one, so the two overlap. The gather's padding covers a
    // whole chunk past n (dense index -1); those entries are never consumed.
    static_assert(kChunk <= static_cast<int>(AttractorGather::kPadding));
    const double mi = call.mass[i];
    BodyAccumulator body(at, mi, RocheFactorsOf(call, i));
    const Vector3d sum = call.acceleration[i];
    body.SetSum(sum.x, sum.y, sum.z);
    const std::size_t n = call.count;
    PairValues<W> values[2];
    if (n > 0) {
        PrepareChunk<V, Softened>(lanes, at, 0, n, MakeThresholds<V>(body, factors), values[0]);
    }
    int current = 0;
    for (std::size_t k0 = 0; k0 < n; k0 += kChunk) {
        if (k0 + kChunk < n) {
            PairValues<W>& next = values[current ^ 1];
            PrepareChunk<V, Softened>(lanes, at, k0 + kChunk, n, MakeThresholds<V>(body, factors), next);
        }
        // The accumulator, the open entries in list order.
        const PairValues<W>& v = values[current];
        const int count = n - k0 < kChunk ? static_cast<int>(n - k0) : kChunk;
        for (int l = 0; l < count; ++l) {
            if (l % V::kWidth == 0 && !AnySet(v.open + l, V::kWidth)) {
                l += V::kWidth - 1;  // no lane of this register is open
                continue;
            }
            if (v.open[l] == 0.0) continue;  // all ones, a NaN, where open
            const std::size_t k = k0 + l;
            const double r2 = v.separation2[l];
            const double mj = at.mass[k];
            body.Roche(k, r2, RocheBoundSquared(mi, mj, r2), RocheBoundDenominator(mi, mj));
            body.Pull(k, v.pull[l]);
            if (v.far[l] == 0.0) continue;
            const double e = v.eccentricity[l];
            body.Orbit(k, IsBound(e), e, v.periapsis[l], v.period[l]);
        }
        current ^= 1;
    }
    body.Store(call, i);
}

}  // namespace

template <bool Softened>
ORRERY_LANES_FUNCTION void ComputeDiagnosticsBodyVector(const GravityCall& call, std::int64_t i) {
    DiagnosticsBody<KernelLanes, Softened>(call, i);
}

template <bool Softened>
ORRERY_LANES_FUNCTION void ComputeBlockVector(const GravityCall& call, std::int64_t first, int count) {
    RunBlock<KernelLanes, Softened>(call, first, count);
}

}  // namespace orrery

#else

namespace orrery {

// Never called: VectorKernelSupported() is false where no lane type exists.
template <bool Softened>
void ComputeDiagnosticsBodyVector(const GravityCall& call, std::int64_t i) {
    ComputeBodyScalar<Softened, true>(call, i);
}

// Never called: VectorKernelSupported() is false where no lane type exists.
template <bool Softened>
void ComputeBlockVector(const GravityCall& call, std::int64_t first, int count) {
    for (std::int64_t i = first; i < first + count; ++i) ComputeBodyScalar<Softened, false>(call, i);
}

}  // namespace orrery

#endif

namespace orrery {

template void ComputeDiagnosticsBodyVector<false>(const GravityCall&, std::int64_t);
template void ComputeDiagnosticsBodyVector<true>(const GravityCall&, std::int64_t);
template void ComputeBlockVector<false>(const GravityCall&, std::int64_t, int);
template void ComputeBlockVector<true>(const GravityCall&, std::int64_t, int);

}  // namespace orrery
