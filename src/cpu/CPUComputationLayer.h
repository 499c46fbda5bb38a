// The processor implementation of ComputationLayer: the layer's state (the
// pure data of layer/LayerState.h) composed with the working storage that
// each subsystem keeps between calls. Each operation hands the state and its
// subsystem's storage to that subsystem's entry; this class holds no logic
// of its own. It lives outside layer/ because it includes every subsystem,
// while the subsystems include only layer/ (docs/architecture.md).
//
// A delete only enters the state's queue of pending deletes; every other
// operation first applies them, in one batch (Settled), so that it sees
// exactly the layer that applying each delete at once would have left.
//
// Fields are public so that the tests and the benchmarks reach them directly.
#pragma once

#include <cstdint>

#include "collisions/Collisions.h"
#include "gravity/AttractorGather.h"
#include "integration/GaussRadauWorkspace.h"
#include "integration/WisdomHolmanWorkspace.h"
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

    // The state with every pending change applied: what every operation but
    // a delete and a clear works on. A test or benchmark that reads `state`
    // directly after a delete reads it through this.
    LayerState& Settled();

    // N, once the pending deletes are applied.
    std::size_t BodyCount() { return Settled().BodyCount(); }

    // Deletes wait in state.pendingDeletes until Settled applies them.
    LayerState state;

    // The subsystems' working storage; each keeps its capacity between calls.
    AttractorGather attractorGather;
    CollisionWorkspace collisions;
    TidalWorkspace tides;
    GaussRadauWorkspace gaussRadau;
    WisdomHolmanWorkspace wisdomHolman;
};

}  // namespace orrery
