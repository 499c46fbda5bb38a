// The correctly rounded functions against MPFR, bit for bit, over millions of
// random arguments in the ranges the Roche radius uses (mass ratios over the
// whole double range and over the usual 2^-40 to 2^41, and the logarithm's
// arguments 1 + cbrt(q)), on the arguments of math/Arguments.h. Each test also reports how
// often the platform's libm differs from the correctly rounded result; that
// figure is printed, not checked.
#include "math/Arguments.h"
#include "math/CorrectlyRounded.h"
#include "math/Paths.h"
#include "math/Rounding.h"

#include <gtest/gtest.h>
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace orrery::math {
namespace {

constexpr int kSamplesPerRange = 1'000'000;

// A double with MPFR's value of f(x) rounded to nearest at 53 bits. Every
// result here is a normal double, so no subnormal double rounding arises.
double Reference(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double x) {
    mpfr_t a;
    mpfr_init2(a, 53);
    mpfr_set_d(a, x, MPFR_RNDN);
    f(a, a, MPFR_RNDN);
    const double r = mpfr_get_d(a, MPFR_RNDN);
    mpfr_clear(a);
    return r;
}

double ReferenceCbrt(double x) { return Reference(mpfr_cbrt, x); }
double ReferenceLog(double x) { return Reference(mpfr_log, x); }
double ReferencePow(double x) {
    mpfr_t a, y;
    mpfr_init2(a, 53);
    mpfr_init2(y, 53);
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_set_d(y, 2.0 / 3.0, MPFR_RNDN);
    mpfr_pow(a, a, y, MPFR_RNDN);
    const double r = mpfr_get_d(a, MPFR_RNDN);
    mpfr_clear(a);
    mpfr_clear(y);
    return r;
}

std::uint64_t Bits(double x) { return std::bit_cast<std::uint64_t>(x); }

struct Outcome {
    long mismatches = 0;
    long libmDiffers = 0;
    long first = -1;
};

void Compare(const char* function, double (*ours)(double), double (*reference)(double), double (*libm)(double),
             const std::vector<test::Range>& ranges) {
    for (const test::Range& range : ranges) {
        orrery::test::Random random(test::kArgumentSeed);
        Outcome o;
        for (int n = 0; n < kSamplesPerRange; ++n) {
            const double x = range.draw(random);
            const double expected = reference(x);
            const double got = ours(x);
            if (Bits(got) != Bits(expected)) {
                if (o.mismatches++ < 5) {
                    ADD_FAILURE() << function << "(" << std::hexfloat << x << ") = " << got << ", MPFR " << expected;
                }
            }
            if (Bits(libm(x)) != Bits(expected)) ++o.libmDiffers;
        }
        std::printf("%s over %s: %d arguments, %ld differ from MPFR; the platform libm differs on %ld (%.4f%%)\n",
                    function, range.name, kSamplesPerRange, o.mismatches, o.libmDiffers,
                    100.0 * static_cast<double>(o.libmDiffers) / kSamplesPerRange);
        EXPECT_EQ(o.mismatches, 0) << function << " over " << range.name;
    }
}

double LibmPow(double x) { return std::pow(x, 2.0 / 3.0); }
double LibmCbrt(double x) { return std::cbrt(x); }
double LibmLog(double x) { return std::log(x); }

TEST(CorrectlyRoundedAgainstMpfr, CubeRoot) {
    Compare("Cbrt", Cbrt, ReferenceCbrt, LibmCbrt, test::MassRatioRanges());
}

TEST(CorrectlyRoundedAgainstMpfr, PowerTwoThirds) {
    Compare("PowTwoThirds", PowTwoThirds, ReferencePow, LibmPow, test::MassRatioRanges());
}

TEST(CorrectlyRoundedAgainstMpfr, Logarithm) {
    Compare("Log", Log, ReferenceLog, LibmLog, test::LogRanges());
}

// The slow paths on their own, on arguments the fast paths would decide:
// they must give the same rounding wherever they decide, and decide always.
TEST(CorrectlyRoundedAgainstMpfr, AccuratePathsAlone) {
    orrery::test::Random random(test::kArgumentSeed + 1);
    constexpr int kSamples = 20'000;
    for (int n = 0; n < kSamples; ++n) {
        const double x = n % 2 == 0 ? test::AnyPositive(random) : test::MassRatio(random);
        double log;
        ASSERT_TRUE(RoundsAlike(LogAccurate(x), kAccurateBound, log)) << std::hexfloat << x;
        ASSERT_EQ(Bits(log), Bits(ReferenceLog(x))) << "LogAccurate(" << std::hexfloat << x << ")";

        const PowParts parts = SplitForCubeRoot(x);
        double pow;
        ASSERT_TRUE(RoundsAlike(PowTwoThirdsAccurate(x, parts), kAccurateBound, pow)) << std::hexfloat << x;
        ASSERT_EQ(Bits(pow * PowerOfTwo(2 * parts.k)), Bits(ReferencePow(x)))
            << "PowTwoThirdsAccurate(" << std::hexfloat << x << ")";

        // The exact decision, from a candidate one unit off either way.
        const double root = ReferenceCbrt(x) * PowerOfTwo(-parts.k);
        for (double start : {NextDown(root), root, NextUp(root)}) {
            ASSERT_EQ(Bits(CbrtDecide(parts.m, DoubleDouble{start, 0.0})), Bits(root))
                << "CbrtDecide(" << std::hexfloat << parts.m << ") from " << start;
        }
    }
}

// The fast paths' error bounds, measured: the largest error seen over the
// random arguments must stay well inside the bound the rounding test
// assumes. Errors are measured in MPFR at 300 bits.
double RelativeError(DoubleDouble v, int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t), double x) {
    mpfr_t exact, approx;
    mpfr_init2(exact, 300);
    mpfr_init2(approx, 300);
    mpfr_set_d(exact, x, MPFR_RNDN);
    f(exact, exact, MPFR_RNDN);
    mpfr_set_d(approx, v.hi, MPFR_RNDN);
    mpfr_add_d(approx, approx, v.lo, MPFR_RNDN);
    mpfr_sub(approx, approx, exact, MPFR_RNDN);
    mpfr_div(approx, approx, exact, MPFR_RNDN);
    const double e = std::fabs(mpfr_get_d(approx, MPFR_RNDN));
    mpfr_clear(exact);
    mpfr_clear(approx);
    return e;
}

int MpfrPowTwoThirds(mpfr_ptr result, mpfr_srcptr x, mpfr_rnd_t rounding) {
    mpfr_t y;
    mpfr_init2(y, 53);
    mpfr_set_d(y, 2.0 / 3.0, MPFR_RNDN);
    const int inexact = mpfr_pow(result, x, y, rounding);
    mpfr_clear(y);
    return inexact;
}

TEST(CorrectlyRoundedAgainstMpfr, FastPathErrorsStayInsideTheirBounds) {
    orrery::test::Random random(test::kArgumentSeed + 2);
    double cbrt = 0.0;
    double log = 0.0;
    double pow = 0.0;
    for (int n = 0; n < 200'000; ++n) {
        const double x = n % 2 == 0 ? test::AnyPositive(random) : 1.0 + (2.0 * random.Unit() - 1.0) * 0x1p-10;
        const PowParts parts = SplitForCubeRoot(x);
        cbrt = std::max(cbrt, RelativeError(CbrtFast(parts.m), mpfr_cbrt, parts.m));
        if (x != 1.0) log = std::max(log, RelativeError(LogFast(x), mpfr_log, x));
        const DoubleDouble p = PowTwoThirdsFast(x, parts);
        const double scale = PowerOfTwo(2 * parts.k);
        pow = std::max(pow, RelativeError(DoubleDouble{p.hi * scale, p.lo * scale}, MpfrPowTwoThirds, x));
    }
    std::printf("largest relative error seen: cbrt 2^%.1f (bound 2^%.0f), log 2^%.1f (bound 2^%.0f), "
                "pow 2^%.1f (bound 2^%.0f)\n",
                std::log2(cbrt), std::log2(kCbrtFastBound), std::log2(log), std::log2(kLogFastBound),
                std::log2(pow), std::log2(kPowFastBound));
    EXPECT_LT(cbrt, kCbrtFastBound / 8);
    EXPECT_LT(log, kLogFastBound / 8);
    EXPECT_LT(pow, kPowFastBound / 8);
}

TEST(CorrectlyRoundedAgainstMpfr, LogTableEntries) {
    mpfr_t v;
    mpfr_init2(v, 1000);
    for (int j = kLogTableFirst; j <= kLogTableLast; ++j) {
        mpfr_set_d(v, 128.0 / (128.0 + j), MPFR_RNDN);
        mpfr_log(v, v, MPFR_RNDN);
        mpfr_neg(v, v, MPFR_RNDN);
        const double hi = mpfr_get_d(v, MPFR_RNDN);
        mpfr_sub_d(v, v, hi, MPFR_RNDN);
        const double lo = mpfr_get_d(v, MPFR_RNDN);
        const DoubleDouble entry = kLogTable[j - kLogTableFirst];
        EXPECT_EQ(Bits(entry.hi), Bits(hi)) << "j = " << j;
        EXPECT_EQ(Bits(entry.lo), Bits(lo)) << "j = " << j;
    }
    mpfr_clear(v);
}

}  // namespace
}  // namespace orrery::math
