/*
 * Fills a layer with a scenario's bodies, has the driver advance them and copies states back out.
 * The constructor prepares settings_ and state_, which every later stepping call shares; Step and
 * Steps set only the step size and the recording. During a step the driver calls OnCollisions,
 * which uses Remove to keep alive_ and slot_ matched to the layer. Reads pass through records_,
 * scratch space that each use overwrites, so even const reads must not overlap between threads.
 */
#include "Simulation.h"

#include <algorithm>

namespace orrery::sim {

namespace {

constexpr std::uint32_t kStateFields = BodyDataFields_Position | BodyDataFields_Velocity | BodyDataFields_Mass;

}  // namespace

Simulation::Simulation(const Library& library, const Scenario& scenario, const IntegratorInfo& integrator, bool tides)
    : api_(library), layer_(library) {
    parameters_.GravitationalConstant = scenario.gravitationalConstant;
    // The mode follows whether a softening was given, not its value: a given 0.0 still selects
    // mode 2.
    parameters_.SofteningMode = scenario.softening ? 2 : 0;
    parameters_.Softening = scenario.softening.value_or(0.0);
    parameters_.TidalRateScale = 1.0;

    bool checks = false;
    bool collidable = false;
    alive_.reserve(scenario.bodies.size());
    // slot_ has one entry per body and is indexed by BodyId, so the ids must be distinct and run
    // from 0 to the count less one; with three bodies an id of 3 would fall outside.
    slot_.assign(scenario.bodies.size(), -1);
    records_.reserve(scenario.bodies.size());
    for (const HostBody& body : scenario.bodies) {
        records_.push_back(body.data);
        slot_[static_cast<std::size_t>(body.data.BodyId)] = static_cast<std::int64_t>(alive_.size());
        alive_.push_back(body.data.BodyId);
        if (body.data.Flags & BodyFlags_Attractor) attractors_.push_back(body.data.BodyId);
        checks = checks || (body.data.Flags & BodyFlags_ChecksCollisions) != 0;
        collidable = collidable || (body.data.Flags & BodyFlags_Collidable) != 0;
    }
    OrreryRunStatus status{};
    orrery_run_write_bodies(&api_.Api(), layer_.Handle(), records_.data(), static_cast<std::uint32_t>(records_.size()),
                            BodyDataFields_All, ORRERY_RUN_ADD_OR_UPDATE, &state_, &status);
    Check(status);

    settings_.parameters = &parameters_;
    settings_.integrator = integrator.type;
    // Collisions need both a body that checks and one that can be hit. The ring has both, its
    // particles and its moon; the cluster has neither, so its runs leave the option off.
    settings_.options = (checks && collidable ? std::uint32_t{ORRERY_RUN_COLLISIONS} : 0u) |
                        (tides ? std::uint32_t{ORRERY_RUN_TIDES} : 0u);
    settings_.onCollisions = &Simulation::OnCollisions;
    // settings_ now points at this object and its parameters_, so the object must stay at this
    // address while it is used.
    settings_.user = this;
    absorb_ = scenario.absorbCollisions;
}

void Simulation::Step(double dt) {
    settings_.dt = dt;
    settings_.recording = nullptr;
    OrreryRunStatus status{};
    orrery_run_steps(&api_.Api(), layer_.Handle(), &settings_, &state_, 1, &status);
    Check(status);
}

void Simulation::Steps(double dt, std::int64_t steps, const std::vector<BodyId>& watched,
                       const std::vector<BodyState>& masses, std::vector<BodyState>& samples) {
    // One value per step and watched body: three steps of two bodies give 6 samples, hence 18
    // doubles each for positions and velocities.
    const std::size_t values = static_cast<std::size_t>(steps) * watched.size();
    watchTimes_.resize(static_cast<std::size_t>(steps));
    watchPositions_.resize(values * 3);
    watchVelocities_.resize(values * 3);
    watch_.every = 1;
    watch_.ids = watched.data();
    watch_.idCount = static_cast<std::uint32_t>(watched.size());
    watch_.capacity = steps;
    watch_.count = 0;
    watch_.time = watchTimes_.data();
    watch_.position = watchPositions_.data();
    watch_.velocity = watchVelocities_.data();
    settings_.dt = dt;
    settings_.recording = watched.empty() ? nullptr : &watch_;
    OrreryRunStatus status{};
    orrery_run_steps(&api_.Api(), layer_.Handle(), &settings_, &state_, steps, &status);
    // watch_ borrows the caller's id array, so it is detached before Check can leave the function;
    // no later call then sees that pointer.
    settings_.recording = nullptr;
    Check(status);
    samples.resize(values);
    for (std::size_t k = 0; k < values; ++k) {
        samples[k].position = {watchPositions_[3 * k], watchPositions_[3 * k + 1], watchPositions_[3 * k + 2]};
        samples[k].velocity = {watchVelocities_[3 * k], watchVelocities_[3 * k + 1], watchVelocities_[3 * k + 2]};
        // Bodies vary fastest: with two watched, k = 5 is the second body after step 3. Mass is
        // not recorded but taken from masses, which needs an entry per watched body. With none
        // watched the loop does not run, so the remainder never divides by zero.
        samples[k].mass = masses[k % watched.size()].mass;
    }
}

std::int32_t Simulation::OnCollisions(void* user, const CollisionRecord* records, std::int32_t count,
                                      const OrreryRunState*) {
    auto& self = *static_cast<Simulation*>(user);
    if (!self.absorb_) return ORRERY_RUN_CONTINUE;
    // The moon swallows every particle it touches; a particle is removed
    // once even if it touched several bodies.
    self.doomed_.clear();
    for (std::int32_t k = 0; k < count; ++k) self.doomed_.push_back(records[k].BodyA);
    // unique drops only neighbouring repeats, hence the sort: 7, 3, 7 becomes 3, 7, 7 and then 3,
    // 7.
    std::sort(self.doomed_.begin(), self.doomed_.end());
    self.doomed_.erase(std::unique(self.doomed_.begin(), self.doomed_.end()), self.doomed_.end());
    for (BodyId id : self.doomed_) self.Remove(id);
    // A removal moves the last body into the gap, but not its acceleration.
    return ORRERY_RUN_CHANGED;
}

void Simulation::Remove(BodyId id) {
    const std::int64_t at = slot_[static_cast<std::size_t>(id)];
    if (at < 0) return;
    // Called from the driver's collision callback: a failure is reported
    // when the step returns, not thrown through the driver.
    if (api_.Api().DeleteBodyFromArrays(layer_.Handle(), id) != 1) return;
    // Fills the gap with the last body: removing 1 from {0, 1, 2, 3} leaves {0, 3, 2}, with
    // slot_[3] now 1.
    const BodyId last = alive_.back();
    alive_[static_cast<std::size_t>(at)] = last;
    slot_[static_cast<std::size_t>(last)] = at;
    alive_.pop_back();
    // Must follow the write to slot_[last]: when id is itself the last body, that write puts its
    // old position back, and this one marks it removed.
    slot_[static_cast<std::size_t>(id)] = -1;
    ++absorbed_;
}

void Simulation::Read(const std::vector<BodyId>& ids, std::vector<BodyState>& states) const {
    records_.resize(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) records_[k].BodyId = ids[k];
    OrreryRunStatus status{};
    orrery_run_read_bodies(&api_.Api(), layer_.Handle(), records_.data(), static_cast<std::uint32_t>(ids.size()),
                           kStateFields, ORRERY_RUN_READ_KNOWN, &status);
    Check(status);
    states.resize(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) states[k] = {records_[k].Position, records_[k].Velocity, records_[k].Mass};
}

void Simulation::ReadAhead(double dt, const std::vector<BodyId>& ids, std::vector<BodyState>& states) {
    records_.resize(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) records_[k].BodyId = ids[k];
    OrreryRunStatus status{};
    // dt travels as its own argument, so settings_.dt keeps the value of the last real step.
    orrery_run_look_ahead(&api_.Api(), layer_.Handle(), &settings_, &state_, dt, records_.data(),
                          static_cast<std::uint32_t>(ids.size()), kStateFields, &status);
    Check(status);
    states.resize(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) states[k] = {records_[k].Position, records_[k].Velocity, records_[k].Mass};
}

std::vector<std::pair<BodyId, double>> Simulation::TidalChangeRates() const {
    std::vector<std::pair<BodyId, double>> rates;
    records_.clear();
    for (BodyId id : attractors_) {
        // Remove leaves attractors_ alone, so absorbed ones are skipped here. The result can be
        // shorter than attractors_; match entries by id, not by index.
        if (slot_[static_cast<std::size_t>(id)] < 0) continue;
        BodyData record{};
        record.BodyId = id;
        records_.push_back(record);
    }
    OrreryRunStatus status{};
    // fields 0: the tidal values come back whatever the mask says.
    orrery_run_read_bodies(&api_.Api(), layer_.Handle(), records_.data(), static_cast<std::uint32_t>(records_.size()), 0,
                           ORRERY_RUN_READ_KNOWN, &status);
    Check(status);
    for (const BodyData& record : records_) rates.emplace_back(record.BodyId, record.TidalChangeRate);
    return rates;
}

}  // namespace orrery::sim
