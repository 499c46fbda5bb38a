// The driver against the protocol written out by hand: the same bits for
// every integrator, with collisions and tides; runs to a time; the
// recording and the callbacks; bulk records; and what it does with bad input.
#include "Loaded.h"

#include <algorithm>
#include <limits>
#include <string>

namespace orrery::runtest {
namespace {

// The fixture holds no state of its own. It only carries the parameter, whose type selects the
// integrator and whose reads and leaves go to the hand-written stepper as its rules for that type.
class EveryIntegrator : public ::testing::TestWithParam<IntegratorCase> {};

TEST_P(EveryIntegrator, StepsGiveTheBitsOfTheHandWrittenProtocolWithCollisionsAndTides) {
    const IntegratorCase c = GetParam();
    const SimulationParameters p = Parameters();
    const auto bodies = Scene(0, true);
    const int n = static_cast<int>(bodies.size());
    for (const bool tides : {false, true}) {
        // Both layers and the stepper are built anew for each value of tides, so the second pass
        // starts from the scene itself and not from bodies that 40 steps have already moved.
        Layer hand(bodies);
        Layer driven(bodies);
        HandStepper stepper{c.type, c.reads, c.leaves};
        std::int64_t contacts = 0;
        for (int k = 0; k < 40; ++k) contacts += stepper.Step(hand.handle, 0.01, p, true, tides);

        OrreryRunSettings s = Settings(p, c.type, 0.01, ORRERY_RUN_COLLISIONS | (tides ? std::uint32_t{ORRERY_RUN_TIDES} : 0u));
        OrreryRunState state{};
        OrreryRunStatus status{};
        // Two calls of 15 and 25 steps: the state carries the protocol over.
        ASSERT_EQ(orrery_run_steps(&Library(), driven.handle, &s, &state, 15, &status), 1) << status.message;
        // The second call must pass the same state object. status counts one call and state the
        // whole run, so afterwards done is 25 while steps is 15 + 25 = 40.
        ASSERT_EQ(orrery_run_steps(&Library(), driven.handle, &s, &state, 25, &status), 1) << status.message;
        EXPECT_EQ(status.done, 25);
        EXPECT_EQ(state.steps, 40);
        // The comparison is exact, so the expected time is formed call by call, as a step count
        // times dt added to the time the call started at. Adding 0.01 forty times rounds at each
        // addition and need not end on the same bits.
        EXPECT_EQ(state.time, 15 * 0.01 + 25 * 0.01);
        EXPECT_EQ(state.accelerationCurrent, c.leaves ? 1 : 0);
        // The settings object gathers collisions over both calls, since the total is compared with
        // the contacts of all 40 hand-written steps.
        EXPECT_EQ(s.collisions, contacts);
        // Without this check a scene with no contact at all would pass, with 0 equal to 0 and the
        // collision path never compared.
        EXPECT_GT(contacts, 0);
        EXPECT_TRUE(SameRecords(ReadAll(driven.handle, n), ReadAll(hand.handle, n))) << "tides " << tides;
    }
}

// The integrator's number names each instance, so type 6 runs as Type6. GoogleTest needs these
// names to be unique, so Integrators() must not list a type twice.
INSTANTIATE_TEST_SUITE_P(Types, EveryIntegrator, ::testing::ValuesIn(Integrators()),
                         [](const auto& info) { return "Type" + std::to_string(info.param.type); });

TEST(RunUntil, LandsExactlyOnTheEndWithTheScheduleOfShortenedLastStep) {
    struct Case {
        double duration, dt;
        std::int64_t steps;
    };
    // A remainder, an exact fit, and a remainder within a millionth of dt,
    // which stretches the last step rather than leave a sliver.
    for (const Case c : {Case{1.0, 0.3, 4}, Case{1.0, 0.25, 4}, Case{1.0 + 1e-9, 0.25, 4}}) {
        std::int64_t steps = 0;
        double last = 0.0;
        ASSERT_EQ(orrery_run_schedule(c.duration, c.dt, &steps, &last, nullptr), 1);
        EXPECT_EQ(steps, c.steps);
        // The last step takes whatever the full steps before it leave. For 1.0 and 0.3 that is 1.0
        // - 3 * 0.3, about 0.1; for the exact fit it is 0.25; for 1.0 + 1e-9 it is about
        // 0.250000001, because the excess is below a millionth of 0.25.
        EXPECT_EQ(last, c.duration - static_cast<double>(steps - 1) * c.dt);

        const SimulationParameters p = Parameters();
        const auto bodies = Scene(1, false);
        Layer hand(bodies);
        Layer driven(bodies);
        HandStepper stepper{ORRERY_INTEGRATOR_FOREST_RUTH, false, false};
        // Only the final pass uses the adjusted length. The loop therefore repeats the schedule
        // checked above, and the driver has to arrive at the same one from its end time.
        for (std::int64_t k = 0; k < steps; ++k) stepper.Step(hand.handle, k + 1 == steps ? last : c.dt, p, false, false);
        OrreryRunSettings s = Settings(p, ORRERY_INTEGRATOR_FOREST_RUTH, c.dt);
        OrreryRunState state{};
        // Starting at 2.0 instead of 0 separates an end time from a duration: a run to 3.0 must
        // take 4 steps of 0.25, not 12.
        state.time = 2.0;
        OrreryRunStatus status{};
        ASSERT_EQ(orrery_run_until(&Library(), driven.handle, &s, &state, 2.0 + c.duration, &status), 1)
            << status.message;
        EXPECT_EQ(state.time, 2.0 + c.duration);
        EXPECT_EQ(status.done, steps);
        EXPECT_TRUE(SameRecords(ReadAll(driven.handle, 5), ReadAll(hand.handle, 5)));
    }
}

// Type 8 to a time whose schedule ends in a step far shorter than dt (three
// steps of 1e-3, then one of 2e-9, beyond the stretch of a millionth of dt):
// the run takes the short step like any other and ends exactly at the end
// time, with the bits of the same four steps written out by hand.
TEST(RunUntil, AdaptiveIntegratorTakesATinyLastStep) {
    const double dt = 1e-3;
    // The excess over three steps is 2e-9, twice the 1e-9 that a millionth of dt allows, so it is
    // just large enough to become a step of its own.
    const double tEnd = 3.000002e-3;
    std::int64_t steps = 0;
    double last = 0.0;
    ASSERT_EQ(orrery_run_schedule(tEnd, dt, &steps, &last, nullptr), 1);
    // These two checks guard the premise of the test. Had the remainder been folded into the third
    // step, there would be 3 steps, the last about 1.000002e-3 long, and no tiny step to examine.
    ASSERT_EQ(steps, 4);
    ASSERT_LT(last, 1e-8);

    const SimulationParameters p = Parameters();
    const auto bodies = Scene(0, false);
    Layer hand(bodies);
    Layer driven(bodies);
    HandStepper stepper{ORRERY_INTEGRATOR_GAUSS_RADAU, false, true};
    for (std::int64_t k = 0; k < steps; ++k) {
        // Step returns the value that the first test sums as contacts, so with collisions off it
        // has to be 0 at every step.
        ASSERT_EQ(stepper.Step(hand.handle, k + 1 == steps ? last : dt, p, false, false), 0) << k;
    }
    OrreryRunSettings s = Settings(p, ORRERY_INTEGRATOR_GAUSS_RADAU, dt);
    OrreryRunState state{};
    OrreryRunStatus status{};
    ASSERT_EQ(orrery_run_until(&Library(), driven.handle, &s, &state, tEnd, &status), 1) << status.message;
    EXPECT_EQ(state.time, tEnd);
    EXPECT_EQ(status.done, 4);
    EXPECT_TRUE(SameRecords(ReadAll(driven.handle, 5), ReadAll(hand.handle, 5)));
}

TEST(Recording, SamplesEveryKStepsAndAtTheEndWithNaNForABodyThatIsNotThere) {
    const SimulationParameters p = Parameters();
    const auto bodies = Scene(2, false);
    Layer layer(bodies);
    const std::vector<BodyId> ids{1, 3, 77};
    const std::vector<BodyId> everyone{0, 1, 2, 3, 4};
    const std::int64_t capacity = 8;
    // A sample takes 9 doubles, 3 components for each of the 3 ids. Component c of id number j in
    // sample i is at i * 9 + j * 3 + c, so the z of BodyId 3 in the fifth sample is at 4 * 9 + 5.
    std::vector<double> t(capacity), pos(capacity * 9), vel(capacity * 9), energy(capacity);
    OrreryRunRecording r{};
    r.every = 3;
    r.ids = ids.data();
    r.idCount = 3;
    r.energyIds = everyone.data();
    r.energyCount = 5;
    r.capacity = capacity;
    // The recording holds bare pointers into the vectors, so these must stay alive and keep their
    // size until the last run that uses r.
    r.time = t.data();
    r.position = pos.data();
    r.velocity = vel.data();
    r.energy = energy.data();
    OrreryRunSettings s = Settings(p, ORRERY_INTEGRATOR_VELOCITY_VERLET, 0.01);
    s.recording = &r;
    OrreryRunState state{};
    OrreryRunStatus status{};
    // This call supplies the sample at time 0. The run below adds samples only after steps, so
    // without it the first entry would be the one at 0.03.
    ASSERT_EQ(orrery_run_sample(&Library(), layer.handle, &s, &state, &status), 1) << status.message;
    // 10 steps to t = 0.1 (the last one shortened by rounding or not):
    // samples after steps 3, 6, 9 and the last.
    ASSERT_EQ(orrery_run_until(&Library(), layer.handle, &s, &state, 0.1, &status), 1) << status.message;
    // One sample from the start, three from steps 3, 6 and 9, and one from step 10, which is taken
    // because the run ends there although 10 is not a multiple of 3.
    ASSERT_EQ(r.count, 5);
    EXPECT_EQ(t[0], 0.0);
    EXPECT_EQ(t[1], 0.03);
    EXPECT_EQ(t[4], 0.1);
    const auto now = ReadAll(layer.handle, 5);
    EXPECT_EQ(pos[4 * 9 + 0], now[1].Position.x);
    EXPECT_EQ(vel[4 * 9 + 5], now[3].Velocity.z);
    EXPECT_TRUE(std::isnan(pos[4 * 9 + 6]));
    double e = 0.0;
    // The layer has not moved since the last sample, so computing the energy again over the same
    // ids must give the recorded value exactly.
    ASSERT_EQ(orrery_run_energy(&Library(), layer.handle, &p, everyone.data(), 5, &e, nullptr), 1);
    EXPECT_EQ(energy[4], e);
    // A pair of masses at distance 2: the energy counts it once.
    EXPECT_NEAR(energy[0], energy[4], 1e-6 * std::abs(energy[0]));
    // No room for the next run's samples: refused before any step.
    OrreryRunState before = state;
    // Five of the eight places are taken, which leaves three. Twelve steps sampled every 3 need at
    // least four, so the call has to fail as a whole and leave the step count as it was.
    EXPECT_EQ(orrery_run_steps(&Library(), layer.handle, &s, &state, 12, &status), 0);
    EXPECT_EQ(std::string(status.where), "orrery_run_steps");
    EXPECT_EQ(state.steps, before.steps);
}

TEST(Callbacks, StopTheRunAndRemoveBodiesThatCollided) {
    const SimulationParameters p = Parameters();
    const auto bodies = Scene(0, true);
    Layer layer(bodies);
    // The callbacks are lambdas without captures, as plain function pointers require. Whatever
    // they need, the layer handle included, therefore reaches them through the user pointer, and
    // host must outlive the run.
    struct Host {
        int calls = 0;
        std::vector<BodyId> removed;
        OrreryLayer layer;
    } host{0, {}, layer.handle};
    OrreryRunSettings s = Settings(p, ORRERY_INTEGRATOR_VELOCITY_VERLET, 0.01, ORRERY_RUN_COLLISIONS);
    s.user = &host;
    s.onCollisions = [](void* user, const CollisionRecord* records, std::int32_t count, const OrreryRunState*) {
        auto& h = *static_cast<Host*>(user);
        for (std::int32_t k = 0; k < count; ++k) {
            // One batch can name the same BodyA in several records. Skipping the repeats keeps
            // removed free of duplicates, which the comparison with the collision count at the end
            // relies on.
            if (std::find(h.removed.begin(), h.removed.end(), records[k].BodyA) != h.removed.end()) continue;
            Library().DeleteBodyFromArrays(h.layer, records[k].BodyA);
            h.removed.push_back(records[k].BodyA);
        }
        // Tells the driver that the host has altered the layer during the run.
        return static_cast<std::int32_t>(ORRERY_RUN_CHANGED);
    };
    s.callbackEvery = 7;
    s.callback = [](void* user, const OrreryRunState*) {
        // Called every 7 steps, the host asks for the stop on its third call, hence the 21 steps
        // expected below.
        return static_cast<std::int32_t>(++static_cast<Host*>(user)->calls == 3 ? ORRERY_RUN_STOP : ORRERY_RUN_CONTINUE);
    };
    OrreryRunState state{};
    OrreryRunStatus status{};
    // A stop asked for by the host also returns 0, as a failure does. What tells them apart is
    // stopped being 1 and the message being empty.
    EXPECT_EQ(orrery_run_steps(&Library(), layer.handle, &s, &state, 100, &status), 0);
    EXPECT_EQ(status.stopped, 1);
    EXPECT_EQ(status.done, 21);
    EXPECT_EQ(status.time, 21 * 0.01);
    EXPECT_STREQ(status.message, "");
    EXPECT_FALSE(host.removed.empty());
    // Every collision was handled once: no removed body collides again.
    EXPECT_EQ(s.collisions, static_cast<std::int64_t>(host.removed.size()));
}

TEST(BulkRecords, WriteAndReadInOneCallAndRefuseWithoutWriting) {
    const auto bodies = Scene(3, true);
    const std::uint32_t n = static_cast<std::uint32_t>(bodies.size());
    Layer layer({});
    OrreryRunState state{};
    // Set to 1 by hand so that the write can be seen to clear it: accelerations computed before
    // bodies were added no longer describe the layer.
    state.accelerationCurrent = 1;
    OrreryRunStatus status{};
    ASSERT_EQ(orrery_run_write_bodies(&Library(), layer.handle, bodies.data(), n, BodyDataFields_All,
                                      ORRERY_RUN_ADD_ONLY, &state, &status), 1) << status.message;
    EXPECT_EQ(status.done, n);
    EXPECT_EQ(state.accelerationCurrent, 0);
    Layer reference(bodies);
    EXPECT_TRUE(SameRecords(ReadAll(layer.handle, static_cast<int>(n)), ReadAll(reference.handle, static_cast<int>(n))));

    std::vector<BodyData> read(n);
    // The ids are asked for in reverse, so each result has to be placed by the BodyId in its
    // record. The first record then holds body n - 1, which is compared with the last entry of
    // ReadAll.
    for (std::uint32_t k = 0; k < n; ++k) read[k].BodyId = static_cast<BodyId>(n - 1 - k);
    ASSERT_EQ(orrery_run_read_bodies(&Library(), layer.handle, read.data(), n, BodyDataFields_All,
                                     ORRERY_RUN_READ_KNOWN, &status), 1);
    EXPECT_EQ(std::memcmp(&read[0], &ReadAll(layer.handle, static_cast<int>(n))[n - 1], sizeof(BodyData)), 0);

    // Adding a known body, updating an unknown one, reading an unknown one.
    std::vector<BodyData> mixed{bodies[0], bodies[1]};
    // The batch pairs an unknown body, 500, with a known one, 1, so under either mode one record
    // is acceptable and the other is not. Whichever comes first, nothing may be written.
    mixed[0].BodyId = 500;
    mixed[0].Mass = 9.0;
    mixed[1].Mass = 9.0;
    const auto before = ReadAll(layer.handle, static_cast<int>(n));
    EXPECT_EQ(orrery_run_write_bodies(&Library(), layer.handle, mixed.data(), 2, BodyDataFields_Mass,
                                      ORRERY_RUN_ADD_ONLY, nullptr, &status), 0);
    EXPECT_STREQ(status.message, "BodyId 1 is already in the layer");
    // The message expected here also proves that the refused add above left no body 500 behind,
    // although that record came before the offending one.
    EXPECT_EQ(orrery_run_write_bodies(&Library(), layer.handle, mixed.data(), 2, BodyDataFields_Mass,
                                      ORRERY_RUN_UPDATE_ONLY, nullptr, &status), 0);
    EXPECT_STREQ(status.message, "BodyId 500 is not in the layer");
    EXPECT_TRUE(SameRecords(ReadAll(layer.handle, static_cast<int>(n)), before));
    BodyData unknown{};
    unknown.BodyId = 500;
    EXPECT_EQ(orrery_run_read_bodies(&Library(), layer.handle, &unknown, 1, BodyDataFields_All,
                                     ORRERY_RUN_READ_KNOWN, &status), 0);
    EXPECT_STREQ(status.where, "orrery_run_read_bodies");
    // As the export does: the unknown record untouched, the known one read.
    BodyData pair[2] = {unknown, {}};
    pair[1].BodyId = 2;
    // Under this mode an unknown BodyId is no failure: the call still returns 1 and goes on to the
    // records after it.
    ASSERT_EQ(orrery_run_read_bodies(&Library(), layer.handle, pair, 2, BodyDataFields_All, ORRERY_RUN_READ_ANY, &status),
              1);
    EXPECT_EQ(std::memcmp(&pair[0], &unknown, sizeof unknown), 0);
    EXPECT_EQ(pair[1].Mass, bodies[2].Mass);
}

// A table whose extern_Integrate asks the library for a bad buffer on its
// fifth call: a failure of the library in the middle of a run.
std::int32_t FailingIntegrate(OrreryLayer layer, IntegratorType type, double dt, std::int32_t source,
                              std::int32_t destination, const SimulationParameters* p) {
    // The export's signature has no room for host data, so the count lives in the function. It is
    // never reset, so only the fifth call on a thread fails, and a second run on that thread would
    // meet no failure.
    static thread_local int calls = 0;
    return Library().Integrate(layer, type, dt, source, ++calls == 5 ? 99 : destination, p);
}

TEST(BadInput, RefusedBeforeAnyStepWithTheLayerUnchanged) {
    const SimulationParameters p = Parameters();
    const auto bodies = Scene(4, false);
    Layer layer(bodies);
    const auto before = ReadAll(layer.handle, 5);
    // The settings below ask for no tides, yet the missing entry is still refused: the table has
    // to be complete whatever the run would use.
    OrreryRunLibrary missing = Library();
    missing.ResolveTidalEffects = nullptr;
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        const OrreryRunLibrary* table;
        IntegratorType type;
        double dt;
        double tEnd;
        const char* message;
    };
    // Each row has one bad value among good ones, so the message shows which check refused it. NaN
    // has rows of its own because it compares false with everything, and a plain test for dt <= 0
    // would let it pass.
    for (const Case c : {
             Case{nullptr, 6, 0.01, 1.0, "The library table is null"},
             Case{&missing, 6, 0.01, 1.0, "The library table lacks extern_ResolveTidalEffects"},
             Case{&Library(), 5, 0.01, 1.0, "Unknown integrator type 5"},
             Case{&Library(), 0, 0.01, 1.0, "Unknown integrator type 0"},
             Case{&Library(), 6, 0.0, 1.0, "The time step must be finite and above 0, got 0"},
             Case{&Library(), 6, -0.5, 1.0, "The time step must be finite and above 0, got -0.5"},
             Case{&Library(), 6, kNaN, 1.0, "The time step must be finite and above 0, got nan"},
             Case{&Library(), 6, 0.01, kNaN, "The end time must be finite and not before 0, got nan"},
             Case{&Library(), 6, 0.01, kInf, "The end time must be finite and not before 0, got inf"},
             Case{&Library(), 6, 0.01, -1.0, "The end time must be finite and not before 0, got -1"},
         }) {
        OrreryRunSettings s = Settings(p, c.type, c.dt);
        OrreryRunState state{};
        OrreryRunStatus status{};
        EXPECT_EQ(orrery_run_until(c.table, layer.handle, &s, &state, c.tEnd, &status), 0);
        EXPECT_STREQ(status.message, c.message);
        EXPECT_STREQ(status.where, "orrery_run_until");
        EXPECT_EQ(status.done, 0);
        EXPECT_EQ(state.steps, 0);
        EXPECT_EQ(state.time, 0.0);
    }
    // All rows share one layer, so a single comparison at the end covers every refusal.
    EXPECT_TRUE(SameRecords(ReadAll(layer.handle, 5), before));
}

TEST(BadInput, AFailureInsideARunStopsAtThatStepWithTheLibrarysMessage) {
    const SimulationParameters p = Parameters();
    Layer layer(Scene(5, false));
    OrreryRunLibrary failing = Library();
    failing.Integrate = &FailingIntegrate;
    // A dt of 0.25 is exact in binary, so the time after four steps can be compared with 1.0
    // without rounding.
    OrreryRunSettings s = Settings(p, ORRERY_INTEGRATOR_FOREST_RUTH, 0.25);
    OrreryRunState state{};
    OrreryRunStatus status{};
    EXPECT_EQ(orrery_run_steps(&failing, layer.handle, &s, &state, 10, &status), 0);
    // This integrator makes one extern_Integrate call per step, so the failing fifth call falls in
    // step five and the four finished steps stay counted.
    EXPECT_EQ(status.done, 4);
    EXPECT_EQ(status.time, 1.0);
    EXPECT_EQ(state.steps, 4);
    // For a failure inside the library, where names the export that failed, not the driver
    // function that was called.
    EXPECT_STREQ(status.where, "extern_Integrate");
    // The library's own text, as the export left it.
    EXPECT_NE(std::string(status.message).find("99"), std::string::npos) << status.message;
}

TEST(OpenLibrary, LoadsTheLibraryByNameOnceAndRefusesAMissingOne) {
    OrreryRunLibrary table{};
    OrreryRunStatus status{};
    ASSERT_EQ(orrery_run_load_library(ORRERY_LIBRARY_PATH, &table, &status), 1) << status.message;
    // The module already loaded: the same exports.
    EXPECT_EQ(table.Integrate, Library().Integrate);
    EXPECT_EQ(orrery_run_load_library("no-such-orrery-library", &table, &status), 0);
    EXPECT_STREQ(status.where, "orrery_run_load_library");
    // rfind with position 0 matches only at the start, so this tests the prefix and leaves open
    // what text follows it.
    EXPECT_EQ(std::string(status.message).rfind("Cannot load no-such-orrery-library", 0), 0u) << status.message;
}

TEST(OpenLibrary, RefusesAModuleWithoutTheExports) {
    OrreryRunLibrary table{};
    OrreryRunStatus status{};
    EXPECT_EQ(orrery_run_open_library(nullptr, &table, &status), 0);
    EXPECT_STREQ(status.message, "The module handle is null");
#if !defined(_WIN32)
    // The test program itself: a module, but no Orrery library.
    void* self = dlopen(nullptr, RTLD_NOW);
    // A handle from dlopen(nullptr) also searches the program's dependencies and libraries loaded
    // with RTLD_GLOBAL. The refusal therefore depends on the Orrery library being neither linked
    // into the test nor loaded that way.
    EXPECT_EQ(orrery_run_open_library(self, &table, &status), 0);
    EXPECT_STREQ(status.message, "The module is not an Orrery library: it lacks the export Ping");
    EXPECT_EQ(table.Ping, nullptr);
#endif
}

}  // namespace
}  // namespace orrery::runtest
