// The vector path against the scalar reference, thread counts against each
// other (both bit for bit), and the result against an independent sum in
// long double.
#include "gravity/Gravity.h"
#include "math/CorrectlyRounded.h"

#include "gravity/GravityScene.h"
#include "support/Bits.h"
#include "support/Random.h"
#include "util/Parallel.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace orrery {
namespace {

using test::AddBody;
using test::Parameters;
using test::SameBits;
using test::SceneBody;

// A scene with everything that takes a different branch: non-attractors,
// repulsive bodies, flagged diagnostics, groups with scales 1, 0.5, 0, 2 and
// -1, bodies of mass 0, and coincident pairs.
void AddRandomScene(CPUComputationLayer& layer, int n, std::uint64_t seed, double attractorShare = 0.7,
                    double diagnosticsShare = 0.02, bool pointMasses = false) {
    // The scene depends on the arguments alone. The shares and pointMasses change which flags or
    // radii are set but not how many numbers are drawn, so with the same n and seed two scenes
    // still agree in positions, masses, groups and velocities. A draw added or made conditional
    // changes every value after it.
    test::Random random(seed);
    const auto unit = [&] { return random.Unit(); };
    const double scales[] = {1.0, 0.5, 0.0, 2.0, -1.0};
    Vector3d last{0, 0, 0};
    for (int k = 0; k < n; ++k) {
        // Ids run 3, 8, 13 and so on, so an id used as a dense index reaches the wrong body.
        SceneBody b{.id = 5 * k + 3, .position = {20 * unit() - 10, 20 * unit() - 10, 20 * unit() - 10}};
        // The first such pair is k = 35 and 36, so a scene of 36 bodies or fewer has none.
        if (k % 37 == 36) b.position = last;  // coincident with the previous body
        last = b.position;
        // k = 0 is massless too, so a scene of one body consists of a body of mass 0.
        b.mass = k % 53 == 0 ? 0.0 : 0.1 + 5 * unit();
        b.radius = 0.3 * unit();
        // The radius is overwritten after its draw, not instead of it, which keeps the later draws
        // in step with the same scene with radii.
        if (pointMasses) b.radius = 0.0;
        b.flags = 0;
        if (unit() < attractorShare) b.flags |= BodyFlags_Attractor;
        if (unit() < 0.05) b.flags |= BodyFlags_Repulsive;
        if (unit() < diagnosticsShare) b.flags |= BodyFlags_OrbitDiagnostics;
        const double g = unit();
        // For g from 0.5 up to 1 the product truncates to 4, 5, 6 or 7, giving groups 1, 2, 0 and
        // 1: g = 0.8 gives 6.4, then 6, then group 0.
        b.group = g < 0.5 ? ORRERY_NONE : static_cast<std::uint32_t>(g * 8) % 3;
        // The scale is drawn for each body, not each group, so members of one group can carry
        // different scales. The remainder keeps the index within the five entries even for a draw
        // of exactly 1.
        b.groupScale = scales[static_cast<int>(unit() * 5) % 5];
        b.velocity = {unit() - 0.5, unit() - 0.5, unit() - 0.5};
        AddBody(layer, b);
    }
}

// What one run left in the layer, held apart from it because the next run writes to the same
// arrays.
struct Results {
    BodyArray<Vector3d> acceleration;
    BodyArray<BodyId> dominant, partner;
    BodyArray<double> roche, periapsis;
};

Results Snapshot(const CPUComputationLayer& layer, int buffer) {
    // Only the acceleration belongs to a buffer; the derived arrays are shared by all of them, so
    // a snapshot must be taken before a run on another buffer. The order here must match the
    // members of Results: dominant and partner have the same type, and swapping them would still
    // compile.
    return {layer.state.buffers[buffer].acceleration, layer.state.derived.dominantAttractor,
            layer.state.derived.shortestPeriodPartner, layer.state.derived.rocheRadius,
            layer.state.derived.minimumPeriapsis};
}

::testing::AssertionResult Identical(const Results& actual, const Results& expected) {
    for (std::size_t i = 0; i < expected.acceleration.size(); ++i) {
        // Bits are compared rather than values: with == a NaN would differ from itself, and 0.0
        // would pass for -0.0. The first mismatch ends the comparison and names its field and
        // body.
        if (auto r = SameBits(actual.acceleration[i], expected.acceleration[i]); !r) return r << " acceleration " << i;
        if (auto r = SameBits(actual.roche[i], expected.roche[i]); !r) return r << " Roche radius " << i;
        if (auto r = SameBits(actual.periapsis[i], expected.periapsis[i]); !r) return r << " periapsis " << i;
        if (actual.dominant[i] != expected.dominant[i] || actual.partner[i] != expected.partner[i]) {
            return ::testing::AssertionFailure() << "diagnostic partners differ at " << i;
        }
    }
    return ::testing::AssertionSuccess();
}

// The name becomes part of the test's name, so it must be unique within its suite and made of
// letters, digits or underscores. Only SmallSystemsSameBits reads pointMasses.
struct ModeCase {
    const char* name;
    SimulationParameters parameters;
    double attractorShare = 0.7;  // small shares hand several blocks to one chunk
    bool pointMasses = false;     // every radius 0
    friend void PrintTo(const ModeCase& c, std::ostream* out) { *out << c.name; }
};

class SameBitsEverywhere : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SameBitsEverywhere, AnyPathAnyThreadCount) {
    CPUComputationLayer layer;
    AddRandomScene(layer, 2003, 42, GetParam().attractorShare);  // 2003: a scalar tail
    // Buffer 0 holds the scene; in buffer 2 every body sits at the origin, so
    // every pair is coincident (zeros, and under softening 0 infinities and NaNs).
    const SimulationParameters parameters = GetParam().parameters;
    // The scalar path is listed as well, since its own result must not change with the thread
    // count.
    std::vector<GravityPath> paths{GravityPath::Scalar, GravityPath::Automatic};
    if (VectorKernelSupported()) paths.push_back(GravityPath::Vector);
    for (const int buffer : {0, 2}) {
        Results reference;
        {
            // The limit lasts to the end of this block, so it is gone before the loop below sets
            // its own.
            const ThreadLimit one(1);
            CalculateAccelerationOn(layer.state, layer.attractorGather, buffer, parameters, GravityPath::Scalar);
            reference = Snapshot(layer, buffer);
        }
        for (const GravityPath path : paths) {
            for (const int threads : {1, 2, 3, AvailableThreads()}) {
                const ThreadLimit count(threads);
                // The 9s replace what the previous run left; without them a body that this run
                // skipped would still hold the right answer and pass.
                layer.state.buffers[buffer].acceleration.assign(layer.BodyCount(), Vector3d{9, 9, 9});
                layer.state.derived.rocheRadius.assign(layer.BodyCount(), 9.0);
                CalculateAccelerationOn(layer.state, layer.attractorGather, buffer, parameters, path);
                EXPECT_TRUE(Identical(Snapshot(layer, buffer), reference))
                    << "buffer " << buffer << ", path " << static_cast<int>(path) << ", " << threads << " threads";
            }
        }
    }
}

// All four cases use the same seed and body count, so they share one scene, except that
// FewAttractors flags about 20 of the 2003 bodies instead of about 1400.
INSTANTIATE_TEST_SUITE_P(Gravity, SameBitsEverywhere,
                         ::testing::Values(ModeCase{"Clamp", Parameters(0.75, 0)},
                                           ModeCase{"Softened", Parameters(0.75, 2, 1e-4)},
                                           // Coincident pairs give inf and NaN: those bits must agree too.
                                           ModeCase{"SoftenedByZero", Parameters(0.75, 2, 0.0)},
                                           ModeCase{"FewAttractors", Parameters(0.75, 0), 0.01}),
                         [](const auto& info) { return std::string(info.param.name); });

// Small systems take the vector kernel in one short block (fewer bodies than
// a block, or the bodies past the last full one) and, below the vector
// diagnostics' attractor count, the scalar diagnostics: every size from one
// body to past two blocks, and attractor counts on both sides of that
// threshold, with many diagnostics bodies, against the scalar reference.
// Point masses take the vector diagnostics from fewer attractors.
class SmallSystemsSameBits : public ::testing::TestWithParam<ModeCase> {};

TEST_P(SmallSystemsSameBits, AsTheScalarReference) {
    std::vector<GravityPath> paths{GravityPath::Automatic};
    if (VectorKernelSupported()) paths.push_back(GravityPath::Vector);
    const SimulationParameters parameters = GetParam().parameters;
    // A share of 1.0 makes every body an attractor, so the attractor count follows n; the case's
    // own share gives mixed lists.
    for (const double attractorShare : {1.0, GetParam().attractorShare}) {
        for (int n = 1; n <= 40; ++n) {
            // A new layer for each size brings a new gather, so nothing kept for one size can
            // serve the next.
            CPUComputationLayer layer;
            AddRandomScene(layer, n, 1000 + static_cast<std::uint64_t>(n), attractorShare, 0.3, GetParam().pointMasses);
            for (const int buffer : {0, 2}) {
                CalculateAccelerationOn(layer.state, layer.attractorGather, buffer, parameters, GravityPath::Scalar);
                const Results reference = Snapshot(layer, buffer);
                for (const GravityPath path : paths) {
                    for (int call = 0; call < 2; ++call) {  // the second with the gather as the first left it
                        layer.state.buffers[buffer].acceleration.assign(layer.BodyCount(), Vector3d{9, 9, 9});
                        layer.state.derived.rocheRadius.assign(layer.BodyCount(), 9.0);
                        CalculateAccelerationOn(layer.state, layer.attractorGather, buffer, parameters, path);
                        ASSERT_TRUE(Identical(Snapshot(layer, buffer), reference))
                            << n << " bodies, " << layer.state.Attractors().size() << " attractors, buffer " << buffer
                            << ", path " << static_cast<int>(path);
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gravity, SmallSystemsSameBits,
                         ::testing::Values(ModeCase{"Clamp", Parameters(0.75, 0), 0.5},
                                           ModeCase{"Softened", Parameters(0.75, 2, 1e-4), 0.5},
                                           ModeCase{"SoftenedByZero", Parameters(0.75, 2, 0.0), 0.5},
                                           ModeCase{"PointMasses", Parameters(0.75, 0), 0.5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The Roche radius skips its power, cube root and logarithm when a bound
// shows a partner cannot give a new minimum; here every partner is evaluated.
TEST(GravityReference, RocheRadiusIsTheSmallestOverEveryPartner) {
    CPUComputationLayer layer;
    AddRandomScene(layer, 600, 11);
    // The flags are set directly in the layer's array, before the first calculation, so no gather
    // has yet resolved the old ones. Every body then has a Roche radius to check.
    for (std::size_t i = 0; i < layer.BodyCount(); ++i) layer.state.properties.flags[i] |= BodyFlags_OrbitDiagnostics;
    for (const GravityPath path : {GravityPath::Scalar, GravityPath::Automatic}) {
        CalculateAccelerationOn(layer.state, layer.attractorGather, 0, Parameters(1.0, 0), path);
        for (std::size_t i = 0; i < layer.BodyCount(); ++i) {
            // Stays the expected value for a body to which no partner gives a smaller radius.
            double smallest = std::numeric_limits<double>::max();
            for (const BodyId id : layer.state.Attractors()) {
                const std::size_t j = static_cast<std::size_t>(layer.state.bodyIdToIndex.at(id));
                if (j == i) continue;
                // Two bodies without a group both hold ORRERY_NONE, which must not count as
                // sharing one.
                const bool grouped = layer.state.properties.group[i] != ORRERY_NONE &&
                                     layer.state.properties.group[i] == layer.state.properties.group[j];
                // The scale is that of body i, and only 0 drops the partner; 0.5, 2 and -1 leave
                // the radius as it would be without a group.
                if (grouped && layer.state.properties.groupGravityScale[i] == 0.0) continue;
                const Vector3d pi = layer.state.buffers[0].position[i];
                const Vector3d pj = layer.state.buffers[0].position[j];
                const double dx = pj.x - pi.x, dy = pj.y - pi.y, dz = pj.z - pi.z;
                const double r2 = dx * dx + dy * dy + dz * dz;
                // The body's mass over the partner's. If either is 0 the formula below ends in
                // NaN, which fails the comparison with smallest, so such a pair never sets the
                // minimum.
                const double q = layer.state.properties.mass[i] / layer.state.properties.mass[j];
                const double s = math::PowTwoThirds(q);
                const double L = math::Log(1.0 + math::Cbrt(q));
                // The grouping of the operations matters as much as the formula, since another
                // order may round differently and the check is bit for bit. For equal masses q =
                // 1, s = 1 and L = ln 2, so rL is about 0.328 of the distance.
                const double rL = ((std::sqrt(r2) * 0.42434) * s) / (s * 0.6 + L);
                if (rL < smallest) smallest = rL;
            }
            ASSERT_TRUE(SameBits(layer.state.derived.rocheRadius[i], smallest))
                << "body " << i << ", path " << int(path);
        }
    }
}

TEST(GravityReference, AgreesWithALongDoubleSum) {
    CPUComputationLayer layer;
    test::Random random(7);
    const auto unit = [&] { return random.Between(-1.0, 1.0); };
    const int n = 1000;
    for (int k = 0; k < n; ++k) {
        // Masses lie between 0.5 and 2.5. The sum below takes in every other body at full
        // strength, so it relies on the scene's defaults making each one an ungrouped attractor.
        AddBody(layer, {.id = k, .position = {unit(), unit(), unit()}, .mass = 1.5 + unit(),
                        .radius = 1e-3});
    }
    const double G = 0.3;
    layer.CalculateAcceleration(0, Parameters(G, 0));

    double worst = 0.0;
    for (int i = 0; i < n; ++i) {
        const Vector3d pi = layer.state.buffers[0].position[i];
        long double sum[3] = {0, 0, 0};
        long double magnitude = 0;
        for (int j = 0; j < n; ++j) {
            if (j == i) continue;
            const Vector3d pj = layer.state.buffers[0].position[j];
            // The cast comes before the subtraction, so the difference is not first rounded to
            // double.
            const long double d[3] = {(long double)pj.x - pi.x, (long double)pj.y - pi.y, (long double)pj.z - pi.z};
            const long double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            const long double contact =
                (long double)layer.state.properties.radius[i] + layer.state.properties.radius[j];
            // The distance is held at no less than the sum of the radii, 0.002 here: a pair 0.001
            // apart gets w = 500 instead of 1000.
            const long double w = 1.0L / std::sqrt(std::max(r2, contact * contact));
            const long double scale = w * w * w * layer.state.properties.mass[j] * G;
            for (int c = 0; c < 3; ++c) sum[c] += d[c] * scale;
            // Adds the length of each pull, so that opposite pulls do not cancel as they do in
            // sum.
            magnitude += std::sqrt(r2) * scale;
        }
        const Vector3d a = layer.state.buffers[0].acceleration[i];
        const long double error = std::sqrt((a.x - sum[0]) * (a.x - sum[0]) + (a.y - sum[1]) * (a.y - sum[1]) +
                                            (a.z - sum[2]) * (a.z - sum[2]));
        // The error is measured against the summed lengths, not the net acceleration, which can be
        // close to zero where pulls balance while the rounding error still follows the size of the
        // terms.
        worst = std::max(worst, static_cast<double>(error / magnitude));
    }
    // About 450 times the spacing of doubles at 1, which leaves room for the rounding of a
    // thousand added terms.
    EXPECT_LT(worst, 1e-13);
}

}  // namespace
}  // namespace orrery
