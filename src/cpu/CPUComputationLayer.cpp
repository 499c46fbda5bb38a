#include "cpu/CPUComputationLayer.h"

#include "gravity/Gravity.h"
#include "integration/Integrators.h"

namespace orrery {

// Every field is a standard container or a mutex and frees itself.
CPUComputationLayer::~CPUComputationLayer() = default;

void CPUComputationLayer::WriteBodyDataToArrays(const BodyData& body, std::uint32_t fields) {
    state.WriteBodyDataToArrays(body, fields);
}

void CPUComputationLayer::ReadBodyDataFromArrays(BodyData& body, std::uint32_t fields) {
    // A record includes computed values (the acceleration, the diagnostics).
    state.SettleComputedArrays();
    state.ReadBodyDataFromArrays(body, fields);
}

void CPUComputationLayer::DeleteBodyFromArrays(BodyId bodyId) {
    state.DeleteBodyFromArrays(bodyId);
}

void CPUComputationLayer::Clear() {
    state.Clear();
}

std::int32_t CPUComputationLayer::DetectCollisions(double dt, CollisionRecord* records, std::uint32_t capacity) {
    return orrery::DetectCollisions(state, collisions, dt, records, capacity);
}

void CPUComputationLayer::Integrate(IntegratorType type, double dt, std::int32_t source, std::int32_t destination,
                                    SimulationParameters parameters) {
    orrery::Integrate(state, attractorGather, gaussRadau, type, dt, source, destination, parameters);
}

void CPUComputationLayer::CalculateAcceleration(std::int32_t bufferIndex, const SimulationParameters& parameters) {
    orrery::CalculateAcceleration(state, attractorGather, bufferIndex, parameters);
}

void CPUComputationLayer::ResolveTidalEffects(double timeStep, const SimulationParameters& parameters) {
    orrery::ResolveTidalEffects(state, tides, timeStep, parameters);
}

double CPUComputationLayer::EstimateError(std::uint32_t a, std::uint32_t b, BodyId* bodyId) {
    return orrery::EstimateError(state, a, b, bodyId);
}

void CPUComputationLayer::SwapIntegrationBuffers(std::uint32_t a, std::uint32_t b) {
    state.SwapIntegrationBuffers(a, b);
}

}  // namespace orrery
