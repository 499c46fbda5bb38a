// Collision detection as plain loops over the layer: every checking body
// against the collidable list in list order, then each candidate in order.
// The fast paths must give exactly these candidates and records.
#pragma once

#include "collisions/BroadPhase.h"
#include "collisions/ContactInterval.h"
#include "layer/CPUComputationLayer.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orrery::test {

inline double Travel(const CPUComputationLayer& layer, std::size_t i) {
    const Vector3d& a = layer.position[0][i];
    const Vector3d& b = layer.position[3][i];
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

inline std::vector<CandidatePair> LiteralCandidates(const CPUComputationLayer& layer) {
    std::vector<CandidatePair> pairs;
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
        if (!(layer.flags[i] & flag::ChecksCollisions)) continue;
        const double sweep = Travel(layer, i) + layer.radius[i];
        for (const BodyId id : layer.collidables) {
            const auto j = static_cast<std::size_t>(layer.bodyIdToIndex.at(id));
            if (j == i || ((layer.flags[i] & flag::Collidable) && j > i)) continue;
            const double bound = layer.radius[j] + sweep + Travel(layer, j);
            const Vector3d& a = layer.position[0][i];
            const Vector3d& b = layer.position[0][j];
            const double d2 = (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z);
            if (bound * bound > d2) pairs.push_back({static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)});
        }
    }
    return pairs;
}

inline std::vector<CollisionRecord> LiteralRecords(const CPUComputationLayer& layer, double dt, std::uint32_t capacity) {
    std::vector<CollisionRecord> records;
    if (capacity == 0) return records;
    for (const CandidatePair& pair : LiteralCandidates(layer)) {
        const Vector3d& si = layer.position[3][static_cast<std::size_t>(pair.body)];
        const Vector3d& sj = layer.position[3][static_cast<std::size_t>(pair.partner)];
        const Vector3d& ei = layer.position[0][static_cast<std::size_t>(pair.body)];
        const Vector3d& ej = layer.position[0][static_cast<std::size_t>(pair.partner)];
        double enter = 0.0;
        double exit = 0.0;
        const double contact = layer.radius[static_cast<std::size_t>(pair.body)] +
                               layer.radius[static_cast<std::size_t>(pair.partner)];
        if (!ContactInterval({sj.x - si.x, sj.y - si.y, sj.z - si.z}, {ej.x - ei.x, ej.y - ei.y, ej.z - ei.z}, contact,
                             dt, enter, exit)) {
            continue;
        }
        records.push_back({layer.indexToBodyId.at(pair.body), layer.indexToBodyId.at(pair.partner), enter, exit});
        if (records.size() == capacity) break;
    }
    return records;
}

// The same entries, bit for bit.
template <typename T>
bool SameBits(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace orrery::test
