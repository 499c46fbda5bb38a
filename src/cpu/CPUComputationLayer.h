// The processor implementation of ComputationLayer: the layer's state (the
// pure data of layer/LayerState.h) composed with the working storage that
// each subsystem keeps between calls. Each operation hands the state and its
// subsystem's storage to that subsystem's entry; this class holds no logic
// of its own. It lives outside layer/ because it includes every subsystem,
// while the subsystems include only layer/ (docs/architecture.md).
//
// Fields are public so that the tests and the benchmarks reach them directly.
#pragma once

#include <cstdint>

#include "collisions/Collisions.h"
#include "gravity/AttractorGather.h"
#include "integration/GaussRadauWorkspace.h"
#include "layer/ComputationLayer.h"
#include "layer/LayerState.h"
#include "tides/Tides.h"

namespace orrery {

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

    std::size_t BodyCount() const { return state.BodyCount(); }

    LayerState state;

    // The subsystems' working storage; each keeps its capacity between calls.
    AttractorGather attractorGather;
    CollisionWorkspace collisions;
    TidalWorkspace tides;
    GaussRadauWorkspace gaussRadau;
};

}  // namespace orrery
