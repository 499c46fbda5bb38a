// Collision detection as plain loops over the layer: every checking body
// against the collidable list in list order, then each candidate in order.
// The fast paths must give exactly these candidates and records.
#pragma once

#include "collisions/BroadPhase.h"
#include "collisions/ContactInterval.h"
#include "cpu/CPUComputationLayer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orrery::test {

// Finds which bodies may touch during a step and when, by brute force, as a reference result.
// Travel measures how far a body moved between the interval-start buffer and the current one, so
// both must hold the same step. LiteralCandidates widens the radii by that travel to pick pairs,
// and LiteralRecords puts those pairs through ContactInterval, turning indices back into body ids.
// SameBits then compares two result lists.
inline const Vector3d& End(const CPUComputationLayer& layer, std::size_t i) {
    return layer.state.buffers[kCurrentBuffer].position[i];
}

inline const Vector3d& Start(const CPUComputationLayer& layer, std::size_t i) {
    return layer.state.buffers[kIntervalStartBuffer].position[i];
}

inline double Travel(const CPUComputationLayer& layer, std::size_t i) {
    const Vector3d& a = End(layer, i);
    const Vector3d& b = Start(layer, i);
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

inline std::vector<CandidatePair> LiteralCandidates(const CPUComputationLayer& layer) {
    std::vector<CandidatePair> pairs;
    for (std::size_t i = 0; i < layer.state.BodyCount(); ++i) {
        const std::uint32_t flags = layer.state.properties.flags[i];
        if (!(flags & flag::ChecksCollisions)) continue;
        const auto& radius = layer.state.properties.radius;
        const double sweep = Travel(layer, i) + radius[i];
        for (const BodyId id : layer.state.Collidables()) {
            const auto j = static_cast<std::size_t>(layer.state.bodyIdToIndex.at(id));
            // Two bodies that both check and are collidable give one pair, 5 with 2 but not 2 with
            // 5. A checking body that is not collidable takes partners on either side.
            if (j == i || ((flags & flag::Collidable) && j > i)) continue;
            // Distance is taken at the end positions, so both travels are added to cover earlier
            // moments. Radii 1 and 0.5 with travels 3 and 2 give 6.5, and d2 must be below 42.25.
            const double bound = radius[j] + sweep + Travel(layer, j);
            const Vector3d& a = End(layer, i);
            const Vector3d& b = End(layer, j);
            const double d2 = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
            if (bound * bound > d2) pairs.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)});
        }
    }
    return pairs;
}

inline std::vector<CollisionRecord> LiteralRecords(const CPUComputationLayer& layer, double dt,
                                                   std::uint32_t capacity) {
    std::vector<CollisionRecord> records;
    // The size test below runs after a push, so a capacity of 0 would never match it.
    if (capacity == 0) return records;
    for (const CandidatePair& pair : LiteralCandidates(layer)) {
        const auto i = static_cast<std::size_t>(pair.body);
        const auto j = static_cast<std::size_t>(pair.partner);
        const Vector3d& si = Start(layer, i);
        const Vector3d& sj = Start(layer, j);
        const Vector3d& ei = End(layer, i);
        const Vector3d& ej = End(layer, j);
        double enter = 0.0;
        double exit = 0.0;
        const double contact = layer.state.properties.radius[i] + layer.state.properties.radius[j];
        if (!ContactInterval({sj.x - si.x, sj.y - si.y, sj.z - si.z}, {ej.x - ei.x, ej.y - ei.y, ej.z - ei.z}, contact,
                             dt, enter, exit)) {
            continue;
        }
        records.push_back(
            {layer.state.bodyIds.at(pair.body), layer.state.bodyIds.at(pair.partner), enter, exit});
        // Capacity counts records, not candidates: rejected pairs use none of it.
        if (records.size() == capacity) break;
    }
    return records;
}

// The same entries, bit for bit.
template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    // Sizes are compared first so memcmp stays within both arrays. Bitwise, 0.0 and -0.0 differ.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace orrery::test
