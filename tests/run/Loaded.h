// The library and the driver as a host has them: the library loaded at run
// time, the driver linked, its table filled from the module handle. The
// scene and the hand-written protocol loop that the driver's runs are
// compared with.
#pragma once

#include <orrery/run.h>

#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cmath>
#include <cstring>
#include <vector>

namespace orrery::runtest {

inline const OrreryRunLibrary& Library() {
    static const OrreryRunLibrary table = [] {
#if defined(_WIN32)
        void* module = reinterpret_cast<void*>(LoadLibraryA(ORRERY_LIBRARY_PATH));
#else
        void* module = dlopen(ORRERY_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
#endif
        OrreryRunLibrary filled{};
        OrreryRunStatus status{};
        if (module == nullptr || orrery_run_open_library(module, &filled, &status) != 1) {
            ADD_FAILURE() << "cannot load " << ORRERY_LIBRARY_PATH << ": " << status.message;
        }
        return filled;
    }();
    return table;
}

// A star, four planets and, with collisions, particles that fall onto the
// second planet; with tides, every planet attracts and feels the others.
inline std::vector<BodyData> Scene(int variant, bool collisions) {
    std::vector<BodyData> bodies;
    auto add = [&](double mass, Vector3d p, Vector3d v, double radius, std::uint32_t flags) {
        BodyData b{};
        b.BodyId = static_cast<BodyId>(bodies.size());
        b.Position = p;
        b.Velocity = v;
        b.Mass = mass;
        b.Radius = radius;
        b.Orientation = {0.0, 0.0, 0.0, 1.0};
        b.Group = ORRERY_NONE;
        b.GroupGravityScale = 1.0;
        b.Flags = flags;
        bodies.push_back(b);
    };
    const double shift = 0.01 * variant;
    add(1.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, 0.01, BodyFlags_Attractor | BodyFlags_OrbitDiagnostics);
    for (int k = 1; k <= 4; ++k) {
        const double r = 1.0 + 0.7 * k + shift;
        add(1e-3 / k, {r, 0.0, 0.01 * k}, {0.0, 1.0 / std::sqrt(r), 0.0}, 0.02,
            BodyFlags_Attractor | BodyFlags_Collidable | BodyFlags_OrbitDiagnostics);
    }
    if (collisions) {
        const Vector3d planet = bodies[2].Position;
        for (int k = 0; k < 6; ++k) {
            add(0.0, {planet.x + 0.05 + 0.01 * k, planet.y + 0.002 * k, planet.z}, {-1.0 - 0.1 * k, 0.6, 0.0}, 0.001,
                BodyFlags_ChecksCollisions);
        }
    }
    return bodies;
}

inline SimulationParameters Parameters() {
    SimulationParameters p{};
    p.GravitationalConstant = 1.0;
    p.SofteningMode = 0;
    p.TidalRateScale = 1.0;
    return p;
}

// Settings of a run without callbacks or a recording.
inline OrreryRunSettings Settings(const SimulationParameters& p, IntegratorType type, double dt,
                                  std::uint32_t options = 0) {
    OrreryRunSettings s{};
    s.parameters = &p;
    s.integrator = type;
    s.dt = dt;
    s.options = options;
    return s;
}

// A layer for the length of a test.
struct Layer {
    explicit Layer(const std::vector<BodyData>& bodies) : handle(Library().CreateComputationLayer(0)) {
        for (const BodyData& b : bodies) EXPECT_EQ(Library().WriteBodyDataToArrays(handle, &b, BodyDataFields_All), 1);
    }
    ~Layer() { Library().DeleteComputationLayer(handle); }
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    OrreryLayer handle;
};

// Every body's whole record (BodyId order 0 .. count-1; absent ones zero).
inline std::vector<BodyData> ReadAll(OrreryLayer layer, int count) {
    std::vector<BodyData> records(static_cast<std::size_t>(count));
    for (int k = 0; k < count; ++k) {
        records[static_cast<std::size_t>(k)].BodyId = k;
        Library().ReadBodyDataFromArrays(layer, &records[static_cast<std::size_t>(k)], BodyDataFields_All);
    }
    return records;
}

inline bool SameRecords(const std::vector<BodyData>& a, const std::vector<BodyData>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(BodyData)) == 0;
}

// The protocol of docs/stepping.md written out by hand over the exports, as
// a host wrote it before the driver: the reference for the driver's steps.
struct HandStepper {
    IntegratorType type;
    bool reads;
    bool leaves;
    bool current = false;
    std::vector<CollisionRecord> records = std::vector<CollisionRecord>(4096);

    // Returns the contacts of the step (with collisions) or -1 on failure.
    int Step(OrreryLayer layer, double dt, const SimulationParameters& p, bool collisions, bool tides) {
        const OrreryRunLibrary& api = Library();
        if (reads && !current && !api.CalculateAcceleration(layer, 0, &p)) return -1;
        if (!api.Integrate(layer, type, dt, 0, 1, &p) || !api.SwapIntegrationBuffers(layer, 0, 1)) return -1;
        current = leaves;
        int contacts = 0;
        if (collisions) {
            std::int32_t count = 0;
            if (!api.SwapIntegrationBuffers(layer, 1, 3) ||
                !api.DetectCollisions(layer, dt, records.data(), static_cast<std::uint32_t>(records.size()), &count)) {
                return -1;
            }
            contacts = count;
        }
        if (tides && !api.ResolveTidalEffects(layer, dt, &p)) return -1;
        return contacts;
    }
};

struct IntegratorCase {
    IntegratorType type;
    bool reads;
    bool leaves;
};

// Type, reads the source's acceleration, leaves the destination's current:
// the table of docs/stepping.md.
inline const std::vector<IntegratorCase>& Integrators() {
    static const std::vector<IntegratorCase> cases{
        {ORRERY_INTEGRATOR_EXPLICIT_EULER, true, false},   {ORRERY_INTEGRATOR_SYMPLECTIC_EULER, false, true},
        {ORRERY_INTEGRATOR_VELOCITY_VERLET, true, true},   {ORRERY_INTEGRATOR_MIDPOINT, true, false},
        {ORRERY_INTEGRATOR_FOREST_RUTH, false, false},     {ORRERY_INTEGRATOR_EXTENDED_FOREST_RUTH, false, false},
        {ORRERY_INTEGRATOR_GAUSS_RADAU, false, true},
        {ORRERY_INTEGRATOR_WISDOM_HOLMAN, false, true},
    };
    return cases;
}

}  // namespace orrery::runtest
