// A small seeded generator (SplitMix64) so that a seed gives the same
// scenario with every compiler and standard library.
#pragma once

#include <cstdint>

namespace orrery::sim {

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // Uniform in [0, 1), 53 random bits.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

    // Uniform in (0, 1]: safe to take the logarithm or a negative power of.
    double UniformPositive() { return 1.0 - Uniform(); }

private:
    std::uint64_t state_;
};

}  // namespace orrery::sim
