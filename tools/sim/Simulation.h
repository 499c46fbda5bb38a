// The host's side of a run: it owns a layer, writes the scenario's bodies
// into it and has the driver (liborrery-run) advance it one time step at a
// time; the driver keeps to the stepping protocol of docs/stepping.md.
#pragma once

#include "Diagnostics.h"
#include "Integrators.h"
#include "Library.h"
#include "Scenario.h"

#include <cstdint>
#include <vector>

namespace orrery::sim {

class Simulation {
public:
    Simulation(const Library& library, const Scenario& scenario, const IntegratorInfo& integrator, bool tides);

    // Advances buffer 0 by dt; detects collisions over the step when any body
    // checks for them (absorbing ring particles) and resolves tides if asked.
    void Step(double dt);

    // steps steps of dt in one call of the driver, which takes the state of
    // the bodies watched after each: samples[k * watched.size() + j] is
    // body j after step k + 1, its mass that of masses[j].
    void Steps(double dt, std::int64_t steps, const std::vector<BodyId>& watched,
               const std::vector<BodyState>& masses, std::vector<BodyState>& samples);

    // Positions, velocities and masses of the given bodies, from buffer 0.
    void Read(const std::vector<BodyId>& ids, std::vector<BodyState>& states) const;

    // The same, for the state dt ahead, without advancing the run: a step
    // into the free buffer 2, which is then read through buffer 0.
    void ReadAhead(double dt, const std::vector<BodyId>& ids, std::vector<BodyState>& states);

    // The tidal change rate of every attractor, in the scenario's order.
    std::vector<std::pair<BodyId, double>> TidalChangeRates() const;

    // The bodies still in the layer, in the order they were written (then
    // permuted by removals).
    const std::vector<BodyId>& Bodies() const { return alive_; }

    std::int64_t CollisionsSeen() const { return settings_.collisions; }
    std::int64_t BodiesAbsorbed() const { return absorbed_; }

private:
    static std::int32_t OnCollisions(void* user, const CollisionRecord* records, std::int32_t count,
                                     const OrreryRunState* state);
    void Remove(BodyId id);

    const Library& api_;
    Layer layer_;
    SimulationParameters parameters_{};
    OrreryRunSettings settings_{};
    OrreryRunState state_{};
    bool absorb_ = false;
    std::vector<BodyId> alive_;
    std::vector<std::int64_t> slot_;  // BodyId -> position in alive_, -1 once removed
    std::vector<BodyId> attractors_;
    std::vector<BodyId> doomed_;
    mutable std::vector<BodyData> records_;
    // The recording of Steps' watched bodies.
    OrreryRunRecording watch_{};
    std::vector<double> watchTimes_;
    std::vector<double> watchPositions_;
    std::vector<double> watchVelocities_;
    std::int64_t absorbed_ = 0;
};

}  // namespace orrery::sim
