// Per-call copy of the attractors' data in contiguous arrays, one entry per
// attractor-list entry in list order, so that the pair loops stream through
// memory instead of chasing dense indices. Owned by the layer; the vectors
// keep their capacity from call to call, so a call allocates only when the
// attractor list has grown beyond every earlier call.
#pragma once

#include <orrery/orrery.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery {

struct AttractorGather {
    std::size_t count = 0;

    std::vector<BodyId> bodyId;      // the list entry itself
    std::vector<std::int32_t> index; // its dense index j

    std::vector<double> x, y, z;     // position of the buffer being evaluated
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

    void Resize(std::size_t n) {
        count = n;
        for (auto* v : {&x, &y, &z, &massG, &mass, &radius, &indexAsDouble, &groupAsDouble, &signBit}) v->resize(n);
        bodyId.resize(n);
        index.resize(n);
        group.resize(n);
        repulsive.resize(n);
    }
};

}  // namespace orrery
