// The abstract simulation back end that the exports drive. The operations
// stand in the order of their virtual slots; hosts never see this class, but
// keeping the order fixed keeps the layout of the vtable stable.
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
