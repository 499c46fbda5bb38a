// The attractors' data in contiguous arrays, one entry per attractor-list
// entry in list order, so that the pair loops stream through memory instead
// of chasing dense indices. Owned by the layer. What depends on the bodies
// alone (indices, masses, radii, groups, flags) is resolved once per layer
// revision and G; each call copies only the positions and velocities of the
// buffer it evaluates (and marks the attractors at rest). The vectors keep their capacity from call to call, so a call
// allocates only when the attractor list has grown beyond every earlier
// call.
#pragma once

#include <orrery/orrery.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery {

// The two factors of a Roche radius that depend on the mass ratio q alone,
// q^(2/3) and log(1 + q^(1/3)), remembered with the bits of the q they were
// computed for. They are the costly part of the radius (three correctly
// rounded functions against one square root for the rest), and in a steady
// scene the masses, and so the ratios, do not change from call to call.
struct RocheFactors {
    std::uint64_t qBits = 0;
    bool known = false;
    double powTwoThirds = 0.0;
    double logTerm = 0.0;
};

struct AttractorGather {
    // Entries past count that the vector code may read (the pair loop
    // prepares square roots of attractors ahead of the one it sums; the
    // diagnostics path works in chunks of sixteen). They hold harmless
    // values and never reach a result.
    static constexpr std::size_t kPadding = 16;

    std::size_t count = 0;
    bool anyRepulsive = false;

    // The layer, its revision and the G that the entries were resolved for;
    // resolved is false until the first call and after a failed one.
    bool resolved = false;
    const void* layer = nullptr;
    std::uint64_t revision = 0;
    double G = 0.0;

    std::vector<BodyId> bodyId;      // the list entry itself
    std::vector<std::int32_t> index; // its dense index j

    std::vector<double> x, y, z;     // position of the buffer being evaluated
    std::vector<double> vx, vy, vz;  // velocity of the same buffer (orbit diagnostics)
    std::vector<double> massG;       // mass[j] * G: the same product for every body i
    std::vector<double> mass;
    std::vector<double> radius;
    std::vector<std::uint32_t> group;
    std::vector<std::uint8_t> repulsive; // 1 when flags[j] has Repulsive

    // The same facts in the form the vector kernel compares and combines
    // lane-wise: j and group[j] as doubles (both exact), and the sign bit that
    // Repulsive puts on the contribution (-0.0 for repulsive, +0.0 otherwise).
    std::vector<double> indexAsDouble;
    std::vector<double> groupAsDouble;
    std::vector<double> signBit;
    // Masks, all ones where the fact holds, else 0.0: the velocity is exactly
    // zero in every component; the mass lies where the Roche bound applies;
    // where the orbit bounds apply.
    std::vector<double> atRest;
    std::vector<double> rocheBoundable;
    std::vector<double> orbitBoundable;

    // Per body (N entries, not per attractor): its position in the attractor
    // list, or -1, so that a vector block finds its own bodies' entries.
    std::vector<std::int32_t> slot;

    // The Roche factors remembered per body and attractor-list entry. While
    // N * count fits in kRocheFactorsEveryBody, every body has a row (body i's
    // at rocheFactors[i * count], for the bodies flagged for diagnostics too);
    // otherwise, while the every-hundredth bodies' rows fit in
    // kRocheFactorsStrideBodies, those bodies have one each (body i's at
    // rocheFactors[i / 100 * count]); otherwise none (rocheRowStride 0). An
    // iteration of the gravity loop reads and writes only its own body's row.
    // An entry is used only when the bits of its q match, so entries left
    // over from other masses or other bodies are harmless and never need
    // clearing.
    static constexpr std::size_t kRocheFactorsEveryBody = std::size_t{1} << 16;
    static constexpr std::size_t kRocheFactorsStrideBodies = std::size_t{1} << 18;
    std::int64_t rocheRowStride = 0;
    std::vector<RocheFactors> rocheFactors;

    // Sizes every array for n entries plus the padding, and fills the padding.
    void Resize(std::size_t n) {
        count = n;
        const std::size_t padded = n + kPadding;
        for (auto* v : {&x, &y, &z, &vx, &vy, &vz, &massG, &mass, &radius, &indexAsDouble, &groupAsDouble, &signBit,
                        &atRest, &rocheBoundable, &orbitBoundable}) {
            v->resize(padded);
        }
        bodyId.resize(padded);
        index.resize(padded);
        group.resize(padded);
        repulsive.resize(padded);
        for (std::size_t k = n; k < padded; ++k) {
            x[k] = y[k] = z[k] = 0.0;
            vx[k] = vy[k] = vz[k] = 0.0;
            massG[k] = mass[k] = 0.0;
            radius[k] = 1.0;
            bodyId[k] = -1;
            index[k] = -1;
            indexAsDouble[k] = -1.0;
            group[k] = 0xFFFFFFFFu;
            groupAsDouble[k] = 4294967295.0;
            repulsive[k] = 0;
            signBit[k] = 0.0;
            atRest[k] = rocheBoundable[k] = orbitBoundable[k] = 0.0;
        }
    }
};

}  // namespace orrery
