// The integration entry: which calls it refuses (and that a refused call
// touches nothing), that every supported type runs through the export, and
// that the results do not depend on the number of threads.
#include "support/LayerInvariants.h"

#include "cpu/CPUComputationLayer.h"
#include "util/Parallel.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace orrery::test {
namespace {

constexpr IntegratorType kSupported[] = {1, 2, 3, 4, 6, 7, 8, 9};

OrreryLayer Handle(CPUComputationLayer& layer) { return static_cast<ComputationLayer*>(&layer); }

// Every field not set here is zero, because the whole struct is cleared first.
SimulationParameters Parameters() {
    SimulationParameters parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.GravitationalConstant = 0.5;
    parameters.SofteningMode = 2;
    parameters.Softening = 0.01;
    return parameters;
}

// Holds a small layer and a byte snapshot of it, against which each refused call is compared.
class IntegrateRefusal : public ::testing::Test {
protected:
    void SetUp() override {
        for (BodyId id = 0; id < 4; ++id) {
            // Bodies 0 and 2 attract, bodies 1 and 3 are position locked.
            const std::uint32_t flags = id % 2 == 0 ? flag::Attractor : flag::PositionLocked;
            layer.WriteBodyDataToArrays(MakeBody(id, flags, 1.0 + id), field::All);
        }
        // Distinct contents in every buffer, so that any write would show.
        for (int b = 1; b < kBufferCount; ++b) {
            // The offsets grow with the buffer number, so copying one buffer over another changes
            // bytes too, not just writing new results.
            for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
                layer.state.buffers[b].position[i].x += b;
                layer.state.buffers[b].velocity[i].y -= b;
                layer.state.buffers[b].acceleration[i].z += 0.5 * b;
                layer.state.buffers[b].orientation[i].w += b;
                layer.state.buffers[b].angularVelocity[i].x -= 0.25 * b;
                layer.state.buffers[b].angularAcceleration[i].y += b;
            }
        }
        // Taken last, after all direct edits; anything changed later would be reported as damage
        // done by a refused call.
        before = LayerBytes(layer);
    }

    // Goes through the exported function, so it checks the whole refusal: a return of 0, the exact
    // error text and an unchanged layer.
    void ExpectRefused(IntegratorType type, std::int32_t source, std::int32_t destination, const char* message) {
        SCOPED_TRACE("type " + std::to_string(type) + ", source " + std::to_string(source) + ", destination " +
                     std::to_string(destination));
        const SimulationParameters parameters = Parameters();
        EXPECT_EQ(extern_Integrate(Handle(layer), type, 0.1, source, destination, &parameters), 0);
        EXPECT_STREQ(extern_GetLastError(), message);
        EXPECT_TRUE(LayerBytes(layer) == before) << "a refused step changed the layer";
    }

    CPUComputationLayer layer;
    std::vector<std::vector<unsigned char>> before;
};

constexpr const char* kUnsupported = "This integrator type is not supported by the managed computation layer";

TEST_F(IntegrateRefusal, UnsupportedTypesFailWithTheMessageAndTouchNothing) {
    for (const IntegratorType type : {0, 5, 10, -1, INT_MIN, INT_MAX}) {
        ExpectRefused(type, 0, 1, kUnsupported);
        // The type is judged before the buffer indices.
        ExpectRefused(type, 7, -3, kUnsupported);
    }
}

TEST_F(IntegrateRefusal, BufferIndicesOutsideTheFiveBuffersFailAndTouchNothing) {
    struct Indices {
        std::int32_t source, destination;
        const char* message;
    };
    // Each case has just one bad index, so the message shows which one was judged. The values are
    // the first one past either end and the extremes of the 32-bit range.
    const Indices cases[] = {
        {5, 1, "Integration buffer index 5 is outside the range 0 to 4"},
        {-1, 1, "Integration buffer index -1 is outside the range 0 to 4"},
        {0, 5, "Integration buffer index 5 is outside the range 0 to 4"},
        {0, INT_MIN, "Integration buffer index -2147483648 is outside the range 0 to 4"},
        {INT_MAX, 0, "Integration buffer index 2147483647 is outside the range 0 to 4"},
    };
    // All these calls share one layer and one snapshot, which works because a refusal must leave
    // the layer as it was.
    for (const IntegratorType type : kSupported) {
        for (const Indices& c : cases) ExpectRefused(type, c.source, c.destination, c.message);
    }
}

TEST(Integrate, EverySupportedTypeRunsThroughTheExport) {
    const SimulationParameters parameters = Parameters();
    CPUComputationLayer empty;
    CPUComputationLayer one;
    one.WriteBodyDataToArrays(MakeBody(3, flag::Attractor), field::All);
    for (const IntegratorType type : kSupported) {
        SCOPED_TRACE("type " + std::to_string(type));
        // A layer without bodies is a valid input: the step succeeds with nothing to do.
        EXPECT_EQ(extern_Integrate(Handle(empty), type, 0.1, 0, 1, &parameters), 1);
        EXPECT_EQ(extern_Integrate(Handle(one), type, 0.1, 1, 2, &parameters), 1) << extern_GetLastError();
        EXPECT_TRUE(HoldsInvariants(one));
    }
    // A null parameter pointer and a null handle are reported as failures through the return
    // value.
    EXPECT_EQ(extern_Integrate(Handle(one), 1, 0.1, 0, 1, nullptr), 0);
    EXPECT_EQ(extern_Integrate(nullptr, 1, 0.1, 0, 1, &parameters), 0);
}

// Enough bodies that the streaming passes fork a team, a few attractors so
// that gravity does too, and a mix of locks; every buffer must come out with
// the same bits on one thread and on many.
TEST(Integrate, ResultsDoNotDependOnTheThreadCount) {
    constexpr BodyId kCount = 9000;
    CPUComputationLayer scene;
    for (BodyId id = 0; id < kCount; ++id) {
        // Four attractors: ids 0, 2250, 4500 and 6750. Since 2250 % 7 is 3, one of them is also
        // position locked; id 38 is the first body with both locks.
        std::uint32_t flags = id % 2250 == 0 ? flag::Attractor : 0;
        if (id % 7 == 3) flags |= flag::PositionLocked;
        if (id % 11 == 5) flags |= flag::RotationLocked;
        BodyData body = MakeBody(id, flags, 0.001 * id);
        // The bodies lie on a spiral whose radius grows from 1 at id 0 to 9.999 at id 8999.
        body.Position = {std::cos(0.37 * id) * (1.0 + 0.001 * id), std::sin(0.37 * id) * (1.0 + 0.001 * id),
                         0.01 * std::sin(0.11 * id)};
        body.Mass = 1.0 + 0.01 * (id % 5);
        body.Radius = 0.001;
        body.Group = kNone;
        scene.WriteBodyDataToArrays(body, field::All);
    }
    const SimulationParameters parameters = Parameters();
    const int threads = AvailableThreads();
    for (const IntegratorType type : kSupported) {
        SCOPED_TRACE("type " + std::to_string(type));
        std::vector<std::vector<std::vector<unsigned char>>> results;
        // The first run, on one thread, is the reference. The last count may repeat an earlier one
        // on a small machine, which does no harm.
        for (const int count : {1, 2, 3, threads}) {
            // Each run gets a fresh layer filled from the same scene, so no run starts from the
            // results of another.
            CPUComputationLayer layer;
            for (BodyId id = 0; id < kCount; ++id) {
                BodyData body{};
                body.BodyId = id;
                scene.ReadBodyDataFromArrays(body, field::All);
                layer.WriteBodyDataToArrays(body, field::All);
            }
            // The object needs its name: an unnamed temporary would be destroyed at the end of
            // this statement, before the steps run.
            const ThreadLimit limit(count);
            // Explicit Euler and velocity Verlet, among others, read the accelerations stored in
            // the source, so they must be there before the first step.
            layer.CalculateAcceleration(0, parameters);
            for (int step = 0; step < 2; ++step) {
                layer.Integrate(type, 0.01, 0, 1, parameters);
                layer.SwapIntegrationBuffers(0, 1);
                // Some types leave the destination's accelerations as they were, so the new
                // current buffer is evaluated before the next step reads it.
                layer.CalculateAcceleration(0, parameters);
            }
            // An in-place step, in a buffer that the loop above does not name as source or
            // destination.
            layer.Integrate(type, 0.01, 2, 2, parameters);
            results.push_back(LayerBytes(layer));
        }
        for (std::size_t r = 1; r < results.size(); ++r) EXPECT_TRUE(results[r] == results[0]) << "run " << r;
    }
}

// The orbit diagnostics after a step are those of its last evaluation
// alone: every body's four are rewritten, so nothing from before the call
// (poisoned here) or from an earlier evaluation of the call shows. The
// integrators with several evaluations derive them in the last one only,
// which this holds to the same bits as a layer that starts clean. Bodies 0
// and 100 (every hundredth) and a flagged one take the diagnostics, point
// masses (every partner's orbit elements) and bodies with radii alike.
TEST(Integrate, EveryStepEndsWithItsLastEvaluationsDiagnosticsForEveryBody) {
    constexpr BodyId kCount = 120;
    const auto load = [&](CPUComputationLayer& layer) {
        for (BodyId id = 0; id < kCount; ++id) {
            BodyData body = MakeBody(id, id % 3 == 0 ? flag::Attractor : 0, 0.01 * id);
            if (id == 7) body.Flags |= flag::OrbitDiagnostics;
            const double r = 1.0 + 0.05 * id;
            body.Position = {r * std::cos(2.4 * id), r * std::sin(2.4 * id), 0.01 * std::sin(0.3 * id)};
            body.Velocity = {-std::sin(2.4 * id) / std::sqrt(r), std::cos(2.4 * id) / std::sqrt(r), 0.0};
            body.Mass = id == 0 ? 1.0 : 1e-4 * (1 + id % 4);
            body.Radius = id % 2 == 0 ? 0.0 : 1e-3;
            body.Group = kNone;
            layer.WriteBodyDataToArrays(body, field::All);
        }
    };
    SimulationParameters parameters = Parameters();
    parameters.SofteningMode = 0;
    for (const IntegratorType type : kSupported) {
        // Explicit Euler evaluates nothing and leaves the diagnostics alone.
        if (type == ORRERY_INTEGRATOR_EXPLICIT_EULER) continue;
        SCOPED_TRACE("type " + std::to_string(type));
        CPUComputationLayer clean;
        CPUComputationLayer poisoned;
        load(clean);
        load(poisoned);
        clean.CalculateAcceleration(0, parameters);
        poisoned.CalculateAcceleration(0, parameters);
        DerivedValues& derived = poisoned.state.derived;
        for (std::size_t i = 0; i < poisoned.BodyCount(); ++i) {
            derived.dominantAttractor[i] = 4321;
            derived.shortestPeriodPartner[i] = 1234;
            derived.rocheRadius[i] = -1.5;
            derived.minimumPeriapsis[i] = std::nan("");
        }
        clean.Integrate(type, 0.02, 0, 1, parameters);
        poisoned.Integrate(type, 0.02, 0, 1, parameters);
        EXPECT_TRUE(LayerBytes(poisoned) == LayerBytes(clean));
        // The diagnostics bodies found partners: real results, not the poison.
        for (const std::size_t i : {std::size_t{0}, std::size_t{7}, std::size_t{100}}) {
            EXPECT_NE(derived.dominantAttractor[i], 4321) << "body " << i;
            EXPECT_GT(derived.rocheRadius[i], 0.0) << "body " << i;
        }
    }
}

}  // namespace
}  // namespace orrery::test
