/*
 * Forwards each layer operation to the layer state or to a subsystem's free function, passing
 * along the working storage that the subsystem reuses. Deletes queue up until the next operation
 * that goes through Settled, while Clear bypasses it.
 */
#include "cpu/CPUComputationLayer.h"

#include "gravity/Gravity.h"
#include "integration/Integrators.h"

namespace orrery {

// Every field is a standard container or a mutex and frees itself.
CPUComputationLayer::~CPUComputationLayer() = default;

// Returns the member itself, so once this has run a caller may use state directly until the next
// delete is queued.
LayerState& CPUComputationLayer::Settled() {
    state.ApplyPendingDeletes();
    return state;
}

void CPUComputationLayer::WriteBodyDataToArrays(const BodyData& body, std::uint32_t fields) {
    Settled().WriteBodyDataToArrays(body, fields);
}

void CPUComputationLayer::ReadBodyDataFromArrays(BodyData& body, std::uint32_t fields) {
    // A record includes computed values (the acceleration, the diagnostics).
    Settled().SettleComputedArrays();
    // The call above has already applied the deletes, so state is current here.
    state.ReadBodyDataFromArrays(body, fields);
}

void CPUComputationLayer::DeleteBodyFromArrays(BodyId bodyId) {
    // Going through Settled here would apply the earlier deletes one call at a time and defeat the
    // batching.
    state.DeleteBodyFromArrays(bodyId);
}

// Drops the pending deletes with the bodies: nothing to apply first.
void CPUComputationLayer::Clear() {
    state.Clear();
}

std::int32_t CPUComputationLayer::DetectCollisions(double dt, CollisionRecord* records, std::uint32_t capacity) {
    // The orrery:: qualifier is required: inside the class the member of the same name hides the
    // free function.
    return orrery::DetectCollisions(Settled(), collisions, dt, records, capacity);
}

void CPUComputationLayer::Integrate(IntegratorType type, double dt, std::int32_t source, std::int32_t destination,
                                    SimulationParameters parameters) {
    // Every workspace is passed whatever the type; attractorGather is also the one
    // CalculateAcceleration uses.
    orrery::Integrate(Settled(), attractorGather, gaussRadau, wisdomHolman, type, dt, source, destination, parameters);
}

void CPUComputationLayer::CalculateAcceleration(std::int32_t bufferIndex, const SimulationParameters& parameters) {
    orrery::CalculateAcceleration(Settled(), attractorGather, bufferIndex, parameters);
}

void CPUComputationLayer::ResolveTidalEffects(double timeStep, const SimulationParameters& parameters) {
    orrery::ResolveTidalEffects(Settled(), tides, timeStep, parameters);
}

double CPUComputationLayer::EstimateError(std::uint32_t a, std::uint32_t b, BodyId* bodyId) {
    return orrery::EstimateError(Settled(), a, b, bodyId);
}

void CPUComputationLayer::SwapIntegrationBuffers(std::uint32_t a, std::uint32_t b) {
    // Deletes are applied before the swap, while the buffers are still arranged as when the
    // deletes were queued.
    Settled().SwapIntegrationBuffers(a, b);
}

}  // namespace orrery
