#include "Steps.h"

#include "Bodies.h"
#include "Failure.h"
#include "Protocol.h"
#include "Samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace orrery::run {

namespace {

// The buffers of the protocol: the library fixes 0 (the current state) and 3
// (the start of a collision interval); the driver integrates into 1 and
// looks ahead in 2.
constexpr std::int32_t kCurrent = 0;
constexpr std::int32_t kNext = 1;
constexpr std::int32_t kAhead = 2;
constexpr std::int32_t kStepStart = 3;

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

void CheckStep(double dt, const char* where) {
    if (!(std::isfinite(dt) && dt > 0.0)) {
        throw Failure(where, "The time step must be finite and above 0, got " + Number(dt));
    }
}

// The work of one run that outlives a step: the collision records and the
// records read for the energy, grown when needed and never per step.
struct Scratch {
    std::vector<CollisionRecord> collisions;
    std::vector<BodyData> bodies;
};

void MakeSourceAccelerationCurrent(const OrreryRunLibrary& library, OrreryLayer layer,
                                   const OrreryRunSettings& settings, const Protocol& protocol,
                                   OrreryRunState& state) {
    if (!protocol.readsSourceAcceleration || state.accelerationCurrent != 0) return;
    Check(library, library.CalculateAcceleration(layer, kCurrent, settings.parameters), "extern_CalculateAcceleration");
    state.accelerationCurrent = 1;
}

// Contacts over the step just taken (buffer 3 to buffer 0); returns the
// collision callback's reply.
std::int32_t DetectCollisions(const OrreryRunLibrary& library, OrreryLayer layer, OrreryRunSettings& settings,
                              OrreryRunState& state, double dt, Scratch& scratch) {
    // A full array may have dropped records: detect again with twice the
    // room (detection changes nothing in the layer). The array starts with
    // room for twice the most contacts a step of this layer has had, so
    // that a run of one step at a time does not detect twice every step.
    if (scratch.collisions.empty()) {
        scratch.collisions.resize(std::max<std::size_t>(1024, 2 * static_cast<std::size_t>(state.mostContacts)));
    }
    std::int32_t count = 0;
    for (;;) {
        Check(library,
              library.DetectCollisions(layer, dt, scratch.collisions.data(),
                                       static_cast<std::uint32_t>(scratch.collisions.size()), &count),
              "extern_DetectCollisions");
        if (static_cast<std::size_t>(count) < scratch.collisions.size()) break;
        scratch.collisions.resize(scratch.collisions.size() * 2);
    }
    settings.collisions += count;
    state.mostContacts = std::max(state.mostContacts, static_cast<std::uint32_t>(count));
    if (count == 0 || settings.onCollisions == nullptr) return ORRERY_RUN_CONTINUE;
    return settings.onCollisions(settings.user, scratch.collisions.data(), count, &state);
}

}  // namespace

void Schedule(double duration, double dt, std::int64_t& steps, double& lastDt, const char* where) {
    CheckStep(dt, where);
    if (!(std::isfinite(duration) && duration >= 0.0)) {
        throw Failure(where, "The duration must be finite and not below 0, got " + Number(duration));
    }
    const double exact = duration / dt;
    if (!(exact < 1e12)) throw Failure(where, "The run asks for more than 10^12 steps");
    // The last step may stretch by a millionth of dt rather than leave a
    // sliver of a step behind. A remainder beyond that is a step of its own,
    // however short; every integrator takes it (type 8 in one substep).
    steps = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(exact - 1e-6)));
    lastDt = duration - static_cast<double>(steps - 1) * dt;
}

void CheckSettings(const OrreryRunLibrary* library, OrreryLayer layer, const OrreryRunSettings* settings,
                   const OrreryRunState* state, const char* where) {
    RequireComplete(library, where);
    if (layer == nullptr) throw Failure(where, "The computation layer handle is null");
    if (settings == nullptr) throw Failure(where, "The settings address is null");
    if (state == nullptr) throw Failure(where, "The state address is null");
    if (settings->parameters == nullptr) throw Failure(where, "The simulation parameters address is null");
    if (FindProtocol(settings->integrator) == nullptr) {
        throw Failure(where, "Unknown integrator type " + std::to_string(settings->integrator));
    }
    CheckStep(settings->dt, where);
    if (!std::isfinite(state->time)) throw Failure(where, "The run's time is not finite: " + Number(state->time));
    if (settings->callbackEvery < 0) {
        throw Failure(where, "callbackEvery must not be below 0, got " + std::to_string(settings->callbackEvery));
    }
    if (settings->callback != nullptr && settings->callbackEvery == 0 && settings->recording == nullptr) {
        throw Failure(where, "A callback at every sample needs a recording");
    }
}

void RunSteps(const OrreryRunLibrary& library, OrreryLayer layer, OrreryRunSettings& settings,
              OrreryRunState& state, const Run& run, const char* where, std::int64_t& done) {
    const Protocol& protocol = *FindProtocol(settings.integrator);
    if (settings.recording != nullptr) {
        const std::int64_t every = std::max<std::int64_t>(settings.recording->every, 1);
        CheckRecording(*settings.recording, run.steps / every + (run.toTime ? 1 : 0), where);
    }
    const bool collisions = (settings.options & ORRERY_RUN_COLLISIONS) != 0;
    const bool keepStart = collisions || (settings.options & ORRERY_RUN_KEEP_STEP_START) != 0;
    const bool tides = (settings.options & ORRERY_RUN_TIDES) != 0;
    const double start = state.time;
    const double dt = settings.dt;
    Scratch scratch;

    for (std::int64_t k = 1; k <= run.steps; ++k) {
        const bool last = k == run.steps;
        const double h = last && run.toTime ? run.lastDt : dt;
        MakeSourceAccelerationCurrent(library, layer, settings, protocol, state);
        Check(library, library.Integrate(layer, settings.integrator, h, kCurrent, kNext, settings.parameters),
              "extern_Integrate");
        // Buffer 0 becomes the end of the step, buffer 1 its start.
        state.accelerationCurrent = 0;
        Check(library, library.SwapIntegrationBuffers(layer, kCurrent, kNext), "extern_SwapIntegrationBuffers");
        state.accelerationCurrent = protocol.leavesCurrentAcceleration ? 1 : 0;
        state.time = last && run.toTime ? run.endTime : start + static_cast<double>(k) * dt;
        state.lastDt = h;
        ++state.steps;
        done = k;
        if (keepStart) {
            // The start moves on into buffer 3; buffer 1 is overwritten by
            // the next step anyway.
            Check(library, library.SwapIntegrationBuffers(layer, kNext, kStepStart), "extern_SwapIntegrationBuffers");
        }
        std::int32_t reply = ORRERY_RUN_CONTINUE;
        if (collisions) reply |= DetectCollisions(library, layer, settings, state, h, scratch);
        // A body removed in the collision callback leaves its acceleration
        // behind (docs/stepping.md): buffer 0's counts as stale from here.
        if ((reply & ORRERY_RUN_CHANGED) != 0) state.accelerationCurrent = 0;
        if (tides) {
            Check(library, library.ResolveTidalEffects(layer, h, settings.parameters), "extern_ResolveTidalEffects");
        }
        bool sampled = false;
        if (OrreryRunRecording* recording = settings.recording) {
            if ((last && run.toTime) || k % std::max<std::int64_t>(recording->every, 1) == 0) {
                Sample(library, layer, *settings.parameters, *recording, state.time, scratch.bodies);
                sampled = true;
            }
        }
        if (settings.callback != nullptr) {
            const bool due = settings.callbackEvery == 0 ? sampled : k % settings.callbackEvery == 0;
            if (due || (last && run.toTime)) reply |= settings.callback(settings.user, &state);
        }
        if ((reply & ORRERY_RUN_CHANGED) != 0) {
            state.accelerationCurrent = 0;
            // The host may have changed the settings too: they must still
            // make sense for the next step.
            if (!last) CheckSettings(&library, layer, &settings, &state, where);
        }
        if ((reply & ORRERY_RUN_STOP) != 0 && !last) throw Stopped{};
    }
}

void LookAhead(const OrreryRunLibrary& library, OrreryLayer layer, const OrreryRunSettings& settings,
               OrreryRunState& state, double dt, BodyData* records, std::uint32_t count, std::uint32_t fields) {
    CheckStep(dt, "orrery_run_look_ahead");
    if (count != 0 && records == nullptr) throw Failure("orrery_run_look_ahead", "The records address is null");
    MakeSourceAccelerationCurrent(library, layer, settings, *FindProtocol(settings.integrator), state);
    Check(library, library.Integrate(layer, settings.integrator, dt, kCurrent, kAhead, settings.parameters),
          "extern_Integrate");
    // Only buffer 0 can be read: look through it, then put it back, its
    // acceleration with it, so that it stays current if it was.
    Check(library, library.SwapIntegrationBuffers(layer, kCurrent, kAhead), "extern_SwapIntegrationBuffers");
    std::int64_t done = 0;
    try {
        ReadBodies(library, layer, records, count, fields, ORRERY_RUN_READ_KNOWN, done);
    } catch (...) {
        library.SwapIntegrationBuffers(layer, kCurrent, kAhead);
        throw;
    }
    Check(library, library.SwapIntegrationBuffers(layer, kCurrent, kAhead), "extern_SwapIntegrationBuffers");
}

}  // namespace orrery::run
