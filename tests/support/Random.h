// The one seeded generator of the tests, the fuzz replay, the soak program
// and the benchmarks: a 64-bit linear congruential step (Knuth's MMIX
// constants) whose top bits are the output. Its sequence is fixed on every
// compiler, standard library and platform (the standard distributions' are
// not), so a seed names the same scene everywhere; the stored determinism
// hashes depend on it.
#pragma once

#include <cstdint>

namespace orrery::test {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return state_;
    }

    // Uniform in [0, 1): the top 53 bits.
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

    double Between(double low, double high) { return low + (high - low) * Unit(); }

    // Uniform in 0 to n - 1, for n of at least 1, from the top 32 bits (the
    // low bits of a linear congruential state repeat with short periods).
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(((Next() >> 32) * n) >> 32); }

    // The top count bits, 1 to 64, as an integer.
    std::uint64_t Bits(int count) { return Next() >> (64 - count); }

private:
    std::uint64_t state_;
};

}  // namespace orrery::test
