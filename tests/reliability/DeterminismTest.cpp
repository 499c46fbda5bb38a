// The determinism matrix: one fixed scene (9,000 bodies, so that every
// parallel loop forks a team; all flags mixed, groups, collisions with the
// host deleting one body of every colliding pair, tides) stepped a fixed
// number of times with each integrator. A hash of every value the layer holds
// must be the same for 1, 2, 3 and all threads, and equal to the hash stored
// here, so that a change in any result is seen. Along the same trajectory the
// scalar and the vector (AVX2 or NEON) gravity paths must agree bit for bit
// on every state.
#include "gravity/Gravity.h"
#include "support/Random.h"
#include "cpu/CPUComputationLayer.h"
#include "util/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace orrery {
namespace {

constexpr int kBodies = 9000;
constexpr int kSteps = 6;
constexpr double kDt = 0.01;

// FNV-1a over bytes: simple, fixed, and any changed bit changes it.
class Hash {
public:
    void Bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t k = 0; k < size; ++k) {
            value_ ^= p[k];
            value_ *= 1099511628211ull;
        }
    }
    // A std::vector or a layer's per-body array.
    template <typename Values>
    void Array(const Values& v) {
        const std::uint64_t n = v.size();
        Bytes(&n, sizeof n);
        Bytes(v.data(), v.size() * sizeof(v[0]));
    }
    template <typename T>
    void Value(const T& v) {
        Bytes(&v, sizeof v);
    }
    std::uint64_t value() const { return value_; }

private:
    std::uint64_t value_ = 14695981039346656037ull;
};

// (cos, sin) of an angle that grows with u in [0, 1), from the rational
// parametrisation of the circle, t = tan(angle / 2) for each half: only
// +, -, * and /, so that the scene is the same on every platform (the
// platforms' sin and cos are not).
struct CosSin {
    double c, s;
};
CosSin UnitCircle(double u) {
    const double half = u < 0.5 ? 1.0 : -1.0;
    const double t = 4.0 * (u < 0.5 ? u : u - 0.5) - 1.0;
    const double d = 1.0 + t * t;
    return {half * (1.0 - t * t) / d, half * (2.0 * t) / d};
}

void BuildScene(CPUComputationLayer& layer) {
    test::Random random(0x0123456789ABCDEFull);
    const double scales[] = {0.0, 0.5, 1.5};
    for (int k = 0; k < kBodies; ++k) {
        BodyData b{};
        b.BodyId = 7 * k + 11;
        std::uint32_t flags = 0;
        if (k % 750 == 0) {
            // Twelve attractors on a ring, massive and large.
            flags |= BodyFlags_Attractor | BodyFlags_OrbitDiagnostics;
            const CosSin a = UnitCircle(static_cast<double>(k) / kBodies);
            b.Position = {40.0 * a.c, 40.0 * a.s, random.Between(-1, 1)};
            b.Velocity = {-a.s, a.c, 0.0};
            b.Mass = random.Between(500.0, 2000.0);
            b.Radius = random.Between(1.0, 3.0);
        } else {
            // Light bodies in a thick disc, dense enough that neighbours touch.
            const double r = random.Between(5.0, 60.0);
            const CosSin a = UnitCircle(random.Unit());
            b.Position = {r * a.c, r * a.s, random.Between(-2.0, 2.0)};
            const double v = std::sqrt(12000.0 / r);
            b.Velocity = {-v * a.s + random.Between(-0.5, 0.5), v * a.c, random.Between(-0.1, 0.1)};
            b.Mass = random.Between(1e-3, 1.0);
            b.Radius = random.Between(0.05, 0.6);
        }
        if (k % 3 == 0) flags |= BodyFlags_ChecksCollisions;
        if (k % 4 != 1) flags |= BodyFlags_Collidable;
        if (k % 53 == 0) flags |= BodyFlags_PositionLocked;
        if (k % 59 == 0) flags |= BodyFlags_RotationLocked;
        if (k % 97 == 0) flags |= BodyFlags_Repulsive;
        if (k % 31 == 0) flags |= BodyFlags_OrbitDiagnostics;
        flags |= static_cast<std::uint32_t>(k % 7) << 20;  // bits the library only stores
        b.Flags = flags;
        b.Group = k % 4 == 3 ? ORRERY_NONE : static_cast<std::uint32_t>(k % 4);
        b.GroupGravityScale = scales[k % 3];
        const double qx = random.Between(-1, 1), qy = random.Between(-1, 1), qz = random.Between(-1, 1);
        const double qw = random.Between(-1, 1);
        const double n = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
        b.Orientation = {qx / n, qy / n, qz / n, qw / n};
        b.AngularVelocity = {random.Between(-2, 2), random.Between(-2, 2), random.Between(-2, 2)};
        b.AuxiliaryValue = k;
        layer.WriteBodyDataToArrays(b, BodyDataFields_All);
    }
}

SimulationParameters Parameters(std::int32_t type) {
    SimulationParameters p{};
    p.GravitationalConstant = 1.0;
    p.SofteningMode = type % 2 == 0 ? 2 : 0;  // softening for some integrators, the contact clamp for the others
    p.Softening = 0.01;
    p.TidalRateScale = 0.5;
    return p;
}

// Every per-body array, in the order the stored hashes were taken in: the
// buffers one by one, then the per-body arrays as listed here. The last check
// makes sure no array of the layer is left out.
void HashLayer(Hash& h, CPUComputationLayer& layer) {
    LayerState& s = layer.state;
    for (const IntegrationBuffer& buffer : s.buffers) {
        ForEachQuantity([&](auto, const auto& array) { h.Array(array); }, buffer);
    }
    const BodyProperties& p = s.properties;
    const DerivedValues& d = s.derived;
    h.Array(p.mass);
    h.Array(p.radius);
    h.Array(p.auxiliaryValue);
    h.Array(d.rocheRadius);
    h.Array(d.minimumPeriapsis);
    h.Array(p.flags);
    h.Array(p.group);
    h.Array(p.groupGravityScale);
    h.Array(d.dominantAttractor);
    h.Array(d.shortestPeriodPartner);
    h.Array(d.tidalVector);
    h.Array(d.previousTidalVector);
    h.Array(d.tidalChangeRate);
    int arrays = 0;
    s.ForEachBodyArray([&](const auto&) { ++arrays; });
    EXPECT_EQ(arrays, 6 * kBufferCount + 13) << "an array of the layer is not hashed";
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(layer.BodyCount()); ++i)
        h.Value(layer.state.bodyIds.at(i));
    h.Array(layer.state.Attractors());
    h.Array(layer.state.Collidables());
}

// What a host does around each step: accelerations where the integrator
// needs them, the step from buffer 0 into 1, the start of the step into
// buffer 3 and the result into 0, collisions over the step (one body of each
// colliding pair deleted, as hosts merge bodies), tides and the error
// estimate. Collision records are hashed as a set, since their order may
// differ between thread counts.
struct StepHook {
    virtual ~StepHook() = default;
    virtual void AfterStep(CPUComputationLayer&) {}
    int collisions = 0;  // records over all steps
    int deleted = 0;     // bodies the host deleted for them
};

std::uint64_t RunScene(std::int32_t type, int threads, StepHook& hook) {
    const ThreadLimit limit(threads);
    CPUComputationLayer layer;
    BuildScene(layer);
    const SimulationParameters p = Parameters(type);
    std::vector<CollisionRecord> records(200000);
    Hash h;
    for (int step = 0; step < kSteps; ++step) {
        layer.CalculateAcceleration(kCurrentBuffer, p);
        layer.Integrate(type, kDt, kCurrentBuffer, 1, p);
        layer.SwapIntegrationBuffers(kIntervalStartBuffer, kCurrentBuffer);
        layer.SwapIntegrationBuffers(kCurrentBuffer, 1);
        hook.AfterStep(layer);

        const std::int32_t count =
            layer.DetectCollisions(kDt, records.data(), static_cast<std::uint32_t>(records.size()));
        EXPECT_LT(count, static_cast<std::int32_t>(records.size()));
        std::vector<std::pair<BodyId, BodyId>> pairs;
        for (std::int32_t k = 0; k < count; ++k) pairs.emplace_back(records[k].BodyA, records[k].BodyB);
        std::vector<std::size_t> order(pairs.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return pairs[a] < pairs[b]; });
        h.Value(count);
        for (std::size_t k : order) h.Value(records[k]);
        hook.collisions += count;
        for (std::size_t k : order) {
            // Asked as a host asks (a read applies the deletes before it).
            const LayerState& now = layer.Settled();
            const bool bothThere =
                now.bodyIdToIndex.count(pairs[k].first) != 0 && now.bodyIdToIndex.count(pairs[k].second) != 0;
            if (bothThere) {
                layer.DeleteBodyFromArrays(pairs[k].second);
                ++hook.deleted;
            }
        }

        layer.ResolveTidalEffects(kDt, p);
        BodyId worst = 0;
        h.Value(layer.EstimateError(0, 3, &worst));
        h.Value(worst);
    }
    HashLayer(h, layer);
    return h.value();
}

struct Expected {
    std::int32_t type;
    std::uint64_t hash;
};

// Computed once from the implementations; the same from GCC 12 and Clang 14,
// on the scalar and vector gravity paths, on Linux x86-64, Linux ARM64 and
// Windows x64 (the scene is built without the platform's sin and cos, and
// the library uses no function of the platform's libm). A change in any
// result of any operation changes them.
const Expected kExpected[] = {
    {ORRERY_INTEGRATOR_EXPLICIT_EULER, 0x1856a6bc5135468bull},
    {ORRERY_INTEGRATOR_SYMPLECTIC_EULER, 0x35615c55b78ef96dull},
    {ORRERY_INTEGRATOR_VELOCITY_VERLET, 0xeb6d96f6a6c30ce5ull},
    {ORRERY_INTEGRATOR_MIDPOINT, 0x1569d37a6f81aa49ull},
    {ORRERY_INTEGRATOR_FOREST_RUTH, 0xad1f98410c207c4ull},
    {ORRERY_INTEGRATOR_EXTENDED_FOREST_RUTH, 0x5f3c554c15310a8aull},
    // Type 8 since it turns orientations exactly and sums its substeps to dt
    // with their rounding carried.
    {ORRERY_INTEGRATOR_GAUSS_RADAU, 0xbe4928e951db8c47ull},
    // Type 9 turns orientations exactly over the call, as type 8 does.
    {ORRERY_INTEGRATOR_WISDOM_HOLMAN, 0x14b8e7a488aa69e8ull},
};

void PrintTo(const Expected& e, std::ostream* os) { *os << "integrator " << e.type; }

class Determinism : public ::testing::TestWithParam<Expected> {
};

TEST_P(Determinism, SameHashForEveryThreadCount) {
    const Expected& e = GetParam();
    StepHook none;
    const int all = AvailableThreads();
    const std::uint64_t one = RunScene(e.type, 1, none);
    // The scene exercises what it is meant to: contacts every step, bodies
    // deleted for them, and finite motion.
    EXPECT_GT(none.collisions, kSteps * 20);
    EXPECT_GT(none.deleted, kSteps * 10);
    std::printf("integrator %d: %d contacts, %d bodies deleted over %d steps\n", e.type, none.collisions,
                none.deleted, kSteps);
    for (int threads : {2, 3, all}) {
        EXPECT_EQ(RunScene(e.type, threads, none), one) << threads << " threads";
    }
    EXPECT_EQ(one, e.hash) << "integrator " << e.type << ": the results changed; if that is intended, the new hash is "
                           << "0x" << std::hex << one << "ull";
}

// At every step the accelerations and orbit diagnostics of the start and the
// end state are computed on both gravity paths and compared bit for bit.
struct ComparePaths : StepHook {
    int compared = 0;
    void AfterStep(CPUComputationLayer& layer) override {
        const SimulationParameters p = Parameters(3);
        for (int buffer : {0, 3}) {
            for (const SimulationParameters& q : {p, Parameters(2)}) {
                CalculateAccelerationOn(layer.state, layer.attractorGather, buffer, q, GravityPath::Scalar);
                const auto acceleration = layer.state.buffers[buffer].acceleration;
                const auto dominant = layer.state.derived.dominantAttractor;
                const auto partner = layer.state.derived.shortestPeriodPartner;
                const auto roche = layer.state.derived.rocheRadius;
                const auto periapsis = layer.state.derived.minimumPeriapsis;
                CalculateAccelerationOn(layer.state, layer.attractorGather, buffer, q, GravityPath::Vector);
                EXPECT_EQ(std::memcmp(acceleration.data(), layer.state.buffers[buffer].acceleration.data(),
                                      acceleration.size() * sizeof(Vector3d)),
                          0);
                EXPECT_EQ(dominant, layer.state.derived.dominantAttractor);
                EXPECT_EQ(partner, layer.state.derived.shortestPeriodPartner);
                EXPECT_EQ(
                    std::memcmp(roche.data(), layer.state.derived.rocheRadius.data(), roche.size() * sizeof(double)),
                    0);
                EXPECT_EQ(std::memcmp(periapsis.data(), layer.state.derived.minimumPeriapsis.data(),
                                      periapsis.size() * sizeof(double)),
                          0);
                ++compared;
            }
        }
    }
};

TEST_P(Determinism, ScalarAndVectorGravityAgreeAlongTheTrajectory) {
    if (!VectorKernelSupported()) GTEST_SKIP() << "this processor has no vector kernel";
    ComparePaths compare;
    RunScene(GetParam().type, AvailableThreads(), compare);
    EXPECT_EQ(compare.compared, kSteps * 4);
}

// The Roche radius's power, cube root and logarithm are where platforms'
// libms part: their results differ by a unit in the last place on a few in a
// thousand arguments (glibc's cbrt on most). A scene of mass ratios from
// 1e-6 to 1e6 and every body's minimum over 300 partners, on both gravity
// paths, hashed against a stored value: the same on every platform only
// because the library rounds these functions correctly itself.
TEST(SameRocheRadii, OnEveryPlatformAndPath) {
    const double decades[] = {1e-3, 1e-2, 1e-1, 1.0, 1e1, 1e2, 1e3};
    test::Random random(0x0123456789ABCDEFull);
    CPUComputationLayer layer;
    for (int k = 0; k < 600; ++k) {
        BodyData b{};
        b.BodyId = k;
        b.Position = {random.Between(-50, 50), random.Between(-50, 50), random.Between(-50, 50)};
        b.Velocity = {random.Between(-1, 1), random.Between(-1, 1), random.Between(-1, 1)};
        b.Orientation = {0.0, 0.0, 0.0, 1.0};
        b.Mass = random.Between(1.0, 10.0) * decades[k % 7];
        b.Radius = random.Between(0.01, 0.5);
        b.Flags = BodyFlags_OrbitDiagnostics | (k % 2 == 0 ? std::uint32_t{BodyFlags_Attractor} : 0u);
        b.Group = ORRERY_NONE;
        layer.WriteBodyDataToArrays(b, BodyDataFields_All);
    }
    SimulationParameters p = Parameters(1);
    for (const GravityPath path : {GravityPath::Scalar, GravityPath::Automatic}) {
        CalculateAccelerationOn(layer.state, layer.attractorGather, 0, p, path);
        Hash h;
        h.Array(layer.state.derived.rocheRadius);
        EXPECT_EQ(h.value(), 0xbc5bd8265cddc55full) << "path " << static_cast<int>(path) << ": the Roche radii changed; if that is "
                                     << "intended, the new hash is 0x" << std::hex << h.value() << "ull";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryIntegrator, Determinism, ::testing::ValuesIn(kExpected),
                         [](const ::testing::TestParamInfo<Expected>& info) {
                             return "Type" + std::to_string(info.param.type);
                         });

}  // namespace
}  // namespace orrery
