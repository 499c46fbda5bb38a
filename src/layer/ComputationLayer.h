// The abstract simulation back end that the exports drive. Only the library
// sees this class: a host holds an opaque handle and reaches the operations
// through the C exports, so neither the order of the operations nor the
// layout of the vtable is part of any interface, and either may change
// freely. The operations are listed in the order of the exports.
#pragma once

#include "layer/Types.h"

#include <cstdint>

namespace orrery {

class ComputationLayer {
public:
    virtual ~ComputationLayer() {}

    virtual void WriteBodyDataToArrays(const BodyData& body, std::uint32_t fields) = 0;
    virtual void ReadBodyDataFromArrays(BodyData& body, std::uint32_t fields) = 0;
    virtual void DeleteBodyFromArrays(BodyId bodyId) = 0;
    virtual void Clear() = 0;
    virtual std::int32_t DetectCollisions(double dt, CollisionRecord* records, std::uint32_t capacity) = 0;
    virtual void Integrate(IntegratorType type, double dt, std::int32_t source, std::int32_t destination,
                           SimulationParameters parameters) = 0;
    virtual void CalculateAcceleration(std::int32_t bufferIndex, const SimulationParameters& parameters) = 0;
    virtual void ResolveTidalEffects(double timeStep, const SimulationParameters& parameters) = 0;
    virtual double EstimateError(std::uint32_t a, std::uint32_t b, BodyId* bodyId) = 0;
    virtual void SwapIntegrationBuffers(std::uint32_t a, std::uint32_t b) = 0;
};

}  // namespace orrery
