#include "Steps.h"

#include "Bodies.h"
#include "Failure.h"
#include "Protocol.h"
#include "Samples.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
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

// Contacts over the step just taken (buffer 3 to buffer 0), added to
// contacts; returns their number.
std::int32_t DetectCollisions(const OrreryRunLibrary& library, OrreryLayer layer, OrreryRunState& state, double dt,
                              Scratch& scratch, std::int64_t& contacts) {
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
    contacts += count;
    state.mostContacts = std::max(state.mostContacts, static_cast<std::uint32_t>(count));
    return count;
}

// What a run takes from its settings: read at its start and again after
// every callback, so that a callback's change takes effect whole from the
// next step.
struct Plan {
    const Protocol* protocol = nullptr;
    bool collisions = false;
    bool keepStart = false;
    bool tides = false;
};

Plan MakePlan(const OrreryRunSettings& settings) {
    Plan plan;
    plan.protocol = FindProtocol(settings.integrator);
    plan.collisions = (settings.options & ORRERY_RUN_COLLISIONS) != 0;
    plan.keepStart = plan.collisions || (settings.options & ORRERY_RUN_KEEP_STEP_START) != 0;
    plan.tides = (settings.options & ORRERY_RUN_TIDES) != 0;
    return plan;
}

// The samples that steps after..last of a run take: one at every multiple of
// every, and, in a run to a time, one after the last step if that is not a
// multiple already.
std::int64_t SamplesAfter(std::int64_t after, std::int64_t last, std::int64_t every, bool toTime) {
    return last / every - after / every + (toTime && last % every != 0 ? 1 : 0);
}

// The run's time, steps and protocol state, kept on the driver's stack while
// it steps and written to the host's OrreryRunState (and the contacts to its
// settings) only at the points where the host can look: before a callback
// or a sample, when the run returns and when it fails. Written after every
// step, the host's record would cost every step a contended cache line
// wherever the states of layers stepped on other threads share it.
class LocalState {
public:
    LocalState(OrreryRunState& host, OrreryRunSettings& settings)
        : now(host), contacts(settings.collisions), host_(host), settings_(settings) {}
    ~LocalState() { Publish(); }
    LocalState(const LocalState&) = delete;
    LocalState& operator=(const LocalState&) = delete;

    void Publish() {
        host_ = now;
        settings_.collisions = contacts;
    }
    // After a callback: the host may have set the contacts' count.
    void Reload() { contacts = settings_.collisions; }

    OrreryRunState now;
    std::int64_t contacts;

private:
    OrreryRunState& host_;
    OrreryRunSettings& settings_;
};

// A copy of what a callback could change behind the driver's back: the
// parameters (their address and values) and dt.
struct Before {
    const SimulationParameters* address;
    SimulationParameters parameters;
    double dt;
};

}  // namespace

void Schedule(double duration, double dt, std::int64_t& steps, double& lastDt, const char* where) {
    CheckStep(dt, where);
    if (!(std::isfinite(duration) && duration >= 0.0)) {
        throw Failure(where, "The duration must be finite and not below 0, got " + Number(duration));
    }
    constexpr std::int64_t kMostSteps = 1'000'000'000'000;
    const double exact = duration / dt;
    // Far beyond the limit the count is not even formed: it could overflow.
    if (!(exact <= 2.0 * static_cast<double>(kMostSteps))) {
        throw Failure(where, "The run asks for more than 10^12 steps");
    }
    // The last step may stretch by a millionth of dt rather than leave a
    // sliver of a step behind. A remainder beyond that is a step of its own,
    // however short; every integrator takes it (type 8 in one substep).
    steps = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(exact - 1e-6)));
    if (steps > kMostSteps) throw Failure(where, "The run asks for more than 10^12 steps");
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
    // The steps of the run and the last one's length; a callback that
    // changes dt in a run to a time reschedules the rest of it.
    std::int64_t steps = run.steps;
    double lastDt = run.lastDt;
    if (settings.recording != nullptr) {
        CheckRecording(*settings.recording, SamplesAfter(0, steps, std::max<std::int64_t>(settings.recording->every, 1),
                                                         run.toTime),
                       where);
    }
    Plan plan = MakePlan(settings);
    // Step k ends at base + (k - baseStep) dt: the run's start and dt until
    // a callback changes dt, then the time and step of that change.
    double base = state.time;
    std::int64_t baseStep = 0;
    double dt = settings.dt;
    Scratch scratch;
    LocalState local(state, settings);
    OrreryRunState& now = local.now;

    for (std::int64_t k = 1; k <= steps; ++k) {
        const bool last = k == steps;
        const double h = last && run.toTime ? lastDt : dt;
        MakeSourceAccelerationCurrent(library, layer, settings, *plan.protocol, now);
        Check(library, library.Integrate(layer, settings.integrator, h, kCurrent, kNext, settings.parameters),
              "extern_Integrate");
        // Buffer 0 becomes the end of the step, buffer 1 its start.
        now.accelerationCurrent = 0;
        Check(library, library.SwapIntegrationBuffers(layer, kCurrent, kNext), "extern_SwapIntegrationBuffers");
        now.accelerationCurrent = plan.protocol->leavesCurrentAcceleration ? 1 : 0;
        now.time = last && run.toTime ? run.endTime : base + static_cast<double>(k - baseStep) * dt;
        now.lastDt = h;
        ++now.steps;
        done = k;
        if (plan.keepStart) {
            // The start moves on into buffer 3; buffer 1 is overwritten by
            // the next step anyway.
            Check(library, library.SwapIntegrationBuffers(layer, kNext, kStepStart), "extern_SwapIntegrationBuffers");
        }

        // The host sees the run only from here on: its state is written
        // before each callback, and what a callback may have changed is
        // taken in after it.
        std::int32_t reply = ORRERY_RUN_CONTINUE;
        bool called = false;
        Before before{};
        auto call = [&](auto&& callback) {
            if (!called) before = {settings.parameters, *settings.parameters, settings.dt};
            called = true;
            local.Publish();
            reply |= callback();
            local.Reload();
        };
        if (plan.collisions) {
            const std::int32_t count = DetectCollisions(library, layer, now, h, scratch, local.contacts);
            if (count != 0 && settings.onCollisions != nullptr) {
                call([&] { return settings.onCollisions(settings.user, scratch.collisions.data(), count, &state); });
                // The sample and the callback of this step read the settings.
                CheckSettings(&library, layer, &settings, &now, where);
            }
        }
        // A body removed in the collision callback leaves its acceleration
        // behind (docs/stepping.md): buffer 0's counts as stale from here.
        if ((reply & ORRERY_RUN_CHANGED) != 0) now.accelerationCurrent = 0;
        if (plan.tides) {
            Check(library, library.ResolveTidalEffects(layer, h, settings.parameters), "extern_ResolveTidalEffects");
        }
        bool sampled = false;
        if (OrreryRunRecording* recording = settings.recording) {
            if ((last && run.toTime) || k % std::max<std::int64_t>(recording->every, 1) == 0) {
                local.Publish();
                Sample(library, layer, *settings.parameters, *recording, now.time, scratch.bodies);
                sampled = true;
            }
        }
        if (settings.callback != nullptr) {
            const bool due = settings.callbackEvery == 0 ? sampled : k % settings.callbackEvery == 0;
            if (due || (last && run.toTime)) call([&] { return settings.callback(settings.user, &state); });
        }
        if ((reply & ORRERY_RUN_CHANGED) != 0) now.accelerationCurrent = 0;
        if (called && !last) {
            // Whatever the reply, the settings must make sense for the rest
            // of the run, checked as a new run's would be, and every change
            // counts from the next step.
            CheckSettings(&library, layer, &settings, &now, where);
            const bool parametersChanged =
                settings.parameters != before.address ||
                std::memcmp(settings.parameters, &before.parameters, sizeof before.parameters) != 0;
            // Other parameters give another acceleration.
            if (parametersChanged) now.accelerationCurrent = 0;
            if (settings.dt != before.dt) {
                base = now.time;
                baseStep = k;
                dt = settings.dt;
                if (run.toTime) {
                    std::int64_t rest = 0;
                    Schedule(run.endTime - now.time, dt, rest, lastDt, where);
                    steps = k + rest;
                }
            }
            if (settings.recording != nullptr) {
                const std::int64_t every = settings.recording->every;
                CheckRecording(*settings.recording, every < 1 ? 0 : SamplesAfter(k, steps, every, run.toTime), where);
            }
            plan = MakePlan(settings);
        }
        if ((reply & ORRERY_RUN_STOP) != 0 && !last) throw Stopped{};
    }
}

void LookAhead(const OrreryRunLibrary& library, OrreryLayer layer, const OrreryRunSettings& settings,
               OrreryRunState& state, double dt, BodyData* records, std::uint32_t count, std::uint32_t fields) {
    CheckStep(dt, "orrery_run_look_ahead");
    if (count != 0 && records == nullptr) throw Failure("orrery_run_look_ahead", "The records address is null");
    MakeSourceAccelerationCurrent(library, layer, settings, *FindProtocol(settings.integrator), state);
    // The step's evaluations write the orbit diagnostics, which the layer
    // keeps once per body, not per buffer: unless the host asks for those of
    // the state ahead, one evaluation of buffer 0 gives back the ones of the
    // current state (and leaves its acceleration current), also when the
    // look-ahead fails.
    const bool restore = (settings.options & ORRERY_RUN_FUTURE_DIAGNOSTICS) == 0;
    // On a failure the first message stands: the evaluation is only tried.
    auto tryRestore = [&] {
        if (restore && library.CalculateAcceleration(layer, kCurrent, settings.parameters) != 0) {
            state.accelerationCurrent = 1;
        }
    };
    try {
        Check(library, library.Integrate(layer, settings.integrator, dt, kCurrent, kAhead, settings.parameters),
              "extern_Integrate");
    } catch (...) {
        tryRestore();
        throw;
    }
    // Only buffer 0 can be read: look through it, then put it back, its
    // acceleration with it, so that it stays current if it was.
    Check(library, library.SwapIntegrationBuffers(layer, kCurrent, kAhead), "extern_SwapIntegrationBuffers");
    std::int64_t done = 0;
    try {
        ReadBodies(library, layer, records, count, fields, ORRERY_RUN_READ_KNOWN, done);
    } catch (...) {
        library.SwapIntegrationBuffers(layer, kCurrent, kAhead);
        tryRestore();
        throw;
    }
    Check(library, library.SwapIntegrationBuffers(layer, kCurrent, kAhead), "extern_SwapIntegrationBuffers");
    if (restore) {
        Check(library, library.CalculateAcceleration(layer, kCurrent, settings.parameters),
              "extern_CalculateAcceleration");
        state.accelerationCurrent = 1;
    }
}

}  // namespace orrery::run
