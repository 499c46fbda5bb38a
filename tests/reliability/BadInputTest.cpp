// What every export does with bad input, as a host sees it: one row per case
// of docs/bad-inputs.md, each naming the result, the error text and what the
// call must leave as it was. Everything goes through the exports.
#include <orrery/orrery.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

constexpr std::array<BodyId, 4> kIds = {11, 22, 33, 44};

BodyData Body(BodyId id, std::uint32_t flags, double x) {
    BodyData b;
    std::memset(&b, 0, sizeof b);
    b.BodyId = id;
    b.Position = {x, 0.25 * x, -0.5};
    b.Velocity = {0.125, -x, 0.0};
    b.Mass = 1.0 + x;
    b.Radius = 0.75;
    b.AuxiliaryValue = 100.0 + x;
    b.Orientation = {0.0, 0.0, 0.0, 1.0};
    b.AngularVelocity = {0.0, 0.0, 0.5};
    b.Group = ORRERY_NONE;
    b.GroupGravityScale = 1.0;
    b.Flags = flags;
    return b;
}

// Every value a host can read from a layer: all bodies with every field, in
// each of the five buffers (brought to buffer 0 by a swap and back).
using Snapshot = std::vector<BodyData>;

Snapshot Observe(OrreryLayer layer) {
    Snapshot all;
    for (std::uint32_t b = 0; b < 5; ++b) {
        EXPECT_EQ(extern_SwapIntegrationBuffers(layer, 0, b), 1);
        for (BodyId id : kIds) {
            BodyData r;
            std::memset(&r, 0, sizeof r);
            r.BodyId = id;
            EXPECT_EQ(extern_ReadBodyDataFromArrays(layer, &r, BodyDataFields_All), 1);
            all.push_back(r);
        }
        EXPECT_EQ(extern_SwapIntegrationBuffers(layer, 0, b), 1);
    }
    return all;
}

bool Same(const Snapshot& a, const Snapshot& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(BodyData)) == 0;
}

// The state a row's call works on: a layer of four bodies (an attractor, two
// overlapping collidable bodies that check collisions and do not move
// relative to each other, a locked body), the
// host's result variables, preset to values a call must not invent, and a
// records array filled with a pattern.
struct Scene {
    OrreryLayer layer = nullptr;
    SimulationParameters parameters{};
    std::array<CollisionRecord, 8> records{};
    std::int32_t count = -7;
    double error = -7.5;
    BodyId bodyId = -7;
    BodyData record{};

    static CollisionRecord Pattern() {
        CollisionRecord c;
        std::memset(&c, 0xC3, sizeof c);
        return c;
    }

    void Build() {
        layer = extern_CreateComputationLayer(0);
        ASSERT_NE(layer, nullptr);
        const BodyData bodies[] = {
            Body(kIds[0], BodyFlags_Attractor, 0.0),
            Body(kIds[1], BodyFlags_ChecksCollisions | BodyFlags_Collidable, 3.0),
            Body(kIds[2], BodyFlags_ChecksCollisions | BodyFlags_Collidable, 3.5),
            Body(kIds[3], BodyFlags_PositionLocked | BodyFlags_RotationLocked, -4.0),
        };
        // Written twice, with a swap between: buffer 3, the start of the
        // collision interval, holds the same positions as buffer 0.
        for (int pass = 0; pass < 2; ++pass) {
            for (const BodyData& b : bodies) ASSERT_EQ(extern_WriteBodyDataToArrays(layer, &b, BodyDataFields_All), 1);
            if (pass == 0) {
                ASSERT_EQ(extern_SwapIntegrationBuffers(layer, 0, 3), 1);
            }
        }
        parameters.GravitationalConstant = 1.0;
        parameters.TidalRateScale = 1.0;
        records.fill(Pattern());
        std::memset(&record, 0x5A, sizeof record);
    }
};

// What a row's call must leave as it was.
enum Unchanged : unsigned {
    kNothing = 0,
    kLayer = 1,    // every value readable from the layer, in every buffer
    kResults = 2,  // *count, *error, *bodyId and the records array
    kRecord = 4,   // the BodyData record the call was given
};

struct Row {
    const char* name;                      // the row's name in docs/bad-inputs.md
    std::int32_t (*call)(Scene&);
    std::int32_t result;
    const char* message;                   // the error text after the call; null: left as it was
    unsigned unchanged;
    void (*after)(Scene&) = nullptr;       // further checks of what the call did
};

// A failure with a message no row produces, so that a row can see whether
// its call left the error text alone.
const std::string kMarker = "Integration buffer index 77 is outside the range 0 to 4";

const char* const kNullHandle = "The computation layer handle is null";
const char* const kUnsupported = "This integrator type is not supported by the managed computation layer";
const char* const kNullParameters = "The SimulationParameters address is null";

// After a step with a time step that is not finite: free bodies have NaN
// positions in the destination, the locked body keeps its own, and the
// source stays as it was.
void ExpectNaNStep(Scene& s) {
    EXPECT_EQ(extern_SwapIntegrationBuffers(s.layer, 0, 1), 1);
    BodyData free, locked;
    std::memset(&free, 0, sizeof free);
    std::memset(&locked, 0, sizeof locked);
    free.BodyId = kIds[1];
    locked.BodyId = kIds[3];
    EXPECT_EQ(extern_ReadBodyDataFromArrays(s.layer, &free, BodyDataFields_All), 1);
    EXPECT_EQ(extern_ReadBodyDataFromArrays(s.layer, &locked, BodyDataFields_All), 1);
    EXPECT_EQ(extern_SwapIntegrationBuffers(s.layer, 0, 1), 1);
    EXPECT_TRUE(std::isnan(free.Position.x));
    const BodyData written = Body(kIds[3], 0, -4.0);
    EXPECT_EQ(std::memcmp(&locked.Position, &written.Position, sizeof written.Position), 0);
}

const Row kRows[] = {
    // ---- layer creation and deletion
    {"Create_NonCpuLayer1", [](Scene&) { return extern_CreateComputationLayer(1) == nullptr ? 1 : 0; }, 1, nullptr,
     kLayer},
    {"Create_NonCpuLayer255", [](Scene&) { return extern_CreateComputationLayer(255) == nullptr ? 1 : 0; }, 1,
     nullptr, kLayer},
    {"DeleteLayer_NullHandle", [](Scene&) { return extern_DeleteComputationLayer(nullptr); }, 1, nullptr, kLayer},

    // ---- writing
    {"Write_NullHandle", [](Scene&) {
         const BodyData b = Body(99, 0, 1.0);
         return extern_WriteBodyDataToArrays(nullptr, &b, BodyDataFields_All);
     }, 0, kNullHandle, kLayer},
    {"Write_NullRecord", [](Scene& s) { return extern_WriteBodyDataToArrays(s.layer, nullptr, BodyDataFields_All); },
     0, "The BodyData address is null", kLayer},
    {"Write_NaNAndInfinities", [](Scene& s) {
         BodyData b = Body(kIds[1], BodyFlags_ChecksCollisions | BodyFlags_Collidable, 3.0);
         b.Position = {kNaN, kInf, -kInf};
         b.Velocity = {-kNaN, std::numeric_limits<double>::signaling_NaN(), kInf};
         b.Mass = kNaN;
         b.Radius = -kInf;
         b.AuxiliaryValue = kNaN;
         b.GroupGravityScale = kInf;
         b.Orientation = {kNaN, kNaN, kNaN, kNaN};
         b.AngularVelocity = {kInf, kNaN, 0.0};
         s.record = b;
         return extern_WriteBodyDataToArrays(s.layer, &b, BodyDataFields_All);
     }, 1, nullptr, kNothing, [](Scene& s) {
         BodyData r;
         std::memset(&r, 0, sizeof r);
         r.BodyId = kIds[1];
         ASSERT_EQ(extern_ReadBodyDataFromArrays(s.layer, &r, BodyDataFields_All), 1);
         // Stored as given, bit for bit: NaN payloads and signs included.
         EXPECT_EQ(std::memcmp(&r.Position, &s.record.Position, sizeof r.Position), 0);
         EXPECT_EQ(std::memcmp(&r.Velocity, &s.record.Velocity, sizeof r.Velocity), 0);
         EXPECT_EQ(std::memcmp(&r.Orientation, &s.record.Orientation, sizeof r.Orientation), 0);
         EXPECT_EQ(std::memcmp(&r.AngularVelocity, &s.record.AngularVelocity, sizeof r.AngularVelocity), 0);
         EXPECT_EQ(std::memcmp(&r.Mass, &s.record.Mass, 3 * sizeof(double)), 0);
         EXPECT_EQ(std::memcmp(&r.GroupGravityScale, &s.record.GroupGravityScale, sizeof(double)), 0);
     }},
    {"Write_UnknownBodyIdWithEmptyMask", [](Scene& s) {
         s.record = Body(-1, BodyFlags_Attractor, 9.0);
         return extern_WriteBodyDataToArrays(s.layer, &s.record, 0);
     }, 1, nullptr, kNothing, [](Scene& s) {
         // A new BodyId (even -1) takes every writable field whatever the mask.
         BodyData r;
         std::memset(&r, 0, sizeof r);
         r.BodyId = -1;
         ASSERT_EQ(extern_ReadBodyDataFromArrays(s.layer, &r, BodyDataFields_All), 1);
         EXPECT_EQ(std::memcmp(&r.Position, &s.record.Position, sizeof r.Position), 0);
         EXPECT_EQ(r.Mass, 10.0);
         EXPECT_EQ(r.Flags, static_cast<std::uint32_t>(BodyFlags_Attractor));
     }},
    {"Write_ReadOnlyMaskBits", [](Scene& s) {
         BodyData b = Body(kIds[0], BodyFlags_Attractor, 0.0);
         b.Acceleration = {1.0, 2.0, 3.0};
         b.AngularAcceleration = {4.0, 5.0, 6.0};
         b.RocheRadius = 7.0;
         b.DominantAttractor = 8;
         b.ShortestPeriodPartner = 9;
         b.MinimumPeriapsis = 10.0;
         b.TidalVector = {11.0, 12.0, 13.0};
         b.TidalChangeRate = 14.0;
         return extern_WriteBodyDataToArrays(s.layer, &b,
                                             BodyDataFields_Acceleration | BodyDataFields_AngularAcceleration |
                                                 BodyDataFields_DominantAttractor |
                                                 BodyDataFields_ShortestPeriodPartner | BodyDataFields_RocheRadius |
                                                 0xFFFF0000u | 64u | 128u);
     }, 1, nullptr, kLayer},

    // ---- reading
    {"Read_NullHandle", [](Scene& s) { return extern_ReadBodyDataFromArrays(nullptr, &s.record, BodyDataFields_All); },
     0, kNullHandle, kLayer | kRecord},
    {"Read_NullRecord", [](Scene& s) { return extern_ReadBodyDataFromArrays(s.layer, nullptr, BodyDataFields_All); },
     0, "The BodyData address is null", kLayer},
    {"Read_UnknownBodyId", [](Scene& s) {
         s.record.BodyId = 12345;
         return extern_ReadBodyDataFromArrays(s.layer, &s.record, BodyDataFields_All);
     }, 1, nullptr, kLayer | kRecord},

    // ---- deleting and clearing
    {"DeleteBody_NullHandle", [](Scene&) { return extern_DeleteBodyFromArrays(nullptr, kIds[0]); }, 0, kNullHandle,
     kLayer},
    {"DeleteBody_UnknownBodyId", [](Scene& s) { return extern_DeleteBodyFromArrays(s.layer, 12345); }, 1, nullptr,
     kLayer},
    {"DeleteBody_Twice", [](Scene& s) {
         if (extern_DeleteBodyFromArrays(s.layer, 12345) != 1) return 0;
         return extern_DeleteBodyFromArrays(s.layer, 12345);
     }, 1, nullptr, kLayer},
    {"Clear_NullHandle", [](Scene&) { return extern_Clear(nullptr); }, 0, kNullHandle, kLayer},

    // ---- swapping buffers
    {"Swap_NullHandle", [](Scene&) { return extern_SwapIntegrationBuffers(nullptr, 0, 1); }, 0, kNullHandle, kLayer},
    {"Swap_IndexAbove4", [](Scene& s) { return extern_SwapIntegrationBuffers(s.layer, 0, 5); }, 0,
     "Integration buffer index 5 is outside the range 0 to 4", kLayer},
    {"Swap_FirstIndexLargest", [](Scene& s) { return extern_SwapIntegrationBuffers(s.layer, 0xFFFFFFFFu, 1); }, 0,
     "Integration buffer index 4294967295 is outside the range 0 to 4", kLayer},
    {"Swap_SameBuffer", [](Scene& s) { return extern_SwapIntegrationBuffers(s.layer, 2, 2); }, 1, nullptr, kLayer},

    // ---- acceleration
    {"Acceleration_NullHandle", [](Scene& s) { return extern_CalculateAcceleration(nullptr, 0, &s.parameters); }, 0,
     kNullHandle, kLayer},
    {"Acceleration_NullParameters", [](Scene& s) { return extern_CalculateAcceleration(s.layer, 0, nullptr); }, 0,
     kNullParameters, kLayer},
    {"Acceleration_IndexMinus1", [](Scene& s) { return extern_CalculateAcceleration(s.layer, -1, &s.parameters); },
     0, "Integration buffer index -1 is outside the range 0 to 4", kLayer},
    {"Acceleration_Index5", [](Scene& s) { return extern_CalculateAcceleration(s.layer, 5, &s.parameters); }, 0,
     "Integration buffer index 5 is outside the range 0 to 4", kLayer},
    {"Acceleration_IndexInt32Min", [](Scene& s) {
         return extern_CalculateAcceleration(s.layer, std::numeric_limits<std::int32_t>::min(), &s.parameters);
     }, 0, "Integration buffer index -2147483648 is outside the range 0 to 4", kLayer},
    {"Acceleration_NaNConstant", [](Scene& s) {
         s.parameters.GravitationalConstant = kNaN;
         return extern_CalculateAcceleration(s.layer, 0, &s.parameters);
     }, 1, nullptr, kNothing, [](Scene& s) {
         // Stored unchanged: the non-attractor bodies get NaN accelerations.
         BodyData r;
         std::memset(&r, 0, sizeof r);
         r.BodyId = kIds[1];
         ASSERT_EQ(extern_ReadBodyDataFromArrays(s.layer, &r, BodyDataFields_Acceleration), 1);
         EXPECT_TRUE(std::isnan(r.Acceleration.x));
     }},

    // ---- integration
    {"Integrate_NullHandle", [](Scene& s) { return extern_Integrate(nullptr, 2, 0.1, 0, 1, &s.parameters); }, 0,
     kNullHandle, kLayer},
    {"Integrate_NullParameters", [](Scene& s) { return extern_Integrate(s.layer, 2, 0.1, 0, 1, nullptr); }, 0,
     kNullParameters, kLayer},
    {"Integrate_Type5", [](Scene& s) { return extern_Integrate(s.layer, 5, 0.1, 0, 1, &s.parameters); }, 0,
     kUnsupported, kLayer},
    {"Integrate_Type0", [](Scene& s) { return extern_Integrate(s.layer, 0, 0.1, 0, 1, &s.parameters); }, 0,
     kUnsupported, kLayer},
    {"Integrate_Type9", [](Scene& s) { return extern_Integrate(s.layer, 9, 0.1, 0, 1, &s.parameters); }, 0,
     kUnsupported, kLayer},
    {"Integrate_TypeNegative", [](Scene& s) { return extern_Integrate(s.layer, -1, 0.1, 0, 1, &s.parameters); }, 0,
     kUnsupported, kLayer},
    {"Integrate_SourceMinus1", [](Scene& s) { return extern_Integrate(s.layer, 2, 0.1, -1, 1, &s.parameters); }, 0,
     "Integration buffer index -1 is outside the range 0 to 4", kLayer},
    {"Integrate_Destination5", [](Scene& s) { return extern_Integrate(s.layer, 4, 0.1, 0, 5, &s.parameters); }, 0,
     "Integration buffer index 5 is outside the range 0 to 4", kLayer},
    {"Integrate_NaNTimeStep", [](Scene& s) { return extern_Integrate(s.layer, 2, kNaN, 0, 1, &s.parameters); }, 1,
     nullptr, kNothing, ExpectNaNStep},
    // Type 8 takes a time step that is not finite as one substep: the same outcome.
    {"Integrate_GaussRadauNaNTimeStep", [](Scene& s) {
         return extern_Integrate(s.layer, ORRERY_INTEGRATOR_GAUSS_RADAU, kNaN, 0, 1, &s.parameters);
     }, 1, nullptr, kNothing, ExpectNaNStep},
    {"Integrate_GaussRadauInfiniteTimeStep", [](Scene& s) {
         return extern_Integrate(s.layer, ORRERY_INTEGRATOR_GAUSS_RADAU, kInf, 0, 1, &s.parameters);
     }, 1, nullptr, kNothing, ExpectNaNStep},
    // A NaN position of a body that attracts nothing: the body is left out
    // of the error control, its own result is NaN and the others' are as
    // without it; the call succeeds.
    {"Integrate_GaussRadauNaNPosition", [](Scene& s) {
         BodyData b = Body(kIds[1], BodyFlags_ChecksCollisions | BodyFlags_Collidable, kNaN);
         if (extern_WriteBodyDataToArrays(s.layer, &b, BodyDataFields_All) != 1) return 0;
         return extern_Integrate(s.layer, ORRERY_INTEGRATOR_GAUSS_RADAU, 0.1, 0, 1, &s.parameters);
     }, 1, nullptr, kNothing, ExpectNaNStep},
    // An infinite G or attractor mass would make every time scale zero.
    {"Integrate_GaussRadauInfiniteConstant", [](Scene& s) {
         SimulationParameters p = s.parameters;
         p.GravitationalConstant = kInf;
         return extern_Integrate(s.layer, ORRERY_INTEGRATOR_GAUSS_RADAU, 0.1, 0, 1, &p);
     }, 0, "Gauss-Radau integration needs a finite gravitational constant, got inf", kLayer},
    {"Integrate_GaussRadauInfiniteMass", [](Scene& s) {
         BodyData b = Body(kIds[0], BodyFlags_Attractor, 0.0);
         b.Mass = kInf;
         if (extern_WriteBodyDataToArrays(s.layer, &b, BodyDataFields_All) != 1) return 1;
         return extern_Integrate(s.layer, ORRERY_INTEGRATOR_GAUSS_RADAU, 0.1, 0, 1, &s.parameters);
     }, 0, "Gauss-Radau integration needs finite attractor masses, body 11 has mass inf", kNothing},

    // ---- collisions
    {"Collisions_NullHandle", [](Scene& s) {
         return extern_DetectCollisions(nullptr, 1.0, s.records.data(), 8, &s.count);
     }, 0, kNullHandle, kLayer | kResults},
    {"Collisions_NullCount", [](Scene& s) { return extern_DetectCollisions(s.layer, 1.0, s.records.data(), 8, nullptr); },
     0, "The collision count address is null", kLayer | kResults},
    {"Collisions_NullRecords", [](Scene& s) { return extern_DetectCollisions(s.layer, 1.0, nullptr, 8, &s.count); }, 0,
     "The CollisionRecord array address is null", kLayer | kResults},
    {"Collisions_NullRecordsCapacity0", [](Scene& s) {
         return extern_DetectCollisions(s.layer, 1.0, nullptr, 0, &s.count);
     }, 1, nullptr, kLayer, [](Scene& s) { EXPECT_EQ(s.count, 0); }},
    {"Collisions_Capacity0", [](Scene& s) { return extern_DetectCollisions(s.layer, 1.0, s.records.data(), 0, &s.count); },
     1, nullptr, kLayer, [](Scene& s) {
         EXPECT_EQ(s.count, 0);
         const CollisionRecord pattern = Scene::Pattern();
         for (const CollisionRecord& c : s.records) EXPECT_EQ(std::memcmp(&c, &pattern, sizeof c), 0);
     }},
    {"Collisions_Dt0", [](Scene& s) {
         // The two collidable bodies overlap at their end positions (buffer
         // 0): reported once, from the higher index, with both times 0.
         return extern_DetectCollisions(s.layer, 0.0, s.records.data(), 8, &s.count);
     }, 1, nullptr, kLayer, [](Scene& s) {
         ASSERT_EQ(s.count, 1);
         EXPECT_EQ(s.records[0].BodyA, kIds[2]);
         EXPECT_EQ(s.records[0].BodyB, kIds[1]);
         EXPECT_EQ(s.records[0].EnterTime, 0.0);
         EXPECT_EQ(s.records[0].ExitTime, 0.0);
     }},
    {"Collisions_NaNTimeStep", [](Scene& s) {
         return extern_DetectCollisions(s.layer, kNaN, s.records.data(), 8, &s.count);
     }, 1, nullptr, kLayer, [](Scene& s) {
         // The relative velocity is NaN, which no test of the solve rejects:
         // the candidate pair comes back with NaN times.
         ASSERT_EQ(s.count, 1);
         EXPECT_EQ(s.records[0].BodyA, kIds[2]);
         EXPECT_TRUE(std::isnan(s.records[0].EnterTime) && std::isnan(s.records[0].ExitTime));
     }},
    {"Collisions_InfiniteTimeStep", [](Scene& s) {
         return extern_DetectCollisions(s.layer, kInf, s.records.data(), 8, &s.count);
     }, 1, nullptr, kLayer, [](Scene& s) {
         // 1 / dt is 0: no relative motion, so no contact is solved for.
         EXPECT_EQ(s.count, 0);
         const CollisionRecord pattern = Scene::Pattern();
         for (const CollisionRecord& c : s.records) EXPECT_EQ(std::memcmp(&c, &pattern, sizeof c), 0);
     }},

    // ---- tides
    {"Tides_NullHandle", [](Scene& s) { return extern_ResolveTidalEffects(nullptr, 1.0, &s.parameters); }, 0,
     kNullHandle, kLayer},
    {"Tides_NullParameters", [](Scene& s) { return extern_ResolveTidalEffects(s.layer, 1.0, nullptr); }, 0,
     kNullParameters, kLayer},
    {"Tides_TimeStep0", [](Scene& s) {
         BodyData b = Body(kIds[2], BodyFlags_Attractor, 3.5);  // a second attractor raises a tide
         if (extern_WriteBodyDataToArrays(s.layer, &b, BodyDataFields_Flags) != 1) return 0;
         return extern_ResolveTidalEffects(s.layer, 0.0, &s.parameters);
     }, 1, nullptr, kNothing, [](Scene& s) {
         // The rate is a change divided by 0: stored unchanged, infinite.
         BodyData r;
         std::memset(&r, 0, sizeof r);
         r.BodyId = kIds[0];
         ASSERT_EQ(extern_ReadBodyDataFromArrays(s.layer, &r, 0), 1);
         EXPECT_TRUE(std::isinf(r.TidalChangeRate)) << r.TidalChangeRate;
     }},

    // ---- error estimate
    {"Error_NullHandle", [](Scene& s) { return extern_EstimateError(nullptr, 0, 1, &s.error, &s.bodyId); }, 0,
     kNullHandle, kLayer | kResults},
    {"Error_NullError", [](Scene& s) { return extern_EstimateError(s.layer, 0, 1, nullptr, &s.bodyId); }, 0,
     "The error address is null", kLayer | kResults},
    {"Error_NullBodyId", [](Scene& s) { return extern_EstimateError(s.layer, 0, 1, &s.error, nullptr); }, 0,
     "The bodyId address is null", kLayer | kResults},
    {"Error_Index5", [](Scene& s) { return extern_EstimateError(s.layer, 0, 5, &s.error, &s.bodyId); }, 0,
     "Integration buffer index 5 is outside the range 0 to 4", kLayer | kResults},
    {"Error_IndexLargest", [](Scene& s) { return extern_EstimateError(s.layer, 0xFFFFFFFFu, 0, &s.error, &s.bodyId); },
     0, "Integration buffer index 4294967295 is outside the range 0 to 4", kLayer | kResults},
    {"Error_NaNPositions", [](Scene& s) {
         BodyData b = Body(kIds[1], 0, 0.0);
         b.Position = {kNaN, 0.0, 0.0};
         if (extern_WriteBodyDataToArrays(s.layer, &b, BodyDataFields_Position) != 1) return 0;
         return extern_EstimateError(s.layer, 0, 1, &s.error, &s.bodyId);
     }, 1, nullptr, kNothing, [](Scene& s) {
         // A NaN difference is never the largest: the largest finite one is.
         EXPECT_EQ(s.bodyId, kIds[3]);
         EXPECT_TRUE(std::isfinite(s.error));
     }},
    {"Error_InfinitePosition", [](Scene& s) {
         BodyData b = Body(kIds[2], 0, 0.0);
         b.Position = {0.0, -kInf, 0.0};
         if (extern_WriteBodyDataToArrays(s.layer, &b, BodyDataFields_Position) != 1) return 0;
         return extern_EstimateError(s.layer, 0, 1, &s.error, &s.bodyId);
     }, 1, nullptr, kNothing, [](Scene& s) {
         EXPECT_EQ(s.bodyId, kIds[2]);
         EXPECT_EQ(s.error, kInf);
     }},
};

// Test names and failure messages show the row by its name.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class BadInput : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override { scene.Build(); }
    void TearDown() override { EXPECT_EQ(extern_DeleteComputationLayer(scene.layer), 1); }
    Scene scene;
};

TEST_P(BadInput, GetsItsResultAndMessageAndLeavesTheRestAlone) {
    const Row& row = GetParam();
    Scene& s = scene;
    const Snapshot layerBefore = Observe(s.layer);
    const Scene resultsBefore = s;

    ASSERT_EQ(extern_SwapIntegrationBuffers(s.layer, 0, 77), 0);
    ASSERT_EQ(extern_GetLastError(), kMarker);

    const std::int32_t result = row.call(s);
    const std::string message = extern_GetLastError();

    EXPECT_EQ(result, row.result);
    EXPECT_EQ(message, row.message != nullptr ? std::string(row.message) : kMarker);
    if (row.unchanged & kLayer) {
        EXPECT_TRUE(Same(Observe(s.layer), layerBefore)) << "the layer changed";
    }
    if (row.unchanged & kResults) {
        EXPECT_EQ(s.count, resultsBefore.count);
        EXPECT_EQ(std::memcmp(&s.error, &resultsBefore.error, sizeof s.error), 0);
        EXPECT_EQ(s.bodyId, resultsBefore.bodyId);
        EXPECT_EQ(std::memcmp(s.records.data(), resultsBefore.records.data(), sizeof s.records), 0);
    }
    if (row.unchanged & kRecord) {
        BodyData expected = resultsBefore.record;
        expected.BodyId = s.record.BodyId;
        EXPECT_EQ(std::memcmp(&s.record, &expected, sizeof expected), 0) << "the record changed";
    }
    if (row.after != nullptr) row.after(s);
}

INSTANTIATE_TEST_SUITE_P(EveryExport, BadInput, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The three exports without a layer cannot fail.
TEST(BadInputWithoutLayer, PingBuildTimeAndLastErrorCannotFail) {
    for (std::int32_t v : {0, -1, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()}) {
        EXPECT_EQ(Ping(v), v);
    }
    ASSERT_NE(extern_BuildTime(), nullptr);
    EXPECT_EQ(std::strlen(extern_BuildTime()), 20u);
    ASSERT_NE(extern_GetLastError(), nullptr);
}

}  // namespace
