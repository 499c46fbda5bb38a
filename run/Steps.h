// Runs of steps: the stepping protocol, collisions and tides after each
// step, the recording's samples and the host's callbacks.
#pragma once

#include <orrery/run.h>

#include <cstdint>

namespace orrery::run {

// The number of steps and the last one's length that cover duration with
// steps of dt, ending exactly at duration.
void Schedule(double duration, double dt, std::int64_t& steps, double& lastDt, const char* where);

// Runs steps steps; with endTime set, the last is lastDt long and ends the
// run at exactly endTime. done counts the steps integrated.
struct Run {
    std::int64_t steps = 0;
    double lastDt = 0.0;
    bool toTime = false;
    double endTime = 0.0;
};
void RunSteps(const OrreryRunLibrary& library, OrreryLayer layer, OrreryRunSettings& settings,
              OrreryRunState& state, const Run& run, const char* where, std::int64_t& done);

// Checks settings and state before anything touches the layer.
void CheckSettings(const OrreryRunLibrary* library, OrreryLayer layer, const OrreryRunSettings* settings,
                   const OrreryRunState* state, const char* where);

void LookAhead(const OrreryRunLibrary& library, OrreryLayer layer, const OrreryRunSettings& settings,
               OrreryRunState& state, double dt, BodyData* records, std::uint32_t count, std::uint32_t fields);

}  // namespace orrery::run
