#include "Simulation.h"

#include <algorithm>

namespace orrery::sim {

namespace {

// The buffers of the stepping protocol (docs/stepping.md): the library fixes
// 0 and 3; this program integrates into 1 and looks ahead in 2.
constexpr std::int32_t kCurrent = 0;
constexpr std::int32_t kNext = 1;
constexpr std::int32_t kAhead = 2;
constexpr std::int32_t kStepStart = 3;

}  // namespace

Simulation::Simulation(const Library& library, const Scenario& scenario, const IntegratorInfo& integrator, bool tides)
    : api_(library), integrator_(integrator), layer_(library), tides_(tides) {
    parameters_.GravitationalConstant = scenario.gravitationalConstant;
    parameters_.SofteningMode = scenario.softening ? 2 : 0;
    parameters_.Softening = scenario.softening.value_or(0.0);
    parameters_.TidalRateScale = 1.0;

    bool checks = false;
    bool collidable = false;
    alive_.reserve(scenario.bodies.size());
    slot_.assign(scenario.bodies.size(), -1);
    for (const HostBody& body : scenario.bodies) {
        api_.Check(api_.WriteBodyDataToArrays(layer_.Handle(), &body.data, BodyDataFields_All),
                   "extern_WriteBodyDataToArrays");
        slot_[static_cast<std::size_t>(body.data.BodyId)] = static_cast<std::int64_t>(alive_.size());
        alive_.push_back(body.data.BodyId);
        if (body.data.Flags & BodyFlags_Attractor) attractors_.push_back(body.data.BodyId);
        checks = checks || (body.data.Flags & BodyFlags_ChecksCollisions) != 0;
        collidable = collidable || (body.data.Flags & BodyFlags_Collidable) != 0;
    }
    collisions_on_ = checks && collidable;
    absorb_ = scenario.absorbCollisions;
}

void Simulation::MakeSourceAccelerationCurrent() {
    if (!integrator_.readsSourceAcceleration || accelerationCurrent_) return;
    api_.Check(api_.CalculateAcceleration(layer_.Handle(), kCurrent, &parameters_), "extern_CalculateAcceleration");
    accelerationCurrent_ = true;
}

void Simulation::Step(double dt) {
    MakeSourceAccelerationCurrent();
    api_.Check(api_.Integrate(layer_.Handle(), integrator_.type, dt, kCurrent, kNext, &parameters_),
               "extern_Integrate");
    // Buffer 0 becomes the end of the step, buffer 1 its start.
    api_.Check(api_.SwapIntegrationBuffers(layer_.Handle(), kCurrent, kNext), "extern_SwapIntegrationBuffers");
    accelerationCurrent_ = integrator_.leavesCurrentAcceleration;
    if (collisions_on_) {
        // The start moves on into buffer 3; buffer 1 is overwritten by the
        // next step anyway.
        api_.Check(api_.SwapIntegrationBuffers(layer_.Handle(), kNext, kStepStart), "extern_SwapIntegrationBuffers");
        DetectCollisions(dt);
    }
    if (tides_) {
        api_.Check(api_.ResolveTidalEffects(layer_.Handle(), dt, &parameters_), "extern_ResolveTidalEffects");
    }
}

void Simulation::DetectCollisions(double dt) {
    // Records that do not fit are lost, so a full array is read again with
    // twice the room: detection changes nothing in the layer.
    if (records_.empty()) records_.resize(1024);
    std::int32_t count = 0;
    for (;;) {
        api_.Check(api_.DetectCollisions(layer_.Handle(), dt, records_.data(),
                                         static_cast<std::uint32_t>(records_.size()), &count),
                   "extern_DetectCollisions");
        if (static_cast<std::size_t>(count) < records_.size()) break;
        records_.resize(records_.size() * 2);
    }
    collisions_ += count;
    if (!absorb_ || count == 0) return;

    // The moon swallows every particle it touches; a particle is removed
    // once even if it touched several bodies.
    doomed_.clear();
    for (std::int32_t k = 0; k < count; ++k) doomed_.push_back(records_[static_cast<std::size_t>(k)].BodyA);
    std::sort(doomed_.begin(), doomed_.end());
    doomed_.erase(std::unique(doomed_.begin(), doomed_.end()), doomed_.end());
    for (BodyId id : doomed_) Remove(id);
    // A removal moves the last body into the gap, but not its acceleration.
    accelerationCurrent_ = false;
}

void Simulation::Remove(BodyId id) {
    const std::int64_t at = slot_[static_cast<std::size_t>(id)];
    if (at < 0) return;
    api_.Check(api_.DeleteBodyFromArrays(layer_.Handle(), id), "extern_DeleteBodyFromArrays");
    const BodyId last = alive_.back();
    alive_[static_cast<std::size_t>(at)] = last;
    slot_[static_cast<std::size_t>(last)] = at;
    alive_.pop_back();
    slot_[static_cast<std::size_t>(id)] = -1;
    ++absorbed_;
}

void Simulation::Read(const std::vector<BodyId>& ids, std::vector<BodyState>& states) const {
    states.resize(ids.size());
    BodyData record{};
    for (std::size_t k = 0; k < ids.size(); ++k) {
        record.BodyId = ids[k];
        api_.Check(api_.ReadBodyDataFromArrays(layer_.Handle(), &record,
                                               BodyDataFields_Position | BodyDataFields_Velocity | BodyDataFields_Mass),
                   "extern_ReadBodyDataFromArrays");
        states[k] = {record.Position, record.Velocity, record.Mass};
    }
}

void Simulation::ReadAhead(double dt, const std::vector<BodyId>& ids, std::vector<BodyState>& states) {
    MakeSourceAccelerationCurrent();
    api_.Check(api_.Integrate(layer_.Handle(), integrator_.type, dt, kCurrent, kAhead, &parameters_),
               "extern_Integrate");
    // Only buffer 0 can be read: look through it, then put it back. Buffer 0's
    // acceleration comes back with it, so it stays current if it was.
    api_.Check(api_.SwapIntegrationBuffers(layer_.Handle(), kCurrent, kAhead), "extern_SwapIntegrationBuffers");
    Read(ids, states);
    api_.Check(api_.SwapIntegrationBuffers(layer_.Handle(), kCurrent, kAhead), "extern_SwapIntegrationBuffers");
}

std::vector<std::pair<BodyId, double>> Simulation::TidalChangeRates() const {
    std::vector<std::pair<BodyId, double>> rates;
    BodyData record{};
    for (BodyId id : attractors_) {
        if (slot_[static_cast<std::size_t>(id)] < 0) continue;
        record.BodyId = id;
        // fields 0: the tidal values come back whatever the mask says.
        api_.Check(api_.ReadBodyDataFromArrays(layer_.Handle(), &record, 0), "extern_ReadBodyDataFromArrays");
        rates.emplace_back(id, record.TidalChangeRate);
    }
    return rates;
}

}  // namespace orrery::sim
