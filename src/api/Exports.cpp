// The fifteen C exports. Each layer export is one call through the frame:
// check the handle and addresses, call the layer operation of the same name.
#include "api/ErrorFrame.h"
#include "cpu/CPUComputationLayer.h"

#include <orrery/orrery.h>

#include <new>
#include <string>

using orrery::Guarded;
using orrery::LayerOf;
using orrery::Required;

extern "C" {

// Runs without the frame, since nothing here can throw, and leaves the last error text alone.
ORRERY_API int32_t Ping(int32_t value) {
    return value;
}

ORRERY_API OrreryLayer extern_CreateComputationLayer(uint8_t nonCpuLayer) {
    // This refusal sets no error text, unlike the null that follows a failed construction.
    if (nonCpuLayer != 0) return nullptr;  // no other kind of layer exists
    OrreryLayer layer = nullptr;
    // The handle must hold the base class address, because LayerOf and the delete below cast the
    // void pointer straight back to ComputationLayer. If construction throws, layer stays null.
    Guarded([&] { layer = static_cast<orrery::ComputationLayer*>(new orrery::CPUComputationLayer()); });
    return layer;
}

// A null handle succeeds here and returns 1, because deleting null does nothing; the exports that
// go through LayerOf fail on it.
ORRERY_API int32_t extern_DeleteComputationLayer(OrreryLayer layer) {
    return Guarded([&] { delete static_cast<orrery::ComputationLayer*>(layer); });
}

ORRERY_API int32_t extern_WriteBodyDataToArrays(OrreryLayer layer, const BodyData* body, uint32_t fields) {
    return Guarded([&] { LayerOf(layer).WriteBodyDataToArrays(Required(body, "BodyData"), fields); });
}

ORRERY_API int32_t extern_ReadBodyDataFromArrays(OrreryLayer layer, BodyData* body, uint32_t fields) {
    return Guarded([&] { LayerOf(layer).ReadBodyDataFromArrays(Required(body, "BodyData"), fields); });
}

ORRERY_API int32_t extern_DeleteBodyFromArrays(OrreryLayer layer, BodyId bodyId) {
    return Guarded([&] { LayerOf(layer).DeleteBodyFromArrays(bodyId); });
}

ORRERY_API int32_t extern_Clear(OrreryLayer layer) {
    return Guarded([&] { LayerOf(layer).Clear(); });
}

ORRERY_API int32_t extern_DetectCollisions(OrreryLayer layer, double dt, CollisionRecord* records, uint32_t capacity,
                                           int32_t* count) {
    return Guarded([&] {
        // Bound in a statement of its own, so that a null handle is reported before any null
        // address.
        auto& target = LayerOf(layer);
        auto& result = Required(count, "collision count");
        // With a capacity of 0 the array may be null.
        if (capacity != 0) Required(records, "CollisionRecord array");
        // Written only on success, so a failed call leaves the host's count as it was. The driver
        // in run/Steps.cpp takes a count equal to the capacity as a sign of dropped records and
        // detects again.
        result = target.DetectCollisions(dt, records, capacity);
    });
}

ORRERY_API int32_t extern_Integrate(OrreryLayer layer, IntegratorType type, double dt, int32_t source,
                                    int32_t destination, const SimulationParameters* parameters) {
    return Guarded([&] {
        auto& target = LayerOf(layer);
        // The type, step and buffer indices are passed on as given; this export checks only the
        // handle and the parameters address.
        target.Integrate(type, dt, source, destination, Required(parameters, "SimulationParameters"));
    });
}

ORRERY_API int32_t extern_CalculateAcceleration(OrreryLayer layer, int32_t bufferIndex,
                                                const SimulationParameters* parameters) {
    return Guarded([&] {
        auto& target = LayerOf(layer);
        target.CalculateAcceleration(bufferIndex, Required(parameters, "SimulationParameters"));
    });
}

ORRERY_API int32_t extern_ResolveTidalEffects(OrreryLayer layer, double timeStep,
                                              const SimulationParameters* parameters) {
    return Guarded([&] {
        auto& target = LayerOf(layer);
        target.ResolveTidalEffects(timeStep, Required(parameters, "SimulationParameters"));
    });
}

ORRERY_API int32_t extern_EstimateError(OrreryLayer layer, uint32_t a, uint32_t b, double* error, BodyId* bodyId) {
    return Guarded([&] {
        auto& target = LayerOf(layer);
        auto& result = Required(error, "error");
        // The layer receives bodyId's address directly, while error is assigned only after the
        // estimate returns, so a failure leaves error unchanged.
        result = target.EstimateError(a, b, &Required(bodyId, "bodyId"));
    });
}

// Repeating the same swap undoes it, which LookAhead relies on to put buffer 0 back.
ORRERY_API int32_t extern_SwapIntegrationBuffers(OrreryLayer layer, uint32_t a, uint32_t b) {
    return Guarded([&] { LayerOf(layer).SwapIntegrationBuffers(a, b); });
}

// A successful call does not clear the text, so it describes the latest failure, not necessarily
// the latest call. The pointer holds until the same thread asks again.
ORRERY_API const char* extern_GetLastError(void) {
    return orrery::LastErrorText();
}

}  // extern "C"
