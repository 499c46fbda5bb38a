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
            for (; k < stop; ++k) Step<V, Softened, false, false, Signed>(p, s, h, at, k, epsilon);
            if (k >= n) break;
            Step<V, Softened, true, false, Signed>(p, s, h, at, k, epsilon);
            ++k;
        }
    }
    result = s;
}

// Bodies first to first + V::kWidth - 1: their accelerations and the
// diagnostics' start values.
template <class V, bool Softened>
ORRERY_LANES_FUNCTION void RunBodies(const GravityCall& call, const AttractorArrays& at, std::int64_t first) {
    constexpr int kWidth = V::kWidth;
    alignas(V) double x[kWidth], y[kWidth], z[kWidth], radius[kWidth], index[kWidth], sign[kWidth],
        group[kWidth], scale[kWidth];
    bool grouped = false;
    bool repulsive = false;
    for (int l = 0; l < kWidth; ++l) {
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
    BodyLanes<V> lanes;
    lanes.x = V::Load(x);
    lanes.y = V::Load(y);
    lanes.z = V::Load(z);
    lanes.radius = V::Load(radius);
    lanes.index = V::Load(index);
    lanes.sign = V::Load(sign);
    lanes.group = V::Load(group);
    lanes.grouped = NotEqual(lanes.group, V::Splat(static_cast<double>(kNone)));
    lanes.scale = V::Load(scale);

    const V epsilon = V::Splat(call.epsilon);
    const std::size_t n = call.count;
    // List positions of the bodies themselves, ascending, ended by n.
    std::size_t selves[kWidth + 1];
    int selfCount = 0;
    for (int l = 0; l < kWidth; ++l) {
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

    s.x.Store(x);
    s.y.Store(y);
    s.z.Store(z);
    for (int l = 0; l < kWidth; ++l) {
        BodyAccumulator body(*call.gather, call.mass[first + l]);
        body.SetSum(x[l], y[l], z[l]);
        body.Store(call, first + l);
    }
}

template <class V, bool Softened>
ORRERY_LANES_FUNCTION void RunBlock(const GravityCall& call, std::int64_t first) {
    static_assert(kVectorBlockBodies % V::kWidth == 0);
    const AttractorGather& g = *call.gather;
    const AttractorArrays at{g.x.data(),     g.y.data(),     g.z.data(),
                             g.radius.data(), g.massG.data(), g.indexAsDouble.data(),
                             g.groupAsDouble.data(), g.signBit.data()};
    // The block's bodies a register's width at a time: that many lanes keep
    // the pipeline's state and the sums in registers.
    for (std::int64_t lane = 0; lane < kVectorBlockBodies; lane += V::kWidth) {
        RunBodies<V, Softened>(call, at, first + lane);
    }
}

// The diagnostics path works on Wide<V, kDiagnosticsRegisters>: sixteen
// attractors per chunk with Lanes4, eight with Lanes2. The chunk size
// changes nothing but speed: the accumulator takes the entries in list order.
inline constexpr int kDiagnosticsRegisters = 4;

// Everything of one chunk of pairs that does not depend on the running sums
// and minima, each value formed as the scalar reference forms it.
template <class W>
struct PairValues {
    static constexpr int kSize = W::kWidth;
    alignas(W) double fx[kSize], fy[kSize], fz[kSize];  // f a, the summand
    alignas(W) double c2[kSize];                        // squared unscaled contribution
    alignas(W) double r2[kSize];                        // squared separation
    alignas(W) double rocheBound[kSize];                // RocheBoundSquared
    alignas(W) double rocheDenominator[kSize];          // RocheBoundDenominator
    alignas(W) double skip[kSize];  // all ones where the entry is skipped
    alignas(W) double far[kSize];   // all ones where the barycentre test passes
    alignas(W) double eccentricity[kSize], periapsis[kSize], period[kSize];
};

// Body i's values that every pair of DiagnosticsBody reads, in every lane.
template <class W>
struct DiagnosticsLanes {
    W px, py, pz, vx, vy, vz;
    W radius, mass, epsilon, G;
    W index, sign, group, grouped, scale;
    W farLimit;
};

// The pair values of attractors k0 to k0 + W::kWidth - 1. The orbit
// elements are those of CalculateOrbitElements, operation for operation;
// its first steps (k = 1 / (m_j + m_i), the barycentre c = (m_j p_j + m_i
// p_i) k and d_i = |p_i - c|) are the values that the barycentre test forms
// as 1 / (m_i + m_j), (m_i p_i + p_j m_j) 1 / (m_i + m_j) and the distance
// from it: the same operations up to the order of the operands of single
// sums and products, which does not change a result. They are computed for
// every lane; lanes that skip the entry or fail the barycentre test ignore
// them.
template <class W, bool Softened>
ORRERY_LANES_INLINE void PreparePairs(const DiagnosticsLanes<W>& b, const AttractorGather& at,
                                      const std::int32_t* denseIndex, const Vector3d* velocity, std::size_t k0,
                                      PairValues<W>& v) {
    const W one = W::Splat(1.0);
    const W zero = W::Splat(0.0);
    const W xj = W::LoadUnaligned(at.x.data() + k0);
    const W yj = W::LoadUnaligned(at.y.data() + k0);
    const W zj = W::LoadUnaligned(at.z.data() + k0);
    const W mj = W::LoadUnaligned(at.mass.data() + k0);
    const W dx = xj - b.px;
    const W dy = yj - b.py;
    const W dz = zj - b.pz;
    const W r2 = dx * dx + dy * dy + dz * dz;
    W denominator;
    if constexpr (Softened) {
        denominator = b.epsilon + dx * dx + dy * dy + dz * dz;
    } else {
        const W contact = b.radius + W::LoadUnaligned(at.radius.data() + k0);
        denominator = Max(contact * contact, r2);  // as std::max(r2, c2), see Denominator
    }
    const W w = one / Sqrt(denominator);
    const W mG = W::LoadUnaligned(at.massG.data() + k0);
    const W sign = b.sign | W::LoadUnaligned(at.signBit.data() + k0);
    const W ax = (dx * w * w * w * mG) ^ sign;
    const W ay = (dy * w * w * w * mG) ^ sign;
    const W az = (dz * w * w * w * mG) ^ sign;
    const W f = Select(b.grouped & Equal(b.group, W::LoadUnaligned(at.groupAsDouble.data() + k0)), b.scale, one);
    const W skip = Equal(b.index, W::LoadUnaligned(at.indexAsDouble.data() + k0)) | Equal(f, zero);
    (f * ax).Store(v.fx);
    (f * ay).Store(v.fy);
    (f * az).Store(v.fz);
    (ax * ax + ay * ay + az * az).Store(v.c2);
    skip.Store(v.skip);

    // Roche bound, as RocheBoundSquared and RocheBoundDenominator form it.
    const W m = Min(b.mass, mj);  // as mi < mj ? mi : mj
    const W c = W::Splat(kRocheCoefficient) * m * W::Splat(kRocheBoundMargin);
    r2.Store(v.r2);
    (c * c * r2).Store(v.rocheBound);
    (W::Splat(kRocheDenominatorCoefficient) * m + mj).Store(v.rocheDenominator);

    // The barycentre test.
    const W k = one / (b.mass + mj);
    const W cx = (b.mass * b.px + xj * mj) * k;
    const W cy = (b.mass * b.py + yj * mj) * k;
    const W cz = (b.mass * b.pz + zj * mj) * k;
    const W rx = b.px - cx;
    const W ry = b.py - cy;
    const W rz = b.pz - cz;
    const W di = Norm(rx, ry, rz);
    Greater(di, b.farLimit).Store(v.far);

    // Orbit elements.
    alignas(W) double partnerVelocity[3][W::kWidth];
    for (int l = 0; l < W::kWidth; ++l) {
        const Vector3d& vj = velocity[denseIndex[k0 + l] < 0 ? 0 : denseIndex[k0 + l]];
        partnerVelocity[0][l] = vj.x;
        partnerVelocity[1][l] = vj.y;
        partnerVelocity[2][l] = vj.z;
    }
    const W vjx = W::Load(partnerVelocity[0]);
    const W vjy = W::Load(partnerVelocity[1]);
    const W vjz = W::Load(partnerVelocity[2]);
    const W wx = (mj * vjx + b.mass * b.vx) * k;
    const W wy = (mj * vjy + b.mass * b.vy) * k;
    const W wz = (mj * vjz + b.mass * b.vz) * k;
    const W ux = b.vx - wx;
    const W uy = b.vy - wy;
    const W uz = b.vz - wz;
    const W dj = Norm(xj - cx, yj - cy, zj - cz);
    const W sum = dj + di;
    const W mu = mj * (di * di) / (sum * sum) * b.G;
    const W hx = ry * uz - rz * uy;
    const W hy = rz * ux - rx * uz;
    const W hz = rx * uy - ry * ux;
    const W inverseMu = one / mu;
    const W inverseDi = one / di;
    const W ex = (uy * hz - uz * hy) * inverseMu - rx * inverseDi;
    const W ey = (uz * hx - ux * hz) * inverseMu - ry * inverseDi;
    const W ez = (ux * hy - uy * hx) * inverseMu - rz * inverseDi;
    const W e = Norm(ex, ey, ez);
    const W s = (hx * hx + hy * hy + hz * hz) / mu;
    const W a = s / (one - e * e);
    e.Store(v.eccentricity);
    (s / (e + one)).Store(v.periapsis);
    Sqrt(W::Splat(kKeplerConstant) / mu * (a * a * a)).Store(v.period);
}

template <class V, bool Softened>
ORRERY_LANES_FUNCTION void DiagnosticsBody(const GravityCall& call, std::int64_t i) {
    using W = Wide<V, kDiagnosticsRegisters>;
    constexpr int kChunk = W::kWidth;
    const AttractorGather& at = *call.gather;
    const Vector3d pi = call.position[i];
    const Vector3d vi = call.velocity[i];
    const std::uint32_t gi = call.group[i];
    const double mi = call.mass[i];

    DiagnosticsLanes<W> lanes;
    lanes.px = W::Splat(pi.x);
    lanes.py = W::Splat(pi.y);
    lanes.pz = W::Splat(pi.z);
    lanes.vx = W::Splat(vi.x);
    lanes.vy = W::Splat(vi.y);
    lanes.vz = W::Splat(vi.z);
    lanes.radius = W::Splat(call.radius[i]);
    lanes.mass = W::Splat(mi);
    lanes.epsilon = W::Splat(call.epsilon);
    lanes.G = W::Splat(call.G);
    lanes.index = W::Splat(static_cast<double>(i));
    lanes.sign = W::Splat((call.flags[i] & flag::Repulsive) != 0 ? -0.0 : 0.0);
    lanes.group = W::Splat(static_cast<double>(gi));
    lanes.grouped = NotEqual(lanes.group, W::Splat(static_cast<double>(kNone)));
    lanes.scale = W::Splat(call.groupScale[i]);
    lanes.farLimit = W::Splat(kBarycentreRadii * call.radius[i]);

    // The vector part of the next chunk is issued before the scalar part of
    // the current one, so the two overlap. The gather's padding covers a
    // whole chunk past n (dense index -1); those entries are never consumed.
    static_assert(kChunk <= static_cast<int>(AttractorGather::kPadding));
    BodyAccumulator body(at, mi, RocheFactorsOf(call, i));
    const std::size_t n = call.count;
    PairValues<W> values[2];
    const std::int32_t* denseIndex = at.index.data();
    if (n > 0) PreparePairs<W, Softened>(lanes, at, denseIndex, call.velocity, 0, values[0]);
    int current = 0;
    for (std::size_t k0 = 0; k0 < n; k0 += kChunk) {
        if (k0 + kChunk < n) {
            PreparePairs<W, Softened>(lanes, at, denseIndex, call.velocity, k0 + kChunk, values[current ^ 1]);
        }
        // The accumulator, entry by entry in list order.
        const PairValues<W>& v = values[current];
        const int count = n - k0 < kChunk ? static_cast<int>(n - k0) : kChunk;
        for (int l = 0; l < count; ++l) {
            if (v.skip[l] != 0.0) continue;  // all ones, a NaN, where skipped
            const std::size_t k = k0 + l;
            body.Sum<typename V::ScalarAdd>(v.fx[l], v.fy[l], v.fz[l]);
            body.Roche(k, v.r2[l], v.rocheBound[l], v.rocheDenominator[l]);
            body.Pull(k, v.c2[l]);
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
ORRERY_LANES_FUNCTION void ComputeBlockVector(const GravityCall& call, std::int64_t first) {
    RunBlock<KernelLanes, Softened>(call, first);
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
void ComputeBlockVector(const GravityCall& call, std::int64_t first) {
    for (std::int64_t i = first; i < first + kVectorBlockBodies; ++i) ComputeBodyScalar<Softened, false>(call, i);
}

}  // namespace orrery

#endif

namespace orrery {

template void ComputeDiagnosticsBodyVector<false>(const GravityCall&, std::int64_t);
template void ComputeDiagnosticsBodyVector<true>(const GravityCall&, std::int64_t);
template void ComputeBlockVector<false>(const GravityCall&, std::int64_t);
template void ComputeBlockVector<true>(const GravityCall&, std::int64_t);

}  // namespace orrery
