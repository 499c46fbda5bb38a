// Accelerations and orbit diagnostics against values formed in the test from
// the force law as written: ((d w) w) w (m_j G), summed in attractor-list order.
#include "gravity/Gravity.h"
#include "gravity/OrbitElements.h"

#include "gravity/GravityPaths.h"
#include "gravity/GravityScene.h"
#include "support/Bits.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace orrery {
namespace {

using test::AddBody;
using test::AvailablePaths;
using test::PathName;
using test::Parameters;
using test::SameBits;
using test::SceneBody;

// The value a running minimum starts from. A body whose Roche radius or periapsis diagnostic finds
// no partner must still hold exactly this.
constexpr double kMax = std::numeric_limits<double>::max();

// Pull and both w helpers call this as Sub(pj, pi), so the difference points from the pulled body
// towards the attractor and a positive factor attracts.
Vector3d Sub(const Vector3d& a, const Vector3d& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// The pull of a body at pj with mass mj on a body at pi, given w.
Vector3d Pull(const Vector3d& pi, const Vector3d& pj, double mj, double G, double w) {
    const Vector3d d = Sub(pj, pi);
    // Floating-point products depend on grouping and the results are compared bit for bit. Each
    // component is therefore multiplied by w three times from the left, and mj * G is formed first
    // as its own factor; w * w * w taken beforehand could differ in the last bit.
    return {d.x * w * w * w * (mj * G), d.y * w * w * w * (mj * G), d.z * w * w * w * (mj * G)};
}

double ClampW(const Vector3d& pi, const Vector3d& pj, double ri, double rj) {
    const Vector3d d = Sub(pj, pi);
    const double r2 = d.x * d.x + d.y * d.y + d.z * d.z;
    // The squared distance never counts as less than the squared sum of radii. For kPi and kNear
    // with radii 0.3 and 0.4, r2 is 0.015 and the contact term is 0.49, so w is 1 / 0.7, about
    // 1.43, instead of about 8.2.
    return 1.0 / std::sqrt(std::max(r2, (ri + rj) * (ri + rj)));
}

double SoftW(const Vector3d& pi, const Vector3d& pj, double epsilon) {
    const Vector3d d = Sub(pj, pi);
    // Epsilon goes in unsquared and as the first term, since another order of addition may round
    // differently. For kPi and kNear with epsilon 1e-3 the root is taken of 0.016, giving w of
    // about 7.9.
    return 1.0 / std::sqrt(epsilon + d.x * d.x + d.y * d.y + d.z * d.z);
}

Vector3d Scaled(double f, const Vector3d& a) { return {f * a.x, f * a.y, f * a.z}; }
// Flips signs without rounding. A zero component becomes -0.0, which FromZero turns back into
// +0.0.
Vector3d Negated(const Vector3d& a) { return {-a.x, -a.y, -a.z}; }
Vector3d Sum(const Vector3d& a, const Vector3d& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
// The sum as the library forms it: starting at +0.0.
Vector3d FromZero(const Vector3d& a) { return Sum({0.0, 0.0, 0.0}, a); }

// Runs both code paths on copies of one scene: each must give the expected bits.
class GravityPaths : public ::testing::TestWithParam<GravityPath> {
protected:
    // The path comes from the test parameter, so each TEST_P body runs once for each available
    // path and never names one itself.
    void Run(std::int32_t buffer, const SimulationParameters& parameters) {
        CalculateAccelerationOn(layer.state, layer.attractorGather, buffer, parameters, GetParam());
    }
    // Returns a reference into the live state: a later Run on the same buffer changes what it
    // shows.
    const Vector3d& Acceleration(std::size_t i, int buffer = 0) const {
        return layer.state.buffers[buffer].acceleration[i];
    }

    // GoogleTest builds a new fixture for each test, so the layer and its gather start empty, and
    // bodies get dense indices in the order the test adds them.
    CPUComputationLayer layer;
};

// Enough bystanders (no attractors, far away) that the bodies under test sit
// in a full vector block; they do not change the tested bodies' values.
void AddBystanders(CPUComputationLayer& layer, int count) {
    // Ids from 1000 up stay clear of the ids the tests use for their own bodies.
    for (int k = 0; k < count; ++k) {
        AddBody(layer, {.id = 1000 + k, .position = {1e6 + k, 0, 0}, .mass = 1.0, .flags = 0});
    }
}

// ---- The pair rule, one table ------------------------------------------------

struct PairCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    SceneBody i;  // the body under test, dense index 1 (no diagnostics)
    SceneBody j;  // the one attractor, dense index 2
    // The arguments of Parameters are G, the mode and the softening value.
    SimulationParameters parameters;
    // f and the sign that the rule gives; w by the clamp or by softening.
    double f;
    // One flag for the pair, not one for each body: two repulsive bodies still turn the pull round
    // once.
    bool negated;
    // Set by hand for each case and not worked out from the mode, so the expected value does not
    // repeat the choice under test.
    bool softened;
    // Test listings show the case by its name, not as a dump of its bytes.
    friend void PrintTo(const PairCase& c, std::ostream* out) { *out << c.name; }
};

constexpr Vector3d kPi{0.5, -0.25, 2.0};
constexpr Vector3d kPj{1.75, 0.5, -1.0};
constexpr Vector3d kNear{0.6, -0.2, 2.05};  // within the sum of radii of kPi

// Each case is built so that a wrong rule shows. Modes 1 and -7 carry a softening of 9.0, which
// would shrink the pull if it were used. GroupHalf gives the partner scale 3.0, yet f is 0.5: the
// pulled body's own scale counts. NoGroupNeverMatches has scales of 0.0, so treating ORRERY_NONE
// as a shared group would remove the pull. In RepulsiveInGroup the two signs cancel: -2 times the
// negated pull is twice the plain one.
const PairCase kPairCases[] = {
    {"ClampApart", {.id = 10, .position = kPi, .mass = 3.0, .radius = 0.1, .flags = 0},
     {.id = 20, .position = kPj, .mass = 7.0, .radius = 0.2}, Parameters(0.5, 0), 1.0, false, false},
    {"ClampOverlapping", {.id = 10, .position = kPi, .mass = 3.0, .radius = 0.3, .flags = 0},
     {.id = 20, .position = kNear, .mass = 7.0, .radius = 0.4}, Parameters(0.5, 0), 1.0, false, false},
    {"ModeOneIsClamp", {.id = 10, .position = kPi, .mass = 3.0, .radius = 0.3, .flags = 0},
     {.id = 20, .position = kNear, .mass = 7.0, .radius = 0.4}, Parameters(0.5, 1, 9.0), 1.0, false, false},
    {"ModeMinusSevenIsClamp", {.id = 10, .position = kPi, .mass = 3.0, .radius = 0.3, .flags = 0},
     {.id = 20, .position = kNear, .mass = 7.0, .radius = 0.4}, Parameters(0.5, -7, 9.0), 1.0, false, false},
    {"SofteningIgnoresRadii", {.id = 10, .position = kPi, .mass = 3.0, .radius = 0.3, .flags = 0},
     {.id = 20, .position = kNear, .mass = 7.0, .radius = 0.4}, Parameters(0.5, 2, 1e-3), 1.0, false, true},
    {"SofteningZero", {.id = 10, .position = kPi, .mass = 3.0, .radius = 0.3, .flags = 0},
     {.id = 20, .position = kNear, .mass = 7.0, .radius = 0.4}, Parameters(0.5, 2, 0.0), 1.0, false, true},
    {"GroupHalf", {.id = 10, .position = kPi, .mass = 3.0, .flags = 0, .group = 4, .groupScale = 0.5},
     {.id = 20, .position = kPj, .mass = 7.0, .group = 4, .groupScale = 3.0}, Parameters(0.5, 0), 0.5, false, false},
    {"GroupsDiffer", {.id = 10, .position = kPi, .mass = 3.0, .flags = 0, .group = 4, .groupScale = 0.5},
     {.id = 20, .position = kPj, .mass = 7.0, .group = 5, .groupScale = 0.5}, Parameters(0.5, 0), 1.0, false, false},
    {"NoGroupNeverMatches", {.id = 10, .position = kPi, .mass = 3.0, .flags = 0, .group = ORRERY_NONE, .groupScale = 0.0},
     {.id = 20, .position = kPj, .mass = 7.0, .group = ORRERY_NONE, .groupScale = 0.0}, Parameters(0.5, 0), 1.0, false,
     false},
    {"RepulsiveBody", {.id = 10, .position = kPi, .mass = 3.0, .flags = BodyFlags_Repulsive},
     {.id = 20, .position = kPj, .mass = 7.0}, Parameters(0.5, 0), 1.0, true, false},
    {"RepulsivePartner", {.id = 10, .position = kPi, .mass = 3.0, .flags = 0},
     {.id = 20, .position = kPj, .mass = 7.0, .flags = BodyFlags_Attractor | BodyFlags_Repulsive}, Parameters(0.5, 0),
     1.0, true, false},
    {"RepulsiveBothOnce", {.id = 10, .position = kPi, .mass = 3.0, .flags = BodyFlags_Repulsive},
     {.id = 20, .position = kPj, .mass = 7.0, .flags = BodyFlags_Attractor | BodyFlags_Repulsive}, Parameters(0.5, 0),
     1.0, true, false},
    {"RepulsiveInGroup", {.id = 10, .position = kPi, .mass = 3.0, .flags = BodyFlags_Repulsive, .group = 1,
                          .groupScale = -2.0},
     {.id = 20, .position = kPj, .mass = 7.0, .group = 1}, Parameters(0.5, 0), -2.0, true, false},
};

class PairRule : public ::testing::TestWithParam<std::tuple<PairCase, GravityPath>> {};

TEST_P(PairRule, OneContribution) {
    const auto& [c, path] = GetParam();
    CPUComputationLayer layer;
    // Index 0 (diagnostics by index) is a far bystander; i is index 1, j index 2.
    AddBody(layer, {.id = 1, .position = {1e6, 0, 0}, .flags = 0});
    // The order of these calls fixes the dense indices that the checks below read, so i must stay
    // second.
    AddBody(layer, c.i);
    AddBody(layer, c.j);
    AddBystanders(layer, 6);
    CalculateAccelerationOn(layer.state, layer.attractorGather, 0, c.parameters, path);

    const double G = c.parameters.GravitationalConstant;
    // Only the clamp uses the radii and only softening uses the Softening value.
    const double w = c.softened ? SoftW(c.i.position, c.j.position, c.parameters.Softening)
                                : ClampW(c.i.position, c.j.position, c.i.radius, c.j.radius);
    Vector3d a = Pull(c.i.position, c.j.position, c.j.mass, G, w);
    if (c.negated) a = Negated(a);
    // With one attractor the sum is a single term added to +0.0.
    EXPECT_TRUE(SameBits(layer.state.buffers[0].acceleration[1], FromZero(Scaled(c.f, a))));
    // Body 1 has an attractor but neither index 0 nor the diagnostics flag, so its diagnostics
    // must keep their start values.
    EXPECT_EQ(layer.state.derived.dominantAttractor[1], kNoBody);
    EXPECT_EQ(layer.state.derived.shortestPeriodPartner[1], kNoBody);
    EXPECT_TRUE(SameBits(layer.state.derived.rocheRadius[1], kMax));
    EXPECT_TRUE(SameBits(layer.state.derived.minimumPeriapsis[1], kMax));
}

INSTANTIATE_TEST_SUITE_P(Gravity, PairRule,
                         ::testing::Combine(::testing::ValuesIn(kPairCases), ::testing::ValuesIn(AvailablePaths())),
                         [](const auto& info) {
                             // PathName takes GoogleTest's parameter info, so one is rebuilt from
                             // the path half of the tuple.
                             return std::string(std::get<0>(info.param).name) +
                                    PathName({std::get<1>(info.param), info.index});
                         });

// ---- Scenes of several bodies ---------------------------------------------------

TEST_P(GravityPaths, SumsInListOrderAndSkipsItself) {
    // Three attractors and a non-attractor; the list order is 30, 10, 20.
    AddBody(layer, {.id = 10, .position = {0, 0, 0}, .mass = 1.0, .flags = 0});
    AddBody(layer, {.id = 20, .position = {1, 2, 3}, .mass = 2.0});
    AddBody(layer, {.id = 30, .position = {-3, 0.5, 1}, .mass = 5.0});
    AddBody(layer, {.id = 40, .position = {0.25, -4, 2}, .mass = 9.0, .flags = 0});
    BodyData flags{};
    flags.BodyId = 10;
    flags.Flags = BodyFlags_Attractor;
    // The mask names only the flags. The zeros in the other fields of this BodyData must not reach
    // the arrays, as the sums below still use mass 1.0 for body 10.
    layer.WriteBodyDataToArrays(flags, BodyDataFields_Flags);
    // Body 10 joins when its flag is set, so it comes after 20 and 30 although its dense index is
    // 0. The sums below rely on this order, hence the ASSERT.
    ASSERT_EQ(layer.state.Attractors(), (std::vector<BodyId>{20, 30, 10}));
    AddBystanders(layer, 4);
    Run(0, Parameters(1.5, 0));

    // Positions and masses by dense index: 0 to 3 stand for ids 10, 20, 30 and 40.
    const Vector3d p[] = {{0, 0, 0}, {1, 2, 3}, {-3, 0.5, 1}, {0.25, -4, 2}};
    const double m[] = {1.0, 2.0, 5.0, 9.0};
    auto pull = [&](int i, int j) { return Pull(p[i], p[j], m[j], 1.5, ClampW(p[i], p[j], 0.0, 0.0)); };
    // Follows the list, not the indices: body 0 takes index 1, then 2, and skips itself.
    EXPECT_TRUE(SameBits(Acceleration(0), Sum(FromZero(pull(0, 1)), pull(0, 2))));
    EXPECT_TRUE(SameBits(Acceleration(1), Sum(FromZero(pull(1, 2)), pull(1, 0))));
    EXPECT_TRUE(SameBits(Acceleration(2), Sum(FromZero(pull(2, 1)), pull(2, 0))));
    // Body 40 does not attract, so it takes all three pulls, and its own mass of 9.0 enters no
    // sum.
    EXPECT_TRUE(SameBits(Acceleration(3), Sum(Sum(FromZero(pull(3, 1)), pull(3, 2)), pull(3, 0))));
}

TEST_P(GravityPaths, GroupScaleZeroIgnoresEachOtherEntirely) {
    // Coincident under softening 0: were the pair not skipped, 0 * inf would be NaN.
    AddBody(layer, {.id = 1, .position = {1, 1, 1}, .mass = 2.0, .group = 3, .groupScale = 0.0});
    AddBody(layer, {.id = 2, .position = {1, 1, 1}, .mass = 4.0, .group = 3, .groupScale = 0.0});
    // Lies at distance 5 from the coincident pair, so an ignored pair with a finite w is covered
    // as well.
    AddBody(layer, {.id = 3, .position = {4, 5, 1}, .mass = 1.0, .flags = 0, .group = 3, .groupScale = 0.0});
    AddBystanders(layer, 5);
    Run(0, Parameters(1.0, 2, 0.0));
    EXPECT_TRUE(SameBits(Acceleration(0), Vector3d{0, 0, 0}));
    EXPECT_TRUE(SameBits(Acceleration(1), Vector3d{0, 0, 0}));
    EXPECT_TRUE(SameBits(Acceleration(2), Vector3d{0, 0, 0}));
    // Index 0 wants diagnostics, and finds nothing.
    EXPECT_EQ(layer.state.derived.dominantAttractor[0], kNoBody);
    // Two attractors are in the list, so this shows that an ignored partner is left out of the
    // diagnostics too, not only out of the sum.
    EXPECT_EQ(layer.state.derived.shortestPeriodPartner[0], kNoBody);
    EXPECT_TRUE(SameBits(layer.state.derived.rocheRadius[0], kMax));
    EXPECT_TRUE(SameBits(layer.state.derived.minimumPeriapsis[0], kMax));
}

TEST_P(GravityPaths, CoincidentBodiesUnderTheClampPullNothing) {
    // The radii add up to 0.75, so w is the finite 1 / 0.75 and the zero difference gives a zero
    // pull. With both radii 0, w would be infinite and 0 * inf a NaN.
    AddBody(layer, {.id = 1, .position = {2, -1, 3}, .mass = 2.0, .radius = 0.5});
    AddBody(layer, {.id = 2, .position = {2, -1, 3}, .mass = 4.0, .radius = 0.25});
    AddBystanders(layer, 6);
    Run(0, Parameters(1.0, 0));
    EXPECT_TRUE(SameBits(Acceleration(0), Vector3d{0, 0, 0}));
    EXPECT_TRUE(SameBits(Acceleration(1), Vector3d{0, 0, 0}));
}

TEST_P(GravityPaths, EmptyAttractorListGivesStartValues) {
    for (int k = 0; k < 9; ++k) AddBody(layer, {.id = k, .position = {double(k), 0, 0}, .flags = 0});
    // Stale values, one for each of the nine bodies: a call that returned early on an empty list
    // would leave them in place.
    layer.state.derived.dominantAttractor.assign(9, 77);
    layer.state.derived.rocheRadius.assign(9, 1.0);
    Run(0, Parameters(1.0, 0));
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_TRUE(SameBits(Acceleration(i), Vector3d{0, 0, 0}));
        EXPECT_EQ(layer.state.derived.dominantAttractor[i], kNoBody);
        EXPECT_EQ(layer.state.derived.shortestPeriodPartner[i], kNoBody);
        EXPECT_TRUE(SameBits(layer.state.derived.rocheRadius[i], kMax));
        EXPECT_TRUE(SameBits(layer.state.derived.minimumPeriapsis[i], kMax));
    }
}

TEST_P(GravityPaths, ReadsAndWritesOnlyTheGivenBuffer) {
    AddBody(layer, {.id = 1, .position = {0, 0, 0}, .mass = 2.0});
    AddBody(layer, {.id = 2, .position = {1, 0, 0}, .mass = 4.0});
    AddBystanders(layer, 6);
    // Buffer 0 keeps the positions given above, a pair along x. In buffer 3 the difference is (0,
    // -3, 4) with length 5, so a pull formed from the wrong buffer would have an x component.
    layer.state.buffers[3].position[0] = {0, 3, 0};
    layer.state.buffers[3].position[1] = {0, 0, 4};
    Run(3, Parameters(1.0, 0));
    const Vector3d p0{0, 3, 0};
    const Vector3d p1{0, 0, 4};
    EXPECT_TRUE(SameBits(Acceleration(0, 3), FromZero(Pull(p0, p1, 4.0, 1.0, ClampW(p0, p1, 0, 0)))));
    EXPECT_TRUE(SameBits(Acceleration(1, 3), FromZero(Pull(p1, p0, 2.0, 1.0, ClampW(p1, p0, 0, 0)))));
    // The other four buffers must still hold zeros; buffer 0 has a pair that would give a nonzero
    // pull if it were computed.
    for (int b : {0, 1, 2, 4}) EXPECT_TRUE(SameBits(Acceleration(0, b), Vector3d{0, 0, 0})) << "buffer " << b;
}

TEST_P(GravityPaths, BufferIndexOutsideTheRangeFailsBeforeWriting) {
    AddBody(layer, {.id = 1, .position = {0, 0, 0}, .mass = 2.0});
    AddBody(layer, {.id = 2, .position = {1, 0, 0}, .mass = 4.0});
    layer.state.SettleComputedArrays();
    layer.state.derived.rocheRadius.assign(2, 5.0);
    // A full copy, not a reference, so the comparison at the end is with the values from before
    // the calls.
    const auto before = layer.state.buffers;
    // One past the last buffer and one below the first.
    for (std::int32_t index : {5, -1}) {
        EXPECT_THROW(Run(index, Parameters(1.0, 0)), std::out_of_range) << index;
        EXPECT_EQ(layer.state.buffers[0].acceleration[0].x, 0.0);
        EXPECT_EQ(layer.state.derived.rocheRadius, BodyArray<double>(2, 5.0));
        // No call has succeeded on this layer yet, so a count of 0 shows that the index is checked
        // before the gather is filled.
        EXPECT_EQ(layer.attractorGather.count, 0u);
    }
    for (int b = 0; b < kBufferCount; ++b) {
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_TRUE(SameBits(layer.state.buffers[b].acceleration[i], before[b].acceleration[i]));
    }
}

TEST_P(GravityPaths, NoBodiesNothingToDo) {
    // Buffer 0 is a valid index even with no bodies, so the call must return without throwing.
    Run(0, Parameters(1.0, 0));
    EXPECT_EQ(layer.BodyCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Gravity, GravityPaths, ::testing::ValuesIn(AvailablePaths()), PathName);

}  // namespace
}  // namespace orrery
