// The vocabulary the vector gravity paths are written in. A lane type holds
// one register of doubles, one value per lane: Lanes4 is four doubles in an
// AVX2 register. Its arithmetic is written with operators, everything else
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

}  // namespace orrery

#define ORRERY_HAS_LANES 1

#endif

#if defined(ORRERY_HAS_LANES)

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

// sqrt(x^2 + y^2 + z^2), summed in that order, for lanes and wides alike.
template <class T>
ORRERY_LANES_INLINE T Norm(const T& x, const T& y, const T& z) {
    return Sqrt(x * x + y * y + z * z);
}

}  // namespace orrery

#endif
