// The driver's rules at the edges of a run: what a callback may change and
// when it counts, how many samples a run takes, what a checked or refused
// write leaves behind, when the host's state is written, what a look-ahead
// leaves of the orbit diagnostics, and the schedule's limit.
#include "Loaded.h"

#include <cstring>
#include <functional>
#include <string>

namespace orrery::runtest {
namespace {

bool SameState(const OrreryRunState& a, const OrreryRunState& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A callback that applies change to the settings at its first call and
// answers reply every time.
struct Changer {
    OrreryRunSettings* settings = nullptr;
    std::function<void(OrreryRunSettings&)> change;
    std::int32_t reply = ORRERY_RUN_CONTINUE;
    int calls = 0;

    static std::int32_t Call(void* user, const OrreryRunState*) {
        auto& self = *static_cast<Changer*>(user);
        if (self.calls++ == 0) self.change(*self.settings);
        return self.reply;
    }
};

struct ChangeCase {
    const char* name;
    IntegratorType type;
    std::function<void(OrreryRunSettings&)> change;
    bool toTime;
};

// A change made in the callback after step 3 gives the bits of a run that
// stops there and goes on with the changed settings in a second call.
TEST(CallbackChanges, TakeEffectWholeFromTheNextStep) {
    const auto bodies = Scene(6, false);
    SimulationParameters other = Parameters();
    other.GravitationalConstant = 1.1;
    const std::vector<ChangeCase> cases{
        {"Forest-Ruth to Verlet", ORRERY_INTEGRATOR_FOREST_RUTH,
         [](OrreryRunSettings& s) { s.integrator = ORRERY_INTEGRATOR_VELOCITY_VERLET; }, false},
        {"Verlet to Euler", ORRERY_INTEGRATOR_VELOCITY_VERLET,
         [](OrreryRunSettings& s) { s.integrator = ORRERY_INTEGRATOR_EXPLICIT_EULER; }, false},
        {"a longer dt", ORRERY_INTEGRATOR_VELOCITY_VERLET, [](OrreryRunSettings& s) { s.dt = 0.03; }, false},
        {"a longer dt to a time", ORRERY_INTEGRATOR_VELOCITY_VERLET, [](OrreryRunSettings& s) { s.dt = 0.03; }, true},
        {"a shorter dt to a time", ORRERY_INTEGRATOR_FOREST_RUTH, [](OrreryRunSettings& s) { s.dt = 0.004; }, true},
        {"tides on", ORRERY_INTEGRATOR_FOREST_RUTH, [](OrreryRunSettings& s) { s.options |= ORRERY_RUN_TIDES; }, false},
        {"other parameters", ORRERY_INTEGRATOR_VELOCITY_VERLET,
         [&](OrreryRunSettings& s) { s.parameters = &other; }, false},
        {"other parameters' values", ORRERY_INTEGRATOR_VELOCITY_VERLET,
         [](OrreryRunSettings& s) { const_cast<SimulationParameters*>(s.parameters)->GravitationalConstant = 1.1; },
         false},
    };
    const double tEnd = 0.2;
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        SimulationParameters p = Parameters();
        SimulationParameters q = Parameters();
        Layer driven(bodies);
        Layer reference(bodies);

        OrreryRunSettings s = Settings(p, c.type, 0.01);
        Changer changer{&s, c.change};
        s.callback = &Changer::Call;
        s.user = &changer;
        s.callbackEvery = 3;
        OrreryRunState state{};
        OrreryRunStatus status{};
        const int done = c.toTime ? orrery_run_until(&Library(), driven.handle, &s, &state, tEnd, &status)
                                  : orrery_run_steps(&Library(), driven.handle, &s, &state, 8, &status);
        ASSERT_EQ(done, 1) << status.message;

        // By hand: three steps, the change between two calls (other
        // parameters make the acceleration stale, as a host that changes
        // them between calls says), then the rest.
        OrreryRunSettings r = Settings(q, c.type, 0.01);
        OrreryRunState rs{};
        ASSERT_EQ(orrery_run_steps(&Library(), reference.handle, &r, &rs, 3, &status), 1) << status.message;
        const SimulationParameters before = q;
        const SimulationParameters* address = r.parameters;
        c.change(r);
        if (r.parameters != address || std::memcmp(r.parameters, &before, sizeof before) != 0) {
            rs.accelerationCurrent = 0;
        }
        ASSERT_EQ(c.toTime ? orrery_run_until(&Library(), reference.handle, &r, &rs, tEnd, &status)
                           : orrery_run_steps(&Library(), reference.handle, &r, &rs, 5, &status),
                  1)
            << status.message;
        EXPECT_TRUE(SameRecords(ReadAll(driven.handle, 5), ReadAll(reference.handle, 5)));
        EXPECT_TRUE(SameState(state, rs)) << state.time << " " << rs.time << ", " << state.steps << " " << rs.steps;
    }
}

// Settings that fail the check after a callback end the run there, with the
// check's status, whether the callback said it changed something or not.
TEST(CallbackChanges, RefusedWithTheCheckStatusWhateverTheReply) {
    const auto bodies = Scene(7, false);
    std::vector<double> times(2);
    OrreryRunRecording small{};
    small.every = 1;
    small.capacity = 2;
    small.time = times.data();
    struct Case {
        std::function<void(OrreryRunSettings&)> change;
        const char* message;
    };
    const std::vector<Case> cases{
        {[](OrreryRunSettings& s) { s.callbackEvery = -5; }, "callbackEvery must not be below 0, got -5"},
        {[](OrreryRunSettings& s) { s.dt = -1.0; }, "The time step must be finite and above 0, got -1"},
        {[](OrreryRunSettings& s) { s.integrator = 5; }, "Unknown integrator type 5"},
        {[](OrreryRunSettings& s) { s.parameters = nullptr; }, "The simulation parameters address is null"},
        {[&](OrreryRunSettings& s) { s.recording = &small; },
         "The recording has room for 2 samples, the run takes up to 5"},
    };
    for (const std::int32_t reply : {ORRERY_RUN_CONTINUE, ORRERY_RUN_CHANGED}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.message);
            const SimulationParameters p = Parameters();
            Layer layer(bodies);
            OrreryRunSettings s = Settings(p, ORRERY_INTEGRATOR_VELOCITY_VERLET, 0.01);
            Changer changer{&s, c.change, reply};
            s.callback = &Changer::Call;
            s.user = &changer;
            s.callbackEvery = 3;
            small.count = 0;
            OrreryRunState state{};
            OrreryRunStatus status{};
            EXPECT_EQ(orrery_run_steps(&Library(), layer.handle, &s, &state, 8, &status), 0);
            EXPECT_STREQ(status.message, c.message) << "reply " << reply;
            EXPECT_STREQ(status.where, "orrery_run_steps");
            EXPECT_EQ(status.done, 3);
            EXPECT_EQ(state.steps, 3);
            EXPECT_EQ(state.time, 3 * 0.01);
            EXPECT_EQ(changer.calls, 1);
        }
    }
}

// The collision callback's changes are checked before the step's sample
// and callback read the settings.
TEST(CallbackChanges, ACollisionCallbacksChangeIsCheckedBeforeTheStepGoesOn) {
    const SimulationParameters p = Parameters();
    Layer layer(Scene(13, true));
    std::vector<double> times(64), energy(64);
    const BodyId everyone[] = {0, 1, 2};
    OrreryRunRecording r{};
    r.every = 1;
    r.capacity = 64;
    r.time = times.data();
    r.energy = energy.data();
    r.energyIds = everyone;
    r.energyCount = 3;
    OrreryRunSettings s = Settings(p, ORRERY_INTEGRATOR_VELOCITY_VERLET, 0.01, ORRERY_RUN_COLLISIONS);
    s.recording = &r;
    s.user = &s;
    s.onCollisions = [](void* user, const CollisionRecord*, std::int32_t, const OrreryRunState*) {
        static_cast<OrreryRunSettings*>(user)->parameters = nullptr;
        return static_cast<std::int32_t>(ORRERY_RUN_CONTINUE);
    };
    OrreryRunState state{};
    OrreryRunStatus status{};
    EXPECT_EQ(orrery_run_steps(&Library(), layer.handle, &s, &state, 40, &status), 0);
    EXPECT_STREQ(status.message, "The simulation parameters address is null");
    EXPECT_GT(status.done, 0);
    EXPECT_EQ(state.steps, status.done);
    // The step of the contact took no sample.
    EXPECT_EQ(r.count, status.done - 1);
}

// A recording with room for exactly the run's samples takes the run; one
// less is refused before the first step.
TEST(Recording, ARunTakesExactlyTheRoomOfItsSamples) {
    struct Case {
        bool toTime;
        double dt;
        double length;  // tEnd, or the number of steps
        std::int64_t every;
        std::int64_t samples;
    };
    for (const Case c : {
             Case{true, 0.25, 1.0, 1, 4},   // 4 steps, each sampled
             Case{true, 0.25, 2.5, 3, 4},   // 10 steps: 3, 6, 9 and the last
             Case{true, 0.25, 2.5, 5, 2},   // 10 steps: 5 and 10, the last one already
             Case{true, 0.3, 1.0, 2, 2},    // 4 steps, the last shortened: 2 and 4
             Case{true, 0.3, 1.0, 3, 2},    // 3 and the last
             Case{false, 0.25, 4.0, 1, 4},  // 4 steps
             Case{false, 0.25, 7.0, 3, 2},  // 7 steps: 3, 6
         }) {
        SCOPED_TRACE(::testing::Message() << "toTime " << c.toTime << " dt " << c.dt << " every " << c.every);
        for (const std::int64_t room : {c.samples, c.samples - 1}) {
            const SimulationParameters p = Parameters();
            Layer layer(Scene(8, false));
            std::vector<double> times(static_cast<std::size_t>(room) + 1);
            OrreryRunRecording r{};
            r.every = c.every;
            r.capacity = room;
            r.time = times.data();
            OrreryRunSettings s = Settings(p, ORRERY_INTEGRATOR_VELOCITY_VERLET, c.dt);
            s.recording = &r;
            OrreryRunState state{};
            OrreryRunStatus status{};
            const int ok = c.toTime ? orrery_run_until(&Library(), layer.handle, &s, &state, c.length, &status)
                                    : orrery_run_steps(&Library(), layer.handle, &s, &state,
                                                       static_cast<std::int64_t>(c.length), &status);
            if (room == c.samples) {
                ASSERT_EQ(ok, 1) << status.message;
                EXPECT_EQ(r.count, c.samples);
            } else {
                EXPECT_EQ(ok, 0);
                EXPECT_EQ(std::string(status.message),
                          "The recording has room for " + std::to_string(room) + " samples, the run takes up to " +
                              std::to_string(c.samples));
                EXPECT_EQ(state.steps, 0);
            }
        }
    }
}

// A checked mode refuses a batch that names a BodyId twice, writing nothing;
// ADD_OR_UPDATE writes both, as the export would.
TEST(BulkRecords, ACheckedModeNamingABodyTwiceWritesNothing) {
    const auto bodies = Scene(9, false);
    BodyData first = bodies[1];
    first.BodyId = 7;
    BodyData second = first;
    second.Mass = 5.0;
    const BodyData twice[2] = {first, second};
    struct Case {
        bool present;
        std::uint32_t mode;
    };
    for (const Case c : {Case{false, ORRERY_RUN_ADD_ONLY}, Case{true, ORRERY_RUN_UPDATE_ONLY}}) {
        Layer layer(c.present ? std::vector<BodyData>{first} : std::vector<BodyData>{});
        const auto before = ReadAll(layer.handle, 8);
        OrreryRunState state{};
        state.accelerationCurrent = 1;
        OrreryRunStatus status{};
        EXPECT_EQ(orrery_run_write_bodies(&Library(), layer.handle, twice, 2, BodyDataFields_All, c.mode, &state,
                                          &status), 0);
        EXPECT_STREQ(status.message, "BodyId 7 appears twice in the records");
        EXPECT_STREQ(status.where, "orrery_run_write_bodies");
        EXPECT_EQ(status.done, 0);
        EXPECT_EQ(state.accelerationCurrent, 1);
        EXPECT_TRUE(SameRecords(ReadAll(layer.handle, 8), before)) << "mode " << c.mode;
    }
    Layer layer({});
    OrreryRunStatus status{};
    ASSERT_EQ(orrery_run_write_bodies(&Library(), layer.handle, twice, 2, BodyDataFields_All, ORRERY_RUN_ADD_OR_UPDATE,
                                      nullptr, &status), 1) << status.message;
    EXPECT_EQ(ReadAll(layer.handle, 8)[7].Mass, 5.0);
}

// Every call that a check refuses leaves the layer and the state as they
// were; one that writes makes the acceleration stale.
TEST(BulkRecords, ARefusedWriteLeavesTheStateAndTheLayerUntouched) {
    const auto bodies = Scene(10, false);
    Layer layer(bodies);
    const auto before = ReadAll(layer.handle, 6);
    std::vector<BodyData> known{bodies[1], bodies[2]};
    std::vector<BodyData> unknown{bodies[1], bodies[2]};
    unknown[1].BodyId = 40;
    struct Case {
        const BodyData* records;
        std::uint32_t count;
        std::uint32_t mode;
        const char* message;
    };
    for (const Case c : {
             Case{known.data(), 2, 3, "Unknown write mode 3"},
             Case{nullptr, 1, ORRERY_RUN_ADD_OR_UPDATE, "The records address is null"},
             Case{unknown.data(), 2, ORRERY_RUN_ADD_ONLY, "BodyId 1 is already in the layer"},
             Case{unknown.data(), 2, ORRERY_RUN_UPDATE_ONLY, "BodyId 40 is not in the layer"},
         }) {
        OrreryRunState state{0.5, 0.01, 50, 1, 3};
        const OrreryRunState kept = state;
        OrreryRunStatus status{};
        EXPECT_EQ(orrery_run_write_bodies(&Library(), layer.handle, c.records, c.count, BodyDataFields_All, c.mode,
                                          &state, &status), 0);
        EXPECT_STREQ(status.message, c.message);
        EXPECT_TRUE(SameState(state, kept)) << c.message;
        EXPECT_TRUE(SameRecords(ReadAll(layer.handle, 6), before)) << c.message;
    }
    OrreryRunState state{0.5, 0.01, 50, 1, 3};
    ASSERT_EQ(orrery_run_write_bodies(&Library(), layer.handle, known.data(), 2, BodyDataFields_Mass,
                                      ORRERY_RUN_UPDATE_ONLY, &state, nullptr), 1);
    EXPECT_EQ(state.accelerationCurrent, 0);
}

// The host's state as the library's Integrate sees it during a run: it is
// written when the host can look (a callback, the end, a failure), not
// after every step.
struct Watch {
    const OrreryRunState* state = nullptr;
    std::vector<std::int64_t> seen;  // state->steps at every extern_Integrate
    int failAt = 0;                  // the call that asks for a bad buffer, 0: none
};
thread_local Watch watch;

std::int32_t WatchedIntegrate(OrreryLayer layer, IntegratorType type, double dt, std::int32_t source,
                              std::int32_t destination, const SimulationParameters* p) {
    watch.seen.push_back(watch.state->steps);
    const bool fail = static_cast<int>(watch.seen.size()) == watch.failAt;
    return Library().Integrate(layer, type, dt, source, fail ? 99 : destination, p);
}

TEST(RunState, WrittenBeforeCallbacksAndWhenTheRunEndsOrFails) {
    const SimulationParameters p = Parameters();
    Layer layer(Scene(11, false));
    OrreryRunLibrary table = Library();
    table.Integrate = &WatchedIntegrate;
    OrreryRunState state{};
    state.steps = 100;
    watch = Watch{};
    watch.state = &state;
    OrreryRunSettings s = Settings(p, ORRERY_INTEGRATOR_VELOCITY_VERLET, 0.125);
    s.callbackEvery = 4;
    s.callback = [](void*, const OrreryRunState* seen) {
        // The callback sees the run as it stands after the step.
        return static_cast<std::int32_t>(seen->steps % 4 == 0 && seen->time == (seen->steps - 100) * 0.125
                                             ? ORRERY_RUN_CONTINUE
                                             : ORRERY_RUN_STOP);
    };
    OrreryRunStatus status{};
    ASSERT_EQ(orrery_run_steps(&table, layer.handle, &s, &state, 10, &status), 1) << status.message;
    EXPECT_EQ(watch.seen, (std::vector<std::int64_t>{100, 100, 100, 100, 104, 104, 104, 104, 108, 108}));
    EXPECT_EQ(state.steps, 110);
    EXPECT_EQ(state.time, 10 * 0.125);
    EXPECT_EQ(state.lastDt, 0.125);
    EXPECT_EQ(state.accelerationCurrent, 1);

    // A failure at the third step: the state says two were taken.
    s.callback = nullptr;
    watch.seen.clear();
    watch.failAt = 3;
    EXPECT_EQ(orrery_run_steps(&table, layer.handle, &s, &state, 10, &status), 0);
    EXPECT_EQ(watch.seen, (std::vector<std::int64_t>{110, 110, 110}));
    EXPECT_EQ(state.steps, 112);
    EXPECT_EQ(state.time, 12 * 0.125);
    EXPECT_EQ(status.time, 12 * 0.125);
    EXPECT_EQ(status.done, 2);
}

// A look-ahead leaves every record of the layer as one evaluation of the
// current state gives it, the orbit diagnostics included; asked for the
// diagnostics of the state ahead, it leaves those of a step into buffer 2.
TEST(LookAhead, GivesBackTheDiagnosticsOfTheCurrentStateUnlessAskedForThoseAhead) {
    const SimulationParameters p = Parameters();
    const auto bodies = Scene(12, false);
    for (const IntegratorCase& c : Integrators()) {
        SCOPED_TRACE(c.type);
        Layer looking(bodies);
        Layer evaluated(bodies);
        Layer ahead(bodies);
        OrreryRunSettings s = Settings(p, c.type, 0.01);
        OrreryRunState states[3]{};
        const OrreryLayer handles[3] = {looking.handle, evaluated.handle, ahead.handle};
        for (int k = 0; k < 3; ++k) ASSERT_EQ(orrery_run_steps(&Library(), handles[k], &s, &states[k], 5, nullptr), 1);
        std::vector<BodyData> records(5);
        for (std::size_t k = 0; k < records.size(); ++k) records[k].BodyId = static_cast<BodyId>(k);
        OrreryRunStatus status{};
        ASSERT_EQ(orrery_run_look_ahead(&Library(), looking.handle, &s, &states[0], 0.5, records.data(), 5,
                                        BodyDataFields_All, &status), 1) << status.message;
        ASSERT_EQ(Library().CalculateAcceleration(evaluated.handle, 0, &p), 1);
        EXPECT_TRUE(SameRecords(ReadAll(looking.handle, 5), ReadAll(evaluated.handle, 5)));
        EXPECT_EQ(states[0].accelerationCurrent, 1);
        // The records read are those of the state ahead, whose diagnostics
        // differ from the current ones (explicit Euler evaluates nothing in
        // its step: it leaves them as they were).
        if (c.type != ORRERY_INTEGRATOR_EXPLICIT_EULER) {
            EXPECT_NE(records[1].RocheRadius, ReadAll(looking.handle, 5)[1].RocheRadius);
        }

        s.options = ORRERY_RUN_FUTURE_DIAGNOSTICS;
        ASSERT_EQ(orrery_run_look_ahead(&Library(), ahead.handle, &s, &states[2], 0.5, records.data(), 5,
                                        BodyDataFields_All, &status), 1) << status.message;
        const auto seen = ReadAll(ahead.handle, 5);
        for (std::size_t k = 0; k < records.size(); ++k) {
            EXPECT_EQ(seen[k].RocheRadius, records[k].RocheRadius);
            EXPECT_EQ(seen[k].DominantAttractor, records[k].DominantAttractor);
            EXPECT_EQ(seen[k].MinimumPeriapsis, records[k].MinimumPeriapsis);
            EXPECT_EQ(seen[k].Position.x, ReadAll(evaluated.handle, 5)[k].Position.x);
        }
    }
}

TEST(Schedule, TakesUpToExactlyATrillionSteps) {
    struct Case {
        double duration, dt;
        bool ok;
        std::int64_t steps;
    };
    for (const Case c : {Case{1e12, 1.0, true, 1'000'000'000'000}, Case{1e12 + 1.0, 1.0, false, 0}, Case{1e300, 1.0, false, 0}, Case{1.0, 1e-300, false, 0}}) {
        std::int64_t steps = 0;
        double last = 0.0;
        OrreryRunStatus status{};
        EXPECT_EQ(orrery_run_schedule(c.duration, c.dt, &steps, &last, &status), c.ok ? 1 : 0) << c.duration;
        if (c.ok) {
            EXPECT_EQ(steps, c.steps);
            EXPECT_EQ(last, c.duration - static_cast<double>(steps - 1) * c.dt);
        } else {
            EXPECT_STREQ(status.message, "The run asks for more than 10^12 steps");
        }
    }
}

}  // namespace
}  // namespace orrery::runtest
