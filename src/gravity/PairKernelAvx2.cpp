// The AVX2 paths. Block kernel: each lane of a register performs exactly one
// body i's scalar sequence over the attractor list (the same operations with
// the same operands in the same order, the sum in list order), so the
// results equal ComputeBodyScalar bit for bit. Diagnostics path: one body,
// its per-pair values for sixteen attractors at a time, then its sums and
// minima in list order. Only this file uses AVX2, and only in functions
// marked for it, so the library still loads and runs the scalar path on
// processors without AVX2.
//
// One square root and one divide per pair bound the speed, and both have
// long latencies. The block kernel's pair loop is therefore
// software-pipelined: while the contribution of attractor k is summed, the
// divide of attractor k + 1, the square root of attractor k + 3 and the
// squared separation of attractor k + 4 are issued, so the divider always
// has independent work queued.
#include "gravity/PairKernel.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#define ORRERY_AVX2 __attribute__((target("avx2")))
#define ORRERY_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace orrery {
namespace {

// sum + term lane by lane with sum as the first operand (see AddInOrder).
ORRERY_AVX2_INLINE __m256d AddInOrder4(__m256d sum, __m256d term) {
    __m256d result;
    __asm__("vaddpd %2, %1, %0" : "=x"(result) : "x"(sum), "x"(term));
    return result;
}

// The same for one double, VEX-encoded: a legacy SSE addsd among 256-bit
// AVX instructions costs a state transition each time.
inline double AddInOrder1(double sum, double term) {
    double result;
    __asm__("vaddsd %2, %1, %0" : "=x"(result) : "x"(sum), "x"(term));
    return result;
}

// Lanes of four bodies i: positions, radii and what the group and
// repulsion tests need.
struct Lanes {
    __m256d x, y, z;
    __m256d radius;
    __m256d index;   // i as a double
    __m256d sign;    // -0.0 where body i is repulsive, else +0.0
    __m256d group;   // group[i] as a double
    __m256d grouped; // all ones where group[i] is a group (not "no group")
    __m256d scale;   // group gravity scale[i]
};

struct Sums {
    __m256d x, y, z;
};

struct Attractors {
    const double* x;
    const double* y;
    const double* z;
    const double* radius;
    const double* massG;
    const double* index;
    const double* group;
    const double* sign;
};

// The value that w is one over the square root of: epsilon + dx^2 + dy^2 +
// dz^2 summed in that order when softened, otherwise max(r^2, (r_i + r_j)^2).
template <bool Softened>
ORRERY_AVX2_INLINE __m256d Denominator(const Lanes& h, const Attractors& at, std::size_t k, __m256d epsilon) {
    const __m256d dx = _mm256_sub_pd(_mm256_broadcast_sd(at.x + k), h.x);
    const __m256d dy = _mm256_sub_pd(_mm256_broadcast_sd(at.y + k), h.y);
    const __m256d dz = _mm256_sub_pd(_mm256_broadcast_sd(at.z + k), h.z);
    if constexpr (Softened) {
        __m256d t = _mm256_add_pd(epsilon, _mm256_mul_pd(dx, dx));
        t = _mm256_add_pd(t, _mm256_mul_pd(dy, dy));
        return _mm256_add_pd(t, _mm256_mul_pd(dz, dz));
    } else {
        const __m256d r2 =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)), _mm256_mul_pd(dz, dz));
        const __m256d contact = _mm256_add_pd(h.radius, _mm256_broadcast_sd(at.radius + k));
        // std::max(r2, c2) is (r2 < c2) ? c2 : r2, and _mm256_max_pd(a, b) is
        // (a > b) ? a : b: with c2 first, NaNs and ties resolve alike.
        return _mm256_max_pd(_mm256_mul_pd(contact, contact), r2);
    }
}

// The contribution ((d w) w) w (m_j G) of attractor k, its sign flipped
// where either body is repulsive. The separation is formed again here
// rather than kept from Denominator: registers are scarcer than adders.
template <bool Signed>
ORRERY_AVX2_INLINE void Contribution(const Lanes& h, const Attractors& at, std::size_t k, __m256d w, __m256d& ax,
                                     __m256d& ay, __m256d& az) {
    const __m256d mG = _mm256_broadcast_sd(at.massG + k);
    const __m256d dx = _mm256_sub_pd(_mm256_broadcast_sd(at.x + k), h.x);
    const __m256d dy = _mm256_sub_pd(_mm256_broadcast_sd(at.y + k), h.y);
    const __m256d dz = _mm256_sub_pd(_mm256_broadcast_sd(at.z + k), h.z);
    ax = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(dx, w), w), w), mG);
    ay = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(dy, w), w), w), mG);
    az = _mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_mul_pd(dz, w), w), w), mG);
    if constexpr (Signed) {
        const __m256d sign = _mm256_or_pd(h.sign, _mm256_broadcast_sd(at.sign + k));
        ax = _mm256_xor_pd(ax, sign);
        ay = _mm256_xor_pd(ay, sign);
        az = _mm256_xor_pd(az, sign);
    }
}

// Adds f a in every lane: no lane is in a group (f = 1.0) and attractor k is
// none of the four bodies.
template <bool Signed>
ORRERY_AVX2_INLINE void AddAll(Sums& s, const Lanes& h, const Attractors& at, std::size_t k, __m256d w) {
    const __m256d f = _mm256_set1_pd(1.0);
    __m256d ax, ay, az;
    Contribution<Signed>(h, at, k, w, ax, ay, az);
    s.x = AddInOrder4(s.x, _mm256_mul_pd(f, ax));
    s.y = AddInOrder4(s.y, _mm256_mul_pd(f, ay));
    s.z = AddInOrder4(s.z, _mm256_mul_pd(f, az));
}

// Adds f a only in the lanes that take attractor k: not body j itself and
// not a group partner whose factor is 0. Skipped lanes keep their sums
// untouched: adding a zero in their place is not the same (0 times an
// infinite pull, as of a body on itself under softening 0, is NaN).
template <bool Grouped, bool Signed>
ORRERY_AVX2_INLINE void AddMasked(Sums& s, const Lanes& h, const Attractors& at, std::size_t k, __m256d w) {
    const __m256d one = _mm256_set1_pd(1.0);
    __m256d f = one;
    __m256d skip = _mm256_cmp_pd(h.index, _mm256_broadcast_sd(at.index + k), _CMP_EQ_OQ);
    if constexpr (Grouped) {
        const __m256d match =
            _mm256_and_pd(h.grouped, _mm256_cmp_pd(h.group, _mm256_broadcast_sd(at.group + k), _CMP_EQ_OQ));
        f = _mm256_blendv_pd(one, h.scale, match);
        skip = _mm256_or_pd(skip, _mm256_cmp_pd(f, _mm256_setzero_pd(), _CMP_EQ_OQ));
    }
    __m256d ax, ay, az;
    Contribution<Signed>(h, at, k, w, ax, ay, az);
    s.x = _mm256_blendv_pd(AddInOrder4(s.x, _mm256_mul_pd(f, ax)), s.x, skip);
    s.y = _mm256_blendv_pd(AddInOrder4(s.y, _mm256_mul_pd(f, ay)), s.y, skip);
    s.z = _mm256_blendv_pd(AddInOrder4(s.z, _mm256_mul_pd(f, az)), s.z, skip);
}

// The pipeline's state at the top of step k: w of attractor k, the square
// roots of k + 1 and k + 2 and the denominator of k + 3.
struct Pipeline {
    __m256d w, root1, root2, denominator3;
};

// One step: the sum of attractor k (every lane, or masked), the divide of
// k + 1, the square root of k + 3 and the denominator of k + 4.
template <bool Softened, bool Masked, bool Grouped, bool Signed>
ORRERY_AVX2_INLINE void Step(Pipeline& p, Sums& s, const Lanes& h, const Attractors& at, std::size_t k,
                             __m256d epsilon) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d nextDenominator = Denominator<Softened>(h, at, k + 4, epsilon);
    const __m256d nextRoot = _mm256_sqrt_pd(p.denominator3);
    const __m256d nextW = _mm256_div_pd(one, p.root1);
    if constexpr (Masked) {
        AddMasked<Grouped, Signed>(s, h, at, k, p.w);
    } else {
        AddAll<Signed>(s, h, at, k, p.w);
    }
    p.w = nextW;
    p.root1 = p.root2;
    p.root2 = nextRoot;
    p.denominator3 = nextDenominator;
}

// Four bodies over all n attractors. selves lists, in ascending order, the
// list positions of those of the four bodies that are attractors, ended by
// n; only those steps need the lane test. With a group among the lanes every
// step is masked. The gather's padding makes the look-ahead reads past n
// safe; their results are never summed.
template <bool Softened, bool Grouped, bool Signed>
__attribute__((target("avx2"), noinline)) void RunLanes(const Lanes& lanes, const Attractors& attractors,
                                                        std::size_t n, __m256d epsilon, const std::size_t* selves,
                                                        Sums& result) {
    // Local copies, and sums that are written to memory only at the end: no
    // store in the loop, so nothing has to be reloaded for fear of aliasing.
    const Lanes h = lanes;
    const Attractors at = attractors;
    const __m256d one = _mm256_set1_pd(1.0);
    Sums s{_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    Pipeline p;
    p.w = _mm256_div_pd(one, _mm256_sqrt_pd(Denominator<Softened>(h, at, 0, epsilon)));
    p.root1 = _mm256_sqrt_pd(Denominator<Softened>(h, at, 1, epsilon));
    p.root2 = _mm256_sqrt_pd(Denominator<Softened>(h, at, 2, epsilon));
    p.denominator3 = Denominator<Softened>(h, at, 3, epsilon);
    if constexpr (Grouped) {
        for (std::size_t k = 0; k < n; ++k) Step<Softened, true, true, Signed>(p, s, h, at, k, epsilon);
    } else {
        std::size_t k = 0;
        for (const std::size_t* self = selves;; ++self) {
            const std::size_t stop = *self;
            for (; k < stop; ++k) Step<Softened, false, false, Signed>(p, s, h, at, k, epsilon);
            if (k >= n) break;
            Step<Softened, true, false, Signed>(p, s, h, at, k, epsilon);
            ++k;
        }
    }
    result = s;
}

template <bool Softened, bool Grouped>
ORRERY_AVX2_INLINE Sums RunSigned(bool signed_, const Lanes& lanes, const Attractors& at, std::size_t n,
                                  __m256d epsilon, const std::size_t* selves) {
    Sums s;
    if (signed_) {
        RunLanes<Softened, Grouped, true>(lanes, at, n, epsilon, selves, s);
    } else {
        RunLanes<Softened, Grouped, false>(lanes, at, n, epsilon, selves, s);
    }
    return s;
}

ORRERY_AVX2 void RunFour(const GravityCall& call, const Attractors& at, std::int64_t first) {
    alignas(32) double x[4], y[4], z[4], radius[4], index[4], sign[4], group[4], scale[4];
    bool grouped = false;
    bool repulsive = false;
    for (int l = 0; l < 4; ++l) {
        const std::int64_t i = first + l;
        x[l] = call.position[i].x;
        y[l] = call.position[i].y;
        z[l] = call.position[i].z;
        radius[l] = call.radius[i];
        index[l] = static_cast<double>(i);
        repulsive = repulsive || (call.flags[i] & flag::Repulsive) != 0;
        sign[l] = (call.flags[i] & flag::Repulsive) != 0 ? -0.0 : 0.0;
        group[l] = static_cast<double>(call.group[i]);
        grouped = grouped || call.group[i] != kNone;
        scale[l] = call.groupScale[i];
    }
    Lanes lanes;
    lanes.x = _mm256_load_pd(x);
    lanes.y = _mm256_load_pd(y);
    lanes.z = _mm256_load_pd(z);
    lanes.radius = _mm256_load_pd(radius);
    lanes.index = _mm256_load_pd(index);
    lanes.sign = _mm256_load_pd(sign);
    lanes.group = _mm256_load_pd(group);
    lanes.grouped = _mm256_cmp_pd(lanes.group, _mm256_set1_pd(static_cast<double>(kNone)), _CMP_NEQ_OQ);
    lanes.scale = _mm256_load_pd(scale);

    const bool signed_ = repulsive || call.gather->anyRepulsive;
    const __m256d epsilon = _mm256_set1_pd(call.epsilon);
    const std::size_t n = call.count;
    // List positions of the four bodies themselves, ascending, ended by n.
    std::size_t selves[5];
    int selfCount = 0;
    for (int l = 0; l < 4; ++l) {
        const std::int32_t k = call.gather->slot[first + l];
        if (k < 0) continue;
        int place = selfCount++;
        for (; place > 0 && selves[place - 1] > static_cast<std::size_t>(k); --place) selves[place] = selves[place - 1];
        selves[place] = static_cast<std::size_t>(k);
    }
    selves[selfCount] = n;
    Sums s;
    if (call.softened) {
        s = grouped ? RunSigned<true, true>(signed_, lanes, at, n, epsilon, selves)
                    : RunSigned<true, false>(signed_, lanes, at, n, epsilon, selves);
    } else {
        s = grouped ? RunSigned<false, true>(signed_, lanes, at, n, epsilon, selves)
                    : RunSigned<false, false>(signed_, lanes, at, n, epsilon, selves);
    }

    _mm256_store_pd(x, s.x);
    _mm256_store_pd(y, s.y);
    _mm256_store_pd(z, s.z);
    for (int l = 0; l < 4; ++l) {
        const std::int64_t i = first + l;
        call.acceleration[i] = Vector3d{x[l], y[l], z[l]};
        call.dominantAttractor[i] = kNoBody;
        call.shortestPeriodPartner[i] = kNoBody;
        call.rocheRadius[i] = kLargestDouble;
        call.minimumPeriapsis[i] = kLargestDouble;
    }
}

// Sixteen lanes in four registers, each operation applied to all four in
// turn: four independent dependency chains side by side in the instruction
// stream, so that long divide and square-root latencies overlap.
struct Wide {
    static constexpr int kRegisters = 4;
    __m256d v[kRegisters];
};

#define ORRERY_WIDE_BINARY(name, intrinsic)                                   \
    ORRERY_AVX2_INLINE Wide name(const Wide& a, const Wide& b) {              \
        Wide r;                                                               \
        for (int g = 0; g < Wide::kRegisters; ++g) r.v[g] = intrinsic(a.v[g], b.v[g]); \
        return r;                                                             \
    }
ORRERY_WIDE_BINARY(mul, _mm256_mul_pd)
ORRERY_WIDE_BINARY(add, _mm256_add_pd)
ORRERY_WIDE_BINARY(sub, _mm256_sub_pd)
ORRERY_WIDE_BINARY(div, _mm256_div_pd)
ORRERY_WIDE_BINARY(Max, _mm256_max_pd)
ORRERY_WIDE_BINARY(Min, _mm256_min_pd)
ORRERY_WIDE_BINARY(Or, _mm256_or_pd)
ORRERY_WIDE_BINARY(And, _mm256_and_pd)
ORRERY_WIDE_BINARY(Xor, _mm256_xor_pd)
#undef ORRERY_WIDE_BINARY

template <int Predicate>
ORRERY_AVX2_INLINE Wide Compare(const Wide& a, const Wide& b) {
    Wide r;
    for (int g = 0; g < Wide::kRegisters; ++g) r.v[g] = _mm256_cmp_pd(a.v[g], b.v[g], Predicate);
    return r;
}
// Lanes of b where mask is set, of a elsewhere.
ORRERY_AVX2_INLINE Wide Blend(const Wide& a, const Wide& b, const Wide& mask) {
    Wide r;
    for (int g = 0; g < Wide::kRegisters; ++g) r.v[g] = _mm256_blendv_pd(a.v[g], b.v[g], mask.v[g]);
    return r;
}
ORRERY_AVX2_INLINE Wide LoadWideUnaligned(const double* p) {
    Wide r;
    for (int g = 0; g < Wide::kRegisters; ++g) r.v[g] = _mm256_loadu_pd(p + 4 * g);
    return r;
}

ORRERY_AVX2_INLINE Wide root(const Wide& a) {
    Wide r;
    for (int g = 0; g < Wide::kRegisters; ++g) r.v[g] = _mm256_sqrt_pd(a.v[g]);
    return r;
}
ORRERY_AVX2_INLINE Wide length(const Wide& x, const Wide& y, const Wide& z) {
    return root(add(add(mul(x, x), mul(y, y)), mul(z, z)));
}
ORRERY_AVX2_INLINE Wide Splat(double value) {
    Wide r;
    for (int g = 0; g < Wide::kRegisters; ++g) r.v[g] = _mm256_set1_pd(value);
    return r;
}
ORRERY_AVX2_INLINE Wide LoadWide(const double* p) {
    Wide r;
    for (int g = 0; g < Wide::kRegisters; ++g) r.v[g] = _mm256_load_pd(p + 4 * g);
    return r;
}
ORRERY_AVX2_INLINE void StoreWide(double* p, const Wide& a) {
    for (int g = 0; g < Wide::kRegisters; ++g) _mm256_store_pd(p + 4 * g, a.v[g]);
}

}  // namespace

namespace {

// Sixteen attractors per chunk, in the four registers of a Wide.
inline constexpr int kDiagnosticsChunk = 4 * Wide::kRegisters;

// Everything of one chunk of pairs that does not depend on the running sums
// and minima, each value formed as the scalar reference forms it.
struct PairValues {
    static constexpr int kSize = kDiagnosticsChunk;
    alignas(32) double fx[kSize], fy[kSize], fz[kSize];  // f a, the summand
    alignas(32) double c2[kSize];                        // squared unscaled contribution
    alignas(32) double r2[kSize];                        // squared separation
    alignas(32) double rocheBound[kSize];                // RocheBoundSquared
    alignas(32) double rocheDenominator[kSize];          // RocheBoundDenominator
    alignas(32) double skip[kSize];  // all ones where the entry is skipped
    alignas(32) double far[kSize];   // all ones where the barycentre test passes
    alignas(32) double eccentricity[kSize], periapsis[kSize], period[kSize];
};

// Body i's values that every pair of DiagnosticsBody reads, broadcast.
struct DiagnosticsLanes {
    Wide px, py, pz, vx, vy, vz;
    Wide radius, mass, epsilon, G;
    Wide index, sign, group, grouped, scale;
    Wide farLimit;
};

// The pair values of attractors k0 to k0 + 15. The orbit elements are those
// of CalculateOrbitElements, operation for operation; its first steps
// (k = 1 / (m_j + m_i), the barycentre c = (m_j p_j + m_i p_i) k and
// d_i = |p_i - c|) are the values that the barycentre test forms as
// 1 / (m_i + m_j), (m_i p_i + p_j m_j) 1 / (m_i + m_j) and the distance from
// it: the same operations up to the order of the operands of single sums and
// products, which does not change a result. They are computed for every
// lane; lanes that skip the entry or fail the barycentre test ignore them.
template <bool Softened>
ORRERY_AVX2_INLINE void PreparePairs(const DiagnosticsLanes& b, const AttractorGather& at,
                                     const std::int32_t* denseIndex, const Vector3d* velocity, std::size_t k0,
                                     PairValues& v) {
    const Wide one = Splat(1.0);
    const Wide zero = Splat(0.0);
    const Wide xj = LoadWideUnaligned(at.x.data() + k0);
    const Wide yj = LoadWideUnaligned(at.y.data() + k0);
    const Wide zj = LoadWideUnaligned(at.z.data() + k0);
    const Wide mj = LoadWideUnaligned(at.mass.data() + k0);
    const Wide dx = sub(xj, b.px);
    const Wide dy = sub(yj, b.py);
    const Wide dz = sub(zj, b.pz);
    const Wide r2 = add(add(mul(dx, dx), mul(dy, dy)), mul(dz, dz));
    Wide denominator;
    if constexpr (Softened) {
        denominator = add(add(add(b.epsilon, mul(dx, dx)), mul(dy, dy)), mul(dz, dz));
    } else {
        const Wide contact = add(b.radius, LoadWideUnaligned(at.radius.data() + k0));
        denominator = Max(mul(contact, contact), r2);  // as std::max(r2, c2), see Denominator
    }
    const Wide w = div(one, root(denominator));
    const Wide mG = LoadWideUnaligned(at.massG.data() + k0);
    const Wide sign = Or(b.sign, LoadWideUnaligned(at.signBit.data() + k0));
    const Wide ax = Xor(mul(mul(mul(mul(dx, w), w), w), mG), sign);
    const Wide ay = Xor(mul(mul(mul(mul(dy, w), w), w), mG), sign);
    const Wide az = Xor(mul(mul(mul(mul(dz, w), w), w), mG), sign);
    const Wide match = And(b.grouped, Compare<_CMP_EQ_OQ>(b.group, LoadWideUnaligned(at.groupAsDouble.data() + k0)));
    const Wide f = Blend(one, b.scale, match);
    const Wide skip = Or(Compare<_CMP_EQ_OQ>(b.index, LoadWideUnaligned(at.indexAsDouble.data() + k0)),
                         Compare<_CMP_EQ_OQ>(f, zero));
    StoreWide(v.fx, mul(f, ax));
    StoreWide(v.fy, mul(f, ay));
    StoreWide(v.fz, mul(f, az));
    StoreWide(v.c2, add(add(mul(ax, ax), mul(ay, ay)), mul(az, az)));
    StoreWide(v.skip, skip);

    // Roche bound, as RocheBoundSquared and RocheBoundDenominator form it.
    const Wide m = Min(b.mass, mj);  // as mi < mj ? mi : mj
    const Wide c = mul(mul(Splat(kRocheCoefficient), m), Splat(kRocheBoundMargin));
    StoreWide(v.r2, r2);
    StoreWide(v.rocheBound, mul(mul(c, c), r2));
    StoreWide(v.rocheDenominator, add(mul(Splat(kRocheDenominatorCoefficient), m), mj));

    // The barycentre test.
    const Wide k = div(one, add(b.mass, mj));
    const Wide cx = mul(add(mul(b.mass, b.px), mul(xj, mj)), k);
    const Wide cy = mul(add(mul(b.mass, b.py), mul(yj, mj)), k);
    const Wide cz = mul(add(mul(b.mass, b.pz), mul(zj, mj)), k);
    const Wide rx = sub(b.px, cx);
    const Wide ry = sub(b.py, cy);
    const Wide rz = sub(b.pz, cz);
    const Wide di = length(rx, ry, rz);
    StoreWide(v.far, Compare<_CMP_GT_OQ>(di, b.farLimit));

    // Orbit elements.
    alignas(32) double partnerVelocity[3][kDiagnosticsChunk];
    for (int l = 0; l < kDiagnosticsChunk; ++l) {
        const Vector3d& vj = velocity[denseIndex[k0 + l] < 0 ? 0 : denseIndex[k0 + l]];
        partnerVelocity[0][l] = vj.x;
        partnerVelocity[1][l] = vj.y;
        partnerVelocity[2][l] = vj.z;
    }
    const Wide vjx = LoadWide(partnerVelocity[0]);
    const Wide vjy = LoadWide(partnerVelocity[1]);
    const Wide vjz = LoadWide(partnerVelocity[2]);
    const Wide wx = mul(add(mul(mj, vjx), mul(b.mass, b.vx)), k);
    const Wide wy = mul(add(mul(mj, vjy), mul(b.mass, b.vy)), k);
    const Wide wz = mul(add(mul(mj, vjz), mul(b.mass, b.vz)), k);
    const Wide ux = sub(b.vx, wx);
    const Wide uy = sub(b.vy, wy);
    const Wide uz = sub(b.vz, wz);
    const Wide dj = length(sub(xj, cx), sub(yj, cy), sub(zj, cz));
    const Wide sum = add(dj, di);
    const Wide mu = mul(div(mul(mj, mul(di, di)), mul(sum, sum)), b.G);
    const Wide hx = sub(mul(ry, uz), mul(rz, uy));
    const Wide hy = sub(mul(rz, ux), mul(rx, uz));
    const Wide hz = sub(mul(rx, uy), mul(ry, ux));
    const Wide inverseMu = div(one, mu);
    const Wide inverseDi = div(one, di);
    const Wide ex = sub(mul(sub(mul(uy, hz), mul(uz, hy)), inverseMu), mul(rx, inverseDi));
    const Wide ey = sub(mul(sub(mul(uz, hx), mul(ux, hz)), inverseMu), mul(ry, inverseDi));
    const Wide ez = sub(mul(sub(mul(ux, hy), mul(uy, hx)), inverseMu), mul(rz, inverseDi));
    const Wide e = length(ex, ey, ez);
    const Wide s = div(add(add(mul(hx, hx), mul(hy, hy)), mul(hz, hz)), mu);
    const Wide a = div(s, sub(one, mul(e, e)));
    StoreWide(v.eccentricity, e);
    StoreWide(v.periapsis, div(s, add(e, one)));
    StoreWide(v.period, root(mul(div(Splat(kKeplerConstant), mu), mul(mul(a, a), a))));
}

template <bool Softened>
ORRERY_AVX2 void DiagnosticsBody(const GravityCall& call, std::int64_t i) {
    const AttractorGather& at = *call.gather;
    const Vector3d pi = call.position[i];
    const Vector3d vi = call.velocity[i];
    const std::uint32_t gi = call.group[i];
    const double mi = call.mass[i];

    DiagnosticsLanes lanes;
    lanes.px = Splat(pi.x);
    lanes.py = Splat(pi.y);
    lanes.pz = Splat(pi.z);
    lanes.vx = Splat(vi.x);
    lanes.vy = Splat(vi.y);
    lanes.vz = Splat(vi.z);
    lanes.radius = Splat(call.radius[i]);
    lanes.mass = Splat(mi);
    lanes.epsilon = Splat(call.epsilon);
    lanes.G = Splat(call.G);
    lanes.index = Splat(static_cast<double>(i));
    lanes.sign = Splat((call.flags[i] & flag::Repulsive) != 0 ? -0.0 : 0.0);
    lanes.group = Splat(static_cast<double>(gi));
    lanes.grouped = gi != kNone ? Compare<_CMP_EQ_OQ>(Splat(0.0), Splat(0.0)) : Splat(0.0);
    lanes.scale = Splat(call.groupScale[i]);
    lanes.farLimit = Splat(kBarycentreRadii * call.radius[i]);
    const bool rocheBounded = RocheBoundApplies(mi);

    double sx = 0.0;
    double sy = 0.0;
    double sz = 0.0;
    double roche = kLargestDouble;
    double periapsisMin = kLargestDouble;
    double periodMin = kLargestDouble;
    double largest = kSmallestNormal;
    BodyId dominant = kNoBody;
    BodyId partner = kNoBody;

    // The running sums and minima, entry by entry in list order.
    const std::size_t n = call.count;
    auto consume = [&](std::size_t k0, const PairValues& v) {
        const int count = n - k0 < kDiagnosticsChunk ? static_cast<int>(n - k0) : kDiagnosticsChunk;
        for (int l = 0; l < count; ++l) {
            if (v.skip[l] != 0.0) continue;  // all ones, a NaN, where skipped
            const std::size_t k = k0 + l;
            sx = AddInOrder1(sx, v.fx[l]);
            sy = AddInOrder1(sy, v.fy[l]);
            sz = AddInOrder1(sz, v.fz[l]);

            const double mj = at.mass[k];
            if (!(rocheBounded && RocheBoundApplies(mj)) ||
                RocheMayBeSmaller(v.rocheBound[l], v.rocheDenominator[l], roche)) {
                const double q = mi / mj;
                const double s = math::PowTwoThirds(q);
                const double L = math::Log(1.0 + math::Cbrt(q));
                const double rL =
                    ((std::sqrt(v.r2[l]) * kRocheCoefficient) * s) / (s * kRocheDenominatorCoefficient + L);
                if (rL < roche) roche = rL;
            }
            if (v.c2[l] > largest) {
                largest = v.c2[l];
                dominant = at.bodyId[k];
            }
            if (v.far[l] == 0.0) continue;
            const double e = v.eccentricity[l];
            if (e >= 0.0 && e < 1.0) {
                const double candidate = e > kNearlyParabolic ? at.radius[k] : v.periapsis[l];
                if (candidate < periapsisMin) periapsisMin = candidate;
            }
            const double period = v.period[l];
            if (periodMin > period && period > 0.0) {
                periodMin = period;
                partner = at.bodyId[k];
            }
        }
    };

    // The vector part of the next chunk is issued before the scalar part of
    // the current one, so the two overlap. Entries up to n + 15 exist (the
    // gather's padding, dense index -1); those past n are never consumed.
    PairValues values[2];
    const std::int32_t* denseIndex = at.index.data();
    if (n > 0) PreparePairs<Softened>(lanes, at, denseIndex, call.velocity, 0, values[0]);
    int current = 0;
    for (std::size_t k0 = 0; k0 < n; k0 += kDiagnosticsChunk) {
        if (k0 + kDiagnosticsChunk < n) {
            PreparePairs<Softened>(lanes, at, denseIndex, call.velocity, k0 + kDiagnosticsChunk,
                                   values[current ^ 1]);
        }
        consume(k0, values[current]);
        current ^= 1;
    }

    call.acceleration[i] = Vector3d{sx, sy, sz};
    call.dominantAttractor[i] = dominant;
    call.shortestPeriodPartner[i] = partner;
    call.rocheRadius[i] = roche;
    call.minimumPeriapsis[i] = periapsisMin;
}

}  // namespace

ORRERY_AVX2 void ComputeDiagnosticsBodyAvx2(const GravityCall& call, std::int64_t i) {
    if (call.softened) {
        DiagnosticsBody<true>(call, i);
    } else {
        DiagnosticsBody<false>(call, i);
    }
}

ORRERY_AVX2 void ComputeBlockAvx2(const GravityCall& call, std::int64_t first) {
    const AttractorGather& g = *call.gather;
    const Attractors at{g.x.data(),     g.y.data(),      g.z.data(),           g.radius.data(),
                        g.massG.data(), g.indexAsDouble.data(), g.groupAsDouble.data(), g.signBit.data()};
    // The two halves of the block run one after the other: four lanes keep
    // the pipeline's state and the sums in registers.
    RunFour(call, at, first);
    RunFour(call, at, first + 4);
}

}  // namespace orrery

#else

namespace orrery {

// Never called: Avx2Supported() is false on other processors.
void ComputeDiagnosticsBodyAvx2(const GravityCall& call, std::int64_t i) {
    if (call.softened) {
        ComputeBodyScalar<true, true>(call, i);
    } else {
        ComputeBodyScalar<false, true>(call, i);
    }
}

// Never called: Avx2Supported() is false on other processors.
void ComputeBlockAvx2(const GravityCall& call, std::int64_t first) {
    for (std::int64_t i = first; i < first + kAvx2BlockBodies; ++i) {
        if (call.softened) {
            ComputeBodyScalar<true, false>(call, i);
        } else {
            ComputeBodyScalar<false, false>(call, i);
        }
    }
}

}  // namespace orrery

#endif
