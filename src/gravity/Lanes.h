// The vocabulary the vector gravity paths are written in. A lane type holds
// one register of doubles, one value per lane: Lanes4 is four doubles in an
// AVX2 register (x86-64), Lanes2 two doubles in a NEON register (aarch64);
// KernelLanes names the one this build's vector kernel uses. Its arithmetic is written with operators, everything else
// with the named operations below, each one instruction whose per-lane
// result is stated beside it. Wide<V, N> puts N registers of a lane type
// side by side with the same operations. The kernels are templates over the
// lane type, so a port to another instruction set adds one lane type with
// the same operations and the same per-lane results (the NaN and tie rules
// of Max and Min included) and reuses them.
//
// A multiply and an add are always two instructions, two roundings: no
// operation fuses them, and the build forbids the compiler to contract them.
#pragma once

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

// Functions that work on lanes. The library is built for the baseline
// processor; only these functions use AVX2, and they run only when the
// processor has it. A port defines these two and ORRERY_HAS_LANES for its
// own lane type.
#define ORRERY_LANES_FUNCTION __attribute__((target("avx2")))
#define ORRERY_LANES_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace orrery {

// AddInOrder for one double, VEX-encoded, for the scalar sums that run among
// Lanes4 instructions: a legacy SSE addsd among 256-bit AVX instructions
// costs a state transition each time.
struct VexScalarAdd {
    static double Add(double sum, double term) {
        double result;
        __asm__("vaddsd %2, %1, %0" : "=x"(result) : "x"(sum), "x"(term));
        return result;
    }
};

// Aligned explicitly: GCC gives __m256d only 16-byte alignment in code
// compiled for the baseline processor, and the aligned loads and stores need
// 32 (so do the arrays declared alignas(Lanes4) or alignas(Wide)).
struct alignas(32) Lanes4 {
    static constexpr int kWidth = 4;
    // The in-order add for scalar sums in code that uses this lane type.
    using ScalarAdd = VexScalarAdd;
    __m256d v;

    static ORRERY_LANES_INLINE Lanes4 Splat(double x) { return {_mm256_set1_pd(x)}; }
    static ORRERY_LANES_INLINE Lanes4 Zero() { return {_mm256_setzero_pd()}; }
    // *p in every lane.
    static ORRERY_LANES_INLINE Lanes4 Broadcast(const double* p) { return {_mm256_broadcast_sd(p)}; }
    // p[0] to p[3]; Load needs p aligned to the register's size.
    static ORRERY_LANES_INLINE Lanes4 Load(const double* p) { return {_mm256_load_pd(p)}; }
    static ORRERY_LANES_INLINE Lanes4 LoadUnaligned(const double* p) { return {_mm256_loadu_pd(p)}; }
    // The four values, lane 0 first, formed in registers: values just
    // stored one by one and loaded as a register would stall the load.
    static ORRERY_LANES_INLINE Lanes4 Set(double l0, double l1, double l2, double l3) {
        return {_mm256_setr_pd(l0, l1, l2, l3)};
    }
    // p aligned to the register's size.
    ORRERY_LANES_INLINE void Store(double* p) const { _mm256_store_pd(p, v); }
};
static_assert(alignof(Lanes4) == 32 && sizeof(Lanes4) == 32);

ORRERY_LANES_INLINE Lanes4 operator+(Lanes4 a, Lanes4 b) { return {_mm256_add_pd(a.v, b.v)}; }
ORRERY_LANES_INLINE Lanes4 operator-(Lanes4 a, Lanes4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
ORRERY_LANES_INLINE Lanes4 operator*(Lanes4 a, Lanes4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
ORRERY_LANES_INLINE Lanes4 operator/(Lanes4 a, Lanes4 b) { return {_mm256_div_pd(a.v, b.v)}; }
ORRERY_LANES_INLINE Lanes4 Sqrt(Lanes4 a) { return {_mm256_sqrt_pd(a.v)}; }

// a > b ? a : b per lane: b where either is NaN or they are equal.
ORRERY_LANES_INLINE Lanes4 Max(Lanes4 a, Lanes4 b) { return {_mm256_max_pd(a.v, b.v)}; }
// a < b ? a : b per lane: b where either is NaN or they are equal.
ORRERY_LANES_INLINE Lanes4 Min(Lanes4 a, Lanes4 b) { return {_mm256_min_pd(a.v, b.v)}; }

// Masks: all bits set in a lane where the comparison holds, none elsewhere.
// Comparisons with a NaN do not hold.
ORRERY_LANES_INLINE Lanes4 Equal(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_EQ_OQ)}; }
ORRERY_LANES_INLINE Lanes4 NotEqual(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_NEQ_OQ)}; }
ORRERY_LANES_INLINE Lanes4 Greater(Lanes4 a, Lanes4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
// Bitwise, for masks and for sign bits (x ^ -0.0 negates x).
ORRERY_LANES_INLINE Lanes4 operator&(Lanes4 a, Lanes4 b) { return {_mm256_and_pd(a.v, b.v)}; }
ORRERY_LANES_INLINE Lanes4 operator|(Lanes4 a, Lanes4 b) { return {_mm256_or_pd(a.v, b.v)}; }
ORRERY_LANES_INLINE Lanes4 operator^(Lanes4 a, Lanes4 b) { return {_mm256_xor_pd(a.v, b.v)}; }
// ifSet in the lanes where mask is set, ifClear elsewhere.
ORRERY_LANES_INLINE Lanes4 Select(Lanes4 mask, Lanes4 ifSet, Lanes4 ifClear) {
    return {_mm256_blendv_pd(ifClear.v, ifSet.v, mask.v)};
}

// sum + term per lane with sum as the first operand, also for the processor
// (see AddInOrder for doubles in gravity/PairKernel.h): pinned in asm so that
// the compiler cannot swap the operands and change a NaN sum's bits.
ORRERY_LANES_INLINE Lanes4 AddInOrder(Lanes4 sum, Lanes4 term) {
    Lanes4 result;
    __asm__("vaddpd %2, %1, %0" : "=x"(result.v) : "x"(sum.v), "x"(term.v));
    return result;
}

using KernelLanes = Lanes4;

}  // namespace orrery

#define ORRERY_HAS_LANES 1

#elif defined(__aarch64__) && defined(__GNUC__)

#include <arm_neon.h>

// NEON is part of every aarch64 processor: no dispatch, and the functions
// that use lanes need no target attribute.
#define ORRERY_LANES_FUNCTION
#define ORRERY_LANES_INLINE __attribute__((always_inline)) inline

namespace orrery {

// The in-order add for one double among Lanes2 instructions: the scalar
// path's own (AddInOrder in gravity/PairKernel.h, fadd pinned in asm).
struct NeonScalarAdd {
    static double Add(double sum, double term) {
        __asm__("fadd %d0, %d0, %d1" : "+w"(sum) : "w"(term));
        return sum;
    }
};

// Two doubles in a NEON register. Every operation gives, lane by lane, the
// result of its Lanes4 counterpart: Max, Min and the comparisons are built
// from compares and selects where NEON's own instructions treat NaNs
// differently (fmax returns a NaN; x86's maxpd returns its second operand).
struct alignas(16) Lanes2 {
    static constexpr int kWidth = 2;
    using ScalarAdd = NeonScalarAdd;
    float64x2_t v;

    static ORRERY_LANES_INLINE Lanes2 Splat(double x) { return {vdupq_n_f64(x)}; }
    static ORRERY_LANES_INLINE Lanes2 Zero() { return {vdupq_n_f64(0.0)}; }
    static ORRERY_LANES_INLINE Lanes2 Broadcast(const double* p) { return {vld1q_dup_f64(p)}; }
    static ORRERY_LANES_INLINE Lanes2 Load(const double* p) { return {vld1q_f64(p)}; }
    static ORRERY_LANES_INLINE Lanes2 LoadUnaligned(const double* p) { return {vld1q_f64(p)}; }
    static ORRERY_LANES_INLINE Lanes2 Set(double l0, double l1) { return {vsetq_lane_f64(l1, vdupq_n_f64(l0), 1)}; }
    ORRERY_LANES_INLINE void Store(double* p) const { vst1q_f64(p, v); }
};
static_assert(alignof(Lanes2) == 16 && sizeof(Lanes2) == 16);

ORRERY_LANES_INLINE float64x2_t AsDoubles(uint64x2_t bits) { return vreinterpretq_f64_u64(bits); }
ORRERY_LANES_INLINE uint64x2_t AsBits(float64x2_t lanes) { return vreinterpretq_u64_f64(lanes); }

ORRERY_LANES_INLINE Lanes2 operator+(Lanes2 a, Lanes2 b) { return {vaddq_f64(a.v, b.v)}; }
ORRERY_LANES_INLINE Lanes2 operator-(Lanes2 a, Lanes2 b) { return {vsubq_f64(a.v, b.v)}; }
ORRERY_LANES_INLINE Lanes2 operator*(Lanes2 a, Lanes2 b) { return {vmulq_f64(a.v, b.v)}; }
ORRERY_LANES_INLINE Lanes2 operator/(Lanes2 a, Lanes2 b) { return {vdivq_f64(a.v, b.v)}; }
ORRERY_LANES_INLINE Lanes2 Sqrt(Lanes2 a) { return {vsqrtq_f64(a.v)}; }

// a > b ? a : b per lane: b where either is NaN or they are equal.
ORRERY_LANES_INLINE Lanes2 Max(Lanes2 a, Lanes2 b) { return {vbslq_f64(vcgtq_f64(a.v, b.v), a.v, b.v)}; }
// a < b ? a : b per lane: b where either is NaN or they are equal.
ORRERY_LANES_INLINE Lanes2 Min(Lanes2 a, Lanes2 b) { return {vbslq_f64(vcltq_f64(a.v, b.v), a.v, b.v)}; }

// Masks: all bits set in a lane where the comparison holds, none elsewhere.
// Comparisons with a NaN do not hold (NotEqual too: it is a < b or a > b).
ORRERY_LANES_INLINE Lanes2 Equal(Lanes2 a, Lanes2 b) { return {AsDoubles(vceqq_f64(a.v, b.v))}; }
ORRERY_LANES_INLINE Lanes2 NotEqual(Lanes2 a, Lanes2 b) {
    return {AsDoubles(vorrq_u64(vcltq_f64(a.v, b.v), vcgtq_f64(a.v, b.v)))};
}
ORRERY_LANES_INLINE Lanes2 Greater(Lanes2 a, Lanes2 b) { return {AsDoubles(vcgtq_f64(a.v, b.v))}; }
ORRERY_LANES_INLINE Lanes2 operator&(Lanes2 a, Lanes2 b) { return {AsDoubles(vandq_u64(AsBits(a.v), AsBits(b.v)))}; }
ORRERY_LANES_INLINE Lanes2 operator|(Lanes2 a, Lanes2 b) { return {AsDoubles(vorrq_u64(AsBits(a.v), AsBits(b.v)))}; }
ORRERY_LANES_INLINE Lanes2 operator^(Lanes2 a, Lanes2 b) { return {AsDoubles(veorq_u64(AsBits(a.v), AsBits(b.v)))}; }
// ifSet in the lanes where mask is set, ifClear elsewhere. A bitwise select:
// it agrees with Lanes4's, which reads each lane's sign bit only, for masks
// whose lanes are all ones or all zeros, the only masks the kernels form.
ORRERY_LANES_INLINE Lanes2 Select(Lanes2 mask, Lanes2 ifSet, Lanes2 ifClear) {
    return {vbslq_f64(AsBits(mask.v), ifSet.v, ifClear.v)};
}

// sum + term per lane with sum as the first operand, pinned in asm (see
// AddInOrder): with two NaN operands aarch64, like x86, returns the first.
ORRERY_LANES_INLINE Lanes2 AddInOrder(Lanes2 sum, Lanes2 term) {
    Lanes2 result;
    __asm__("fadd %0.2d, %1.2d, %2.2d" : "=w"(result.v) : "w"(sum.v), "w"(term.v));
    return result;
}

using KernelLanes = Lanes2;

}  // namespace orrery

#define ORRERY_HAS_LANES 1

#endif

#if defined(ORRERY_HAS_LANES)

#include <bit>
#include <cstdint>
#include <utility>

namespace orrery {

// N registers of lane type V, each operation applied to every register in
// turn: N independent dependency chains side by side in the instruction
// stream, so that long divide and square-root latencies overlap.
template <class V, int N>
struct Wide {
    static constexpr int kWidth = N * V::kWidth;
    V part[N];

    static ORRERY_LANES_INLINE Wide Splat(double x) {
        Wide r;
        for (int g = 0; g < N; ++g) r.part[g] = V::Splat(x);
        return r;
    }
    // p[0] to p[kWidth - 1]; Load needs p aligned to a register's size.
    static ORRERY_LANES_INLINE Wide Load(const double* p) {
        Wide r;
        for (int g = 0; g < N; ++g) r.part[g] = V::Load(p + V::kWidth * g);
        return r;
    }
    static ORRERY_LANES_INLINE Wide LoadUnaligned(const double* p) {
        Wide r;
        for (int g = 0; g < N; ++g) r.part[g] = V::LoadUnaligned(p + V::kWidth * g);
        return r;
    }
    ORRERY_LANES_INLINE void Store(double* p) const {
        for (int g = 0; g < N; ++g) part[g].Store(p + V::kWidth * g);
    }
};

#define ORRERY_WIDE_BINARY(name)                                                      \
    template <class V, int N>                                                         \
    ORRERY_LANES_INLINE Wide<V, N> name(const Wide<V, N>& a, const Wide<V, N>& b) {   \
        Wide<V, N> r;                                                                 \
        for (int g = 0; g < N; ++g) r.part[g] = name(a.part[g], b.part[g]);           \
        return r;                                                                     \
    }
ORRERY_WIDE_BINARY(operator+)
ORRERY_WIDE_BINARY(operator-)
ORRERY_WIDE_BINARY(operator*)
ORRERY_WIDE_BINARY(operator/)
ORRERY_WIDE_BINARY(Max)
ORRERY_WIDE_BINARY(Min)
ORRERY_WIDE_BINARY(Equal)
ORRERY_WIDE_BINARY(NotEqual)
ORRERY_WIDE_BINARY(Greater)
ORRERY_WIDE_BINARY(operator&)
ORRERY_WIDE_BINARY(operator|)
ORRERY_WIDE_BINARY(operator^)
#undef ORRERY_WIDE_BINARY

template <class V, int N>
ORRERY_LANES_INLINE Wide<V, N> Sqrt(const Wide<V, N>& a) {
    Wide<V, N> r;
    for (int g = 0; g < N; ++g) r.part[g] = Sqrt(a.part[g]);
    return r;
}

template <class V, int N>
ORRERY_LANES_INLINE Wide<V, N> Select(const Wide<V, N>& mask, const Wide<V, N>& ifSet, const Wide<V, N>& ifClear) {
    Wide<V, N> r;
    for (int g = 0; g < N; ++g) r.part[g] = Select(mask.part[g], ifSet.part[g], ifClear.part[g]);
    return r;
}

template <class V, class F, int... l>
ORRERY_LANES_INLINE V GenerateLanes(const F& value, std::integer_sequence<int, l...>) {
    return V::Set(value(l)...);
}

// The register whose lane l holds value(l), for l = 0 to V::kWidth - 1.
template <class V, class F>
ORRERY_LANES_INLINE V Generate(const F& value) {
    return GenerateLanes<V>(value, std::make_integer_sequence<int, V::kWidth>{});
}

// Whether any, or every, of count stored mask lanes is set.
inline bool AnySet(const double* mask, int count) {
    std::uint64_t bits = 0;
    for (int l = 0; l < count; ++l) bits |= std::bit_cast<std::uint64_t>(mask[l]);
    return bits != 0;
}
inline bool AllSet(const double* mask, int count) {
    std::uint64_t bits = ~std::uint64_t{0};
    for (int l = 0; l < count; ++l) bits &= std::bit_cast<std::uint64_t>(mask[l]);
    return bits != 0;
}

// sqrt(x^2 + y^2 + z^2), summed in that order, for lanes and wides alike.
template <class T>
ORRERY_LANES_INLINE T Norm(const T& x, const T& y, const T& z) {
    return Sqrt(x * x + y * y + z * z);
}

}  // namespace orrery

#endif
