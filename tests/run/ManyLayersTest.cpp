// Many layers at once: eight host threads, each driving a layer of its own
// (different integrators, collisions that remove bodies, tides, bodies added
// and deleted, deliberate failures of the library and of the driver), give
// the bits of the same work done one layer after the other. Under the tsan
// preset ThreadSanitizer watches the library and the driver while they do.
#include "Loaded.h"

#include <set>
#include <string>
#include <thread>

namespace orrery::runtest {
namespace {

constexpr int kLayers = 8;
constexpr int kIdRange = 420;

struct Outcome {
    std::vector<BodyData> bodies;
    std::int64_t collisions = 0;
    std::vector<std::string> messages;  // what extern_GetLastError said after each deliberate failure
};

// A scene for layer index: the small system, or (index 7) a few hundred
// bodies that all attract, enough for the library's parallel loops.
std::vector<BodyData> SceneFor(int index) {
    auto bodies = Scene(index, index % 2 == 0);
    if (index == 7) {
        for (int k = 0; k < 300; ++k) {
            BodyData b = bodies[1];
            b.BodyId = 100 + k;
            b.Mass = 1e-7;
            b.Position = {2.0 + 0.003 * k, 0.1 * (k % 7), 0.05 * (k % 5)};
            b.Velocity = {0.0, 0.7, 0.001 * (k % 3)};
            bodies.push_back(b);
        }
    }
    return bodies;
}

Outcome Work(int index) {
    const OrreryRunLibrary& api = Library();
    const SimulationParameters p = Parameters();
    Outcome out;
    Layer layer(SceneFor(index));
    const IntegratorType type = Integrators()[static_cast<std::size_t>(index) % Integrators().size()].type;
    std::uint32_t options = ORRERY_RUN_KEEP_STEP_START;
    if (index % 2 == 0) options |= ORRERY_RUN_COLLISIONS;
    if (index % 3 == 0) options |= ORRERY_RUN_TIDES;
    OrreryRunSettings s{};
    s.parameters = &p;
    s.integrator = type;
    s.dt = 0.004 + 0.001 * index;
    s.options = options;
    s.user = layer.handle;
    s.onCollisions = [](void* user, const CollisionRecord* records, std::int32_t count, const OrreryRunState*) {
        for (std::int32_t k = 0; k < count; ++k) Library().DeleteBodyFromArrays(user, records[k].BodyA);
        return static_cast<std::int32_t>(ORRERY_RUN_CHANGED);
    };
    OrreryRunState state{};
    OrreryRunStatus status{};
    EXPECT_EQ(orrery_run_steps(&api, layer.handle, &s, &state, 60, &status), 1) << status.message;

    // Bodies added and one deleted between runs.
    std::vector<BodyData> added = Scene(index + 10, false);
    for (BodyData& b : added) {
        b.BodyId += 50;
        b.Position.x += 10.0;
        b.Mass *= 0.5;
    }
    EXPECT_EQ(orrery_run_write_bodies(&api, layer.handle, added.data(), static_cast<std::uint32_t>(added.size()),
                                      BodyDataFields_All, ORRERY_RUN_ADD_ONLY, &state, &status), 1);
    EXPECT_EQ(api.DeleteBodyFromArrays(layer.handle, 3), 1);

    // A failure of the library (no buffer 9) and one refused by the driver.
    EXPECT_EQ(api.Integrate(layer.handle, type, s.dt, 0, 9, &p), 0);
    out.messages.emplace_back(api.GetLastError());
    EXPECT_EQ(orrery_run_write_bodies(&api, layer.handle, added.data(), 1, BodyDataFields_Mass, ORRERY_RUN_ADD_ONLY,
                                      &state, &status), 0);

    EXPECT_EQ(orrery_run_until(&api, layer.handle, &s, &state, state.time + 0.3, &status), 1) << status.message;
    out.bodies = ReadAll(layer.handle, kIdRange);
    out.collisions = s.collisions;
    return out;
}

TEST(ManyLayers, EightThreadsGiveTheBitsOfTheSameWorkDoneInTurn) {
    std::vector<Outcome> alone;
    for (int i = 0; i < kLayers; ++i) alone.push_back(Work(i));
    std::set<std::string> messages;
    for (const Outcome& o : alone) messages.insert(o.messages.begin(), o.messages.end());

    std::vector<Outcome> together(kLayers);
    std::vector<std::thread> threads;
    for (int i = 0; i < kLayers; ++i) threads.emplace_back([&together, i] { together[static_cast<std::size_t>(i)] = Work(i); });
    for (std::thread& thread : threads) thread.join();

    std::int64_t contacts = 0;
    for (int i = 0; i < kLayers; ++i) {
        const Outcome& a = alone[static_cast<std::size_t>(i)];
        const Outcome& b = together[static_cast<std::size_t>(i)];
        EXPECT_TRUE(SameRecords(b.bodies, a.bodies)) << "layer " << i;
        EXPECT_EQ(b.collisions, a.collisions) << "layer " << i;
        contacts += a.collisions;
        // The text is the library's one message: after failures on several
        // threads at once a thread reads one of their texts, whole.
        for (const std::string& m : b.messages) EXPECT_TRUE(messages.count(m) == 1) << m;
    }
    EXPECT_GT(contacts, 0);
}

}  // namespace
}  // namespace orrery::runtest
