// The driver's C functions: each checks what it is given, runs, and fills
// the host's OrreryRunStatus. Nothing is thrown into the host.
#include "Bodies.h"
#include "Failure.h"
#include "Samples.h"
#include "Steps.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace orrery::run {

// Carries calls across the boundary between the C interface and the driver's C++ code, which
// reports failure by throwing. Each exported function hands Framed a lambda that refuses bad
// arguments with a Failure, then turns the host's pointers into references and calls a worker of
// orrery::run. Where the worker reports progress, it does so through a counter that Framed owns,
// so the count survives a throw. Framed then turns the outcome into the return value and the
// host's status record.
void OpenLibrary(void* module, OrreryRunLibrary& library);
void LoadLibraryByName(const char* path, OrreryRunLibrary& library);

namespace {

// Cuts text to fit and always terminates it: a field of 48 bytes takes at most 47 characters. size
// must be at least 1, because size - 1 would wrap around at 0.
void CopyText(char* into, std::size_t size, const std::string& text) {
    const std::size_t length = std::min(text.size(), size - 1);
    std::memcpy(into, text.data(), length);
    into[length] = '\0';
}

// Runs operation; done and time (when given) report how far it got.
template <typename F>
std::int32_t Framed(OrreryRunStatus* status, const OrreryRunState* state, F&& operation) noexcept {
    // Declared outside the try block, and passed to operation by reference, so that progress made
    // before a throw can still be reported.
    std::int64_t done = 0;
    std::int32_t ok = 0;
    std::int32_t stopped = 0;
    std::string where;
    std::string message;
    try {
        operation(done);
        ok = 1;
    } catch (const Stopped&) {
        // A stop leaves where and message empty and ok at 0, so only this flag tells it from a
        // failure.
        stopped = 1;
    } catch (const Failure& failure) {
        // Copying the texts can itself run out of memory. The catch clauses beside this one do not
        // cover a throw from inside a handler, and leaving a noexcept function would end the
        // host's process; here the call still returns 0, with whatever text was copied.
        try {
            where = failure.Where();
            message = failure.what();
        } catch (...) {
        }
    } catch (const std::bad_alloc&) {
        where = "orrery_run";
        message = "Out of memory in the driver";
    } catch (const std::exception& failure) {
        where = "orrery_run";
        message = failure.what();
    } catch (...) {
        where = "orrery_run";
        message = "Unknown failure in the driver";
    }
    if (status != nullptr) {
        status->ok = ok;
        status->stopped = stopped;
        status->done = done;
        // Read after operation has ended, so it is the time the run reached, not the one it
        // started from. state is tested because the checks may have refused the call for a null
        // one.
        status->time = state != nullptr ? state->time : 0.0;
        CopyText(status->where, sizeof status->where, where);
        CopyText(status->message, sizeof status->message, message);
    }
    return ok;
}

}  // namespace

}  // namespace orrery::run

using namespace orrery::run;

extern "C" {

ORRERY_RUN_API int32_t orrery_run_open_library(void* module, OrreryRunLibrary* library, OrreryRunStatus* status) {
    return Framed(status, nullptr, [&](std::int64_t&) {
        if (library == nullptr) throw Failure("orrery_run_open_library", "The library table address is null");
        OpenLibrary(module, *library);
    });
}

ORRERY_RUN_API int32_t orrery_run_load_library(const char* path, OrreryRunLibrary* library, OrreryRunStatus* status) {
    return Framed(status, nullptr, [&](std::int64_t&) {
        if (library == nullptr) throw Failure("orrery_run_load_library", "The library table address is null");
        LoadLibraryByName(path, *library);
    });
}

ORRERY_RUN_API int32_t orrery_run_steps(const OrreryRunLibrary* library, OrreryLayer layer,
                                        OrreryRunSettings* settings, OrreryRunState* state, int64_t steps,
                                        OrreryRunStatus* status) {
    return Framed(status, state, [&](std::int64_t& done) {
        // Must come before the lines below, which dereference library, settings and state.
        CheckSettings(library, layer, settings, state, "orrery_run_steps");
        if (steps < 0) throw Failure("orrery_run_steps", "The number of steps must not be below 0, got " + std::to_string(steps));
        Run run;
        // Only the count is set; the fields that orrery_run_until fills keep their defaults here.
        run.steps = steps;
        RunSteps(*library, layer, *settings, *state, run, "orrery_run_steps", done);
    });
}

ORRERY_RUN_API int32_t orrery_run_until(const OrreryRunLibrary* library, OrreryLayer layer,
                                        OrreryRunSettings* settings, OrreryRunState* state, double tEnd,
                                        OrreryRunStatus* status) {
    return Framed(status, state, [&](std::int64_t& done) {
        CheckSettings(library, layer, settings, state, "orrery_run_until");
        // The finiteness test is needed beside the comparison, because a NaN compares false with
        // everything and would pass as a valid end time.
        if (!std::isfinite(tEnd) || tEnd < state->time) {
            char text[96];
            std::snprintf(text, sizeof text, "The end time must be finite and not before %.17g, got %.17g",
                          state->time, tEnd);
            throw Failure("orrery_run_until", text);
        }
        // Completes with ok 1 and done 0, before a schedule is made or any callback can run.
        if (tEnd == state->time) return;
        Run run;
        run.toTime = true;
        run.endTime = tEnd;
        // From time 2 to tEnd 3 with dt 0.3, this gives four steps, the last of about 0.1. endTime
        // is handed over as well, since a sum of rounded steps need not equal tEnd.
        Schedule(tEnd - state->time, settings->dt, run.steps, run.lastDt, "orrery_run_until");
        RunSteps(*library, layer, *settings, *state, run, "orrery_run_until", done);
    });
}

ORRERY_RUN_API int32_t orrery_run_schedule(double duration, double dt, int64_t* steps, double* lastDt,
                                           OrreryRunStatus* status) {
    return Framed(status, nullptr, [&](std::int64_t&) {
        if (steps == nullptr || lastDt == nullptr) throw Failure("orrery_run_schedule", "An output address is null");
        Schedule(duration, dt, *steps, *lastDt, "orrery_run_schedule");
    });
}

ORRERY_RUN_API int32_t orrery_run_sample(const OrreryRunLibrary* library, OrreryLayer layer,
                                         OrreryRunSettings* settings, const OrreryRunState* state,
                                         OrreryRunStatus* status) {
    return Framed(status, state, [&](std::int64_t& done) {
        RequireComplete(library, "orrery_run_sample");
        if (layer == nullptr) throw Failure("orrery_run_sample", "The computation layer handle is null");
        // settings is tested first, so its members are read only when it is not null.
        if (settings == nullptr || settings->parameters == nullptr || settings->recording == nullptr ||
            state == nullptr) {
            throw Failure("orrery_run_sample", "The settings, their parameters and recording, and the state are needed");
        }
        std::vector<BodyData> scratch;
        Sample(*library, layer, *settings->parameters, *settings->recording, state->time, scratch);
        done = 1;
    });
}

ORRERY_RUN_API int32_t orrery_run_look_ahead(const OrreryRunLibrary* library, OrreryLayer layer,
                                             const OrreryRunSettings* settings, OrreryRunState* state, double dt,
                                             BodyData* records, uint32_t count, uint32_t fields,
                                             OrreryRunStatus* status) {
    return Framed(status, state, [&](std::int64_t& done) {
        CheckSettings(library, layer, settings, state, "orrery_run_look_ahead");
        LookAhead(*library, layer, *settings, *state, dt, records, count, fields);
        // Set only once LookAhead has returned, so a failure reports 0 records, unlike the bulk
        // read, which counts as it goes.
        done = count;
    });
}

ORRERY_RUN_API int32_t orrery_run_energy(const OrreryRunLibrary* library, OrreryLayer layer,
                                         const SimulationParameters* parameters, const BodyId* ids, uint32_t count,
                                         double* energy, OrreryRunStatus* status) {
    return Framed(status, nullptr, [&](std::int64_t& done) {
        RequireComplete(library, "orrery_run_energy");
        if (layer == nullptr) throw Failure("orrery_run_energy", "The computation layer handle is null");
        if (parameters == nullptr || energy == nullptr) {
            throw Failure("orrery_run_energy", "The parameters and energy addresses are needed");
        }
        std::vector<BodyData> scratch;
        *energy = Energy(*library, layer, *parameters, ids, count, scratch);
        // Counts the records Energy left in scratch, so it has to follow that call.
        done = static_cast<std::int64_t>(scratch.size());
    });
}

ORRERY_RUN_API int32_t orrery_run_write_bodies(const OrreryRunLibrary* library, OrreryLayer layer,
                                               const BodyData* records, uint32_t count, uint32_t fields,
                                               uint32_t mode, OrreryRunState* state, OrreryRunStatus* status) {
    return Framed(status, state, [&](std::int64_t& done) {
        RequireComplete(library, "orrery_run_write_bodies");
        if (layer == nullptr) throw Failure("orrery_run_write_bodies", "The computation layer handle is null");
        // If the fourth record fails to write, done is 3 and the first three stay in the layer. A
        // null state is allowed: no acceleration is marked stale, and the status time is 0.
        WriteBodies(*library, layer, records, count, fields, mode, state, done);
    });
}

ORRERY_RUN_API int32_t orrery_run_read_bodies(const OrreryRunLibrary* library, OrreryLayer layer, BodyData* records,
                                              uint32_t count, uint32_t fields, uint32_t mode, OrreryRunStatus* status) {
    return Framed(status, nullptr, [&](std::int64_t& done) {
        RequireComplete(library, "orrery_run_read_bodies");
        if (layer == nullptr) throw Failure("orrery_run_read_bodies", "The computation layer handle is null");
        // In the known-only mode, an unknown body at index 2 ends the call with done 2 and the
        // first two records filled. In the other mode unknown bodies are counted too, so done
        // reaches count.
        ReadBodies(*library, layer, records, count, fields, mode, done);
    });
}

}  // extern "C"
