// The processor implementation of ComputationLayer: every body's state as
// structure-of-arrays in main memory, indexed by the dense index 0 to N - 1.
//
// The operations are defined in the folder of their subsystem (body store in
// layer/, gravity/, integration/, collisions/, tides/). Fields are public so
// that those files, the tests and the benchmarks reach them directly.
#pragma once

#include "collisions/CollisionScratch.h"
#include "gravity/AttractorGather.h"
#include "layer/ComputationLayer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace orrery {

template <typename T>
using Buffers = std::array<std::vector<T>, kBufferCount>;

class CPUComputationLayer final : public ComputationLayer {
public:
    CPUComputationLayer() = default;
    ~CPUComputationLayer() override;

    CPUComputationLayer(const CPUComputationLayer&) = delete;
    CPUComputationLayer& operator=(const CPUComputationLayer&) = delete;

    void WriteBodyDataToArrays(const BodyData& body, std::uint32_t fields) override;
    void ReadBodyDataFromArrays(BodyData& body, std::uint32_t fields) override;
    void DeleteBodyFromArrays(BodyId bodyId) override;
    void Clear() override;
    std::int32_t DetectCollisions(double dt, CollisionRecord* records, std::uint32_t capacity) override;
    void Integrate(IntegratorType type, double dt, std::int32_t source, std::int32_t destination,
                   SimulationParameters parameters) override;
    void CalculateAcceleration(std::int32_t bufferIndex, const SimulationParameters& parameters) override;
    void ResolveTidalEffects(double timeStep, const SimulationParameters& parameters) override;
    double EstimateError(std::uint32_t a, std::uint32_t b, BodyId* bodyId) override;
    void SwapIntegrationBuffers(std::uint32_t a, std::uint32_t b) override;

    // N, the number of bodies: the length of the mass array.
    std::size_t BodyCount() const { return mass.size(); }

    // Identity: BodyId to dense index and back, always inverse to each other.
    std::unordered_map<BodyId, std::int32_t> bodyIdToIndex;
    std::unordered_map<std::int32_t, BodyId> indexToBodyId;

    // BodyIds whose flags have Attractor, resp. Collidable, in the order they were set.
    std::vector<BodyId> attractors;
    std::vector<BodyId> collidables;

    // Dynamic state, five integration buffers of N entries each.
    Buffers<Vector3d> position;
    Buffers<Vector3d> velocity;
    Buffers<Vector3d> acceleration;
    Buffers<Quaterniond> orientation;
    Buffers<Vector3d> angularVelocity;     // in the body's own frame
    Buffers<Vector3d> angularAcceleration; // no operation writes it: stays (0, 0, 0)

    // Per-body properties (host-written) and derived values.
    std::vector<double> mass;
    std::vector<double> radius;
    std::vector<double> auxiliaryValue;
    std::vector<double> rocheRadius;
    std::vector<double> minimumPeriapsis;
    std::vector<std::uint32_t> flags;
    std::vector<std::uint32_t> group;
    std::vector<double> groupGravityScale;
    std::vector<BodyId> dominantAttractor;
    std::vector<BodyId> shortestPeriodPartner;
    std::vector<Vector3d> tidalVector;
    std::vector<Vector3d> previousTidalVector;
    std::vector<double> tidalChangeRate;

    // Guards the collision candidate list while the broad phase appends to it.
    std::mutex mutex;
    std::vector<CandidatePair> candidates;

    // Per-call scratch that keeps its storage between calls.
    AttractorGather attractorGather;
    CollisionScratch collisionScratch;
    std::vector<std::int32_t> tidalPartners;  // dense index of each attractor-list entry

    // Applies f to each of the 30 buffer arrays and the 13 per-body arrays.
    template <typename F>
    void ForEachBodyArray(F&& f) {
        for (int b = 0; b < kBufferCount; ++b) {
            f(position[b]);
            f(velocity[b]);
            f(acceleration[b]);
            f(orientation[b]);
            f(angularVelocity[b]);
            f(angularAcceleration[b]);
        }
        f(mass);
        f(radius);
        f(auxiliaryValue);
        f(rocheRadius);
        f(minimumPeriapsis);
        f(flags);
        f(group);
        f(groupGravityScale);
        f(dominantAttractor);
        f(shortestPeriodPartner);
        f(tidalVector);
        f(previousTidalVector);
        f(tidalChangeRate);
    }
};

}  // namespace orrery
