// Cost per call of the correctly rounded cube root, logarithm and power 2/3
// beside the platform's libm, on 4,096 mass ratios spread log-uniformly over
// 1e-12 to 1e12 (the logarithm on 1 + cbrt of them, as the Roche radius
// takes it). The accurate paths, which decide the rare arguments the fast
// paths cannot, are timed on their own. One thread; items per second is
// calls per second.
#include "math/CorrectlyRounded.h"
#include "math/Paths.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

namespace math = orrery::math;

const std::vector<double>& MassRatios() {
    static const std::vector<double> ratios = [] {
        std::mt19937_64 random(3);
        std::uniform_real_distribution<double> exponent(-12.0, 12.0);
        std::vector<double> v(4096);
        for (double& q : v) q = std::pow(10.0, exponent(random));
        return v;
    }();
    return ratios;
}

const std::vector<double>& LogArguments() {
    static const std::vector<double> arguments = [] {
        std::vector<double> v = MassRatios();
        for (double& x : v) x = 1.0 + std::cbrt(x);
        return v;
    }();
    return arguments;
}

template <typename F>
void Run(benchmark::State& state, const std::vector<double>& arguments, F f) {
    for (auto _ : state) {
        for (double x : arguments) benchmark::DoNotOptimize(f(x));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(arguments.size()));
}

void BM_Cbrt(benchmark::State& state) { Run(state, MassRatios(), [](double x) { return math::Cbrt(x); }); }
void BM_CbrtLibm(benchmark::State& state) { Run(state, MassRatios(), [](double x) { return std::cbrt(x); }); }
void BM_Log(benchmark::State& state) { Run(state, LogArguments(), [](double x) { return math::Log(x); }); }
void BM_LogLibm(benchmark::State& state) { Run(state, LogArguments(), [](double x) { return std::log(x); }); }
void BM_PowTwoThirds(benchmark::State& state) {
    Run(state, MassRatios(), [](double x) { return math::PowTwoThirds(x); });
}
void BM_PowTwoThirdsLibm(benchmark::State& state) {
    Run(state, MassRatios(), [](double x) { return std::pow(x, 2.0 / 3.0); });
}
// The three together, as one Roche radius evaluation needs them.
void BM_RocheFunctions(benchmark::State& state) {
    Run(state, MassRatios(), [](double q) { return math::PowTwoThirds(q) + math::Log(1.0 + math::Cbrt(q)); });
}
void BM_RocheFunctionsLibm(benchmark::State& state) {
    Run(state, MassRatios(), [](double q) { return std::pow(q, 2.0 / 3.0) + std::log(1.0 + std::cbrt(q)); });
}
void BM_LogAccuratePath(benchmark::State& state) {
    Run(state, LogArguments(), [](double x) { return math::LogAccurate(x).c[0]; });
}
void BM_PowTwoThirdsAccuratePath(benchmark::State& state) {
    Run(state, MassRatios(), [](double x) { return math::PowTwoThirdsAccurate(x, math::SplitForCubeRoot(x)).c[0]; });
}

BENCHMARK(BM_Cbrt);
BENCHMARK(BM_CbrtLibm);
BENCHMARK(BM_Log);
BENCHMARK(BM_LogLibm);
BENCHMARK(BM_PowTwoThirds);
BENCHMARK(BM_PowTwoThirdsLibm);
BENCHMARK(BM_RocheFunctions);
BENCHMARK(BM_RocheFunctionsLibm);
BENCHMARK(BM_LogAccuratePath);
BENCHMARK(BM_PowTwoThirdsAccuratePath);

}  // namespace
