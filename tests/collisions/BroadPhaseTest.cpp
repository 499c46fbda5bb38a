// The grid and all-pairs broad phases against the plain loops, on scenes made
// to break a spatial search: pairs exactly at the bound on cell boundaries,
// sizes over many orders of magnitude, a few very fast bodies, everything at
// one point, positions with few bits left below the point, NaN, infinities
// and overflow. Each is run with 1, 2, 3 and all threads.
#include "collisions/BroadPhase.h"
#include "collisions/LiteralCollisions.h"
#include "cpu/CPUComputationLayer.h"
#include "support/LayerInvariants.h"
#include "support/Random.h"
#include "util/Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace orrery::test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();

// Flags of a scene body that takes a random mix of bits.
constexpr std::uint32_t kAnyFlags = 0xFFFFFFFF;

struct SceneBody {
    Vector3d start;
    Vector3d end;
    double radius;
    std::uint32_t flags = kAnyFlags;
};

template <typename T>
void Shuffle(std::vector<T>& items, Random& random) {
    for (std::size_t k = items.size(); k > 1; --k) {
        std::swap(items[k - 1], items[random.Below(static_cast<std::uint32_t>(k))]);
    }
}

Vector3d InBox(Random& random, double side) {
    return {random.Between(0.0, side), random.Between(0.0, side), random.Between(0.0, side)};
}

// Moves the start away from the end by up to `step` on each axis.
Vector3d Near(Random& random, const Vector3d& end, double step) {
    return {end.x + random.Between(-step, step), end.y + random.Between(-step, step),
            end.z + random.Between(-step, step)};
}

// A lattice of spacing s = 2^-5, a power of two like the cells, so that
// bodies sit exactly on cell boundaries. Radii are s/2 or one step of the
// last bit either side, and some bodies travel exactly s/4 with radius s/4:
// many neighbour pairs have a bound equal to their distance (rejected, the
// test is strict) or one bit above it (accepted). Others travel s/2 with
// radius s/2 or s, and touch their neighbours.
std::vector<SceneBody> CellBoundaries(Random& random) {
    const double s = 0x1p-5;
    const double radii[] = {std::nextafter(s / 2, 0.0), s / 2, std::nextafter(s / 2, 1.0)};
    std::vector<SceneBody> bodies;
    for (int x = 0; x < 12; ++x) {
        for (int y = 0; y < 12; ++y) {
            for (int z = 0; z < 12; ++z) {
                const Vector3d end{x * s, y * s, z * s};
                switch (random.Below(6)) {
                    case 0: bodies.push_back({{end.x - s / 4, end.y, end.z}, end, s / 4}); break;
                    case 1: bodies.push_back({{end.x, end.y - s / 2, end.z}, end, random.Below(2) ? s / 2 : s}); break;
                    default: bodies.push_back({end, end, radii[random.Below(3)]}); break;
                }
            }
        }
    }
    return bodies;
}

// Pairs whose bound, summed in the pair test's order, exceeds the sum of the
// two reaches (|radius| + travel, each rounded) by two ulps or more, placed
// at the largest distance the test still accepts: the partner ends on the
// edge of its grid (alone at the lowest x of its level, or on a cell
// boundary behind an anchor body), the checking body just outside the reach
// sum. Without the anchor, a search box of the reaches' sum alone misses
// every one of them.
std::vector<SceneBody> BoundsAboveTheReaches(Random& random, bool anchored) {
    const double rj = 4.947078997643913;  // one partner size for all: its level's largest reach
    const double tj = 1.5946450262510115;
    std::vector<SceneBody> bodies;
    if (anchored) {
        // Same size, so the same level; puts a cell boundary at x = 0.
        bodies.push_back({{-1024.0, 0.0, tj}, {-1024.0, 0.0, 0.0}, rj, flag::Collidable});
    }
    const auto exponent = [&random] { return static_cast<int>(random.Below(7)) - 3; };
    for (int k = 0; k < 20;) {
        const double ri = random.Between(0.5, 1.0) * std::ldexp(1.0, exponent());
        const double ti = random.Between(0.5, 1.0) * std::ldexp(1.0, exponent());
        const double bound = rj + (ti + ri) + tj;
        const double reaches = (ri + ti) + (rj + tj);
        double d = std::nextafter(bound, 0.0);
        while (d * d >= bound * bound) d = std::nextafter(d, 0.0);
        if (!(d > reaches)) continue;
        const double y = 100.0 * k++;
        // Travel along z, so that the distance moved is exactly t.
        bodies.push_back({{0.0, y, tj}, {0.0, y, 0.0}, rj, flag::Collidable});
        bodies.push_back({{-d, y, ti}, {-d, y, 0.0}, ri, flag::ChecksCollisions});
    }
    return bodies;
}

// Radii from 1e-6 to 0.3 spread evenly in their logarithm, and a few bodies
// of radius 10 to 1000 among them.
std::vector<SceneBody> HugeAndTinyRadii(Random& random) {
    std::vector<SceneBody> bodies;
    for (int k = 0; k < 2500; ++k) {
        const Vector3d end = InBox(random, 4.0);
        bodies.push_back({Near(random, end, 0.01), end, std::pow(10.0, random.Between(-6.0, -0.5))});
    }
    for (int k = 0; k < 6; ++k) {
        const Vector3d end = InBox(random, 4.0);
        bodies.push_back({end, end, std::pow(10.0, random.Between(1.0, 3.0))});
    }
    Shuffle(bodies, random);
    return bodies;
}

// Bodies of radius 0.02 in a cube, moving a little.
std::vector<SceneBody> SlowBodies(Random& random, int count, double side) {
    std::vector<SceneBody> bodies;
    for (int k = 0; k < count; ++k) {
        const Vector3d end = InBox(random, side);
        bodies.push_back({Near(random, end, 0.005), end, 0.02});
    }
    return bodies;
}

// Slow bodies, and a dozen that cross much of the box within the interval.
std::vector<SceneBody> FewFastBodies(Random& random) {
    std::vector<SceneBody> bodies = SlowBodies(random, 2500, 2.0);
    for (int k = 0; k < 12; ++k) {
        const Vector3d end = InBox(random, 2.0);
        bodies.push_back({Near(random, end, 3.0), end, 0.01});
    }
    Shuffle(bodies, random);
    return bodies;
}

// Every body ends at one point; some start there too, some have no radius.
std::vector<SceneBody> OnePoint(Random& random) {
    const Vector3d point{0.5, -2.0, 7.0};
    std::vector<SceneBody> bodies;
    for (int k = 0; k < 300; ++k) {
        const Vector3d start = k % 3 == 0 ? point : Near(random, point, 0.1);
        bodies.push_back({start, point, k % 4 == 0 ? 0.0 : random.Between(0.01, 1.0)});
    }
    return bodies;
}

// Far from the origin the positions are a lattice of the last bit's value
// (ulp), a different one on each axis. Radii and travel are a few ulps, so
// every distance, bound and square is at the limit of the precision.
std::vector<SceneBody> FarFromTheOrigin(Random& random, double offset, int cells) {
    const Vector3d origin{offset, -3.0 * offset, 0.5 * offset};
    const Vector3d ulp{std::nextafter(origin.x, kInf) - origin.x, std::nextafter(origin.y, kInf) - origin.y,
                       std::nextafter(origin.z, kInf) - origin.z};
    const auto cell = [&] { return static_cast<double>(random.Below(static_cast<std::uint32_t>(cells) + 1)); };
    const auto step = [&] { return static_cast<double>(random.Below(3)) - 1.0; };
    std::vector<SceneBody> bodies;
    for (int k = 0; k < 2000; ++k) {
        const Vector3d end{origin.x + cell() * ulp.x, origin.y + cell() * ulp.y,
                           origin.z + cell() * ulp.z};
        const Vector3d start{end.x + step() * ulp.x, end.y + step() * ulp.y, end.z + step() * ulp.z};
        bodies.push_back({start, end, (random.Below(4)) * 0.5 * ulp.x});
    }
    return bodies;
}

// An ordinary scene with every kind of non-finite value put in.
std::vector<SceneBody> NonFinite(Random& random) {
    std::vector<SceneBody> bodies;
    for (int k = 0; k < 2000; ++k) {
        const Vector3d end = InBox(random, 3.0);
        SceneBody body{Near(random, end, 0.05), end, 0.1};
        switch (random.Below(24)) {
            case 0: body.end.x = kNaN; break;
            case 1: body.end.y = kInf; break;
            case 2: body.end.z = -kInf; break;
            case 3: body.start.x = kNaN; break;                  // travel NaN
            case 4: body.start.y = kInf; break;                  // travel infinite
            case 5: body.radius = kNaN; break;
            case 6: body.radius = kInf; break;
            case 7: body.radius = -kInf; break;
            case 8: body.radius = -0.25; break;                  // a negative radius still widens the bound
            case 9: body.radius = -0.0; break;
            case 10: body.radius = -kInf; body.start.y = kInf; break;  // -inf + inf: the bound is NaN
            default: break;
        }
        bodies.push_back(body);
    }
    return bodies;
}

// Values near the ends of the double range: differences and squares that
// overflow, reaches of 1e300 and more, subnormal positions and radii.
std::vector<SceneBody> RangeExtremes(Random& random) {
    const double coordinates[] = {kMax, -kMax, 1e300, -1e300, 1e154, 4e-310, -4e-310, 0.0, 1.0};
    const double radii[] = {0.0, 5e-324, 1e-310, 1.0, 1e150, 1e300, kMax};
    std::vector<SceneBody> bodies;
    for (int k = 0; k < 400; ++k) {
        const Vector3d end{coordinates[random.Below(9)], coordinates[random.Below(9)], coordinates[random.Below(9)]};
        const Vector3d start = random.Below(2) ? end : Vector3d{-end.x, end.y, 0.5 * end.z};
        bodies.push_back({start, end, radii[random.Below(7)]});
    }
    return bodies;
}

// Most bodies in a unit box, and a few far out, some close to each other
// there: the grids cover vast boxes with few bodies in most of their cells.
std::vector<SceneBody> SpreadOut(Random& random) {
    std::vector<SceneBody> bodies = SlowBodies(random, 2000, 1.0);
    for (int k = 0; k < 30; ++k) {
        const double far = std::pow(10.0, random.Between(6.0, 12.0));
        const Vector3d end{far, -far, random.Between(0.0, 1.0)};
        bodies.push_back({end, end, std::pow(10.0, random.Between(0.0, 3.0))});
    }
    for (int k = 0; k < 20; ++k) {
        const Vector3d end{1e12 + random.Between(0.0, 1.0), 1e12, 5e11};
        bodies.push_back({end, end, 0.3});
    }
    Shuffle(bodies, random);
    return bodies;
}

struct Scene {
    const char* name;
    std::function<std::vector<SceneBody>(Random&)> make;
    // So that a scene that went wrong cannot pass empty.
    std::size_t fewestCandidates;
    std::size_t fewestRecords;
};

const Scene kScenes[] = {
    {"cell boundaries", CellBoundaries, 1000, 500},
    {"bounds above the reaches, edge of the level", [](Random& r) { return BoundsAboveTheReaches(r, false); }, 20, 0},
    {"bounds above the reaches, on a cell boundary", [](Random& r) { return BoundsAboveTheReaches(r, true); }, 20, 0},
    {"huge and tiny radii", HugeAndTinyRadii, 2000, 4000},
    {"a few very fast bodies", FewFastBodies, 5000, 20},
    {"every body at one point", OnePoint, 10000, 10000},
    {"far from the origin (1e8)", [](Random& r) { return FarFromTheOrigin(r, 1e8, 40); }, 5000, 200},
    {"far from the origin (1e15)", [](Random& r) { return FarFromTheOrigin(r, 1e15, 40); }, 5000, 200},
    {"NaN and infinities", NonFinite, 50000, 50000},
    {"ends of the double range", RangeExtremes, 500, 300},
    {"spread out", SpreadOut, 200, 100},
};

// The scene drawn from the seed: bodies with BodyIds unlike their indices,
// their flags (or a random mix) set in a random order (so the collidable list
// is not in dense order).
void Load(CPUComputationLayer& layer, const Scene& scene, std::uint64_t seed) {
    Random random(seed);
    const std::vector<SceneBody> bodies = scene.make(random);
    const std::uint32_t bits[] = {flag::ChecksCollisions, flag::Collidable, flag::ChecksCollisions | flag::Collidable,
                                  flag::ChecksCollisions | flag::Collidable, 0};
    for (std::size_t k = 0; k < bodies.size(); ++k) {
        BodyData body = MakeBody(static_cast<BodyId>(k * 7 + 3), 0);
        body.Position = bodies[k].end;
        body.Radius = bodies[k].radius;
        layer.WriteBodyDataToArrays(body, field::All);
        layer.state.SettleComputedArrays();
        layer.state.buffers[kIntervalStartBuffer].position[k] = bodies[k].start;
    }
    std::vector<std::size_t> order(bodies.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    Shuffle(order, random);
    for (const std::size_t k : order) {
        const std::uint32_t flags = bodies[k].flags == kAnyFlags ? bits[random.Below(5)] : bodies[k].flags;
        BodyData body = MakeBody(static_cast<BodyId>(k * 7 + 3), flags);
        layer.WriteBodyDataToArrays(body, field::Flags);
        layer.state.SettleComputedArrays();
    }
}

// The broad phase's input taken from a layer, as collision detection makes it.
struct Input {
    explicit Input(const CPUComputationLayer& layer) {
        for (const BodyId id : layer.state.Collidables()) partners.push_back(layer.state.bodyIdToIndex.at(id));
        view = BroadPhaseInput{layer.state.buffers[kCurrentBuffer].position,
                               layer.state.buffers[kIntervalStartBuffer].position, layer.state.properties.radius,
                               layer.state.properties.flags, partners};
    }
    std::vector<std::int32_t> partners;
    BroadPhaseInput view;
};

const int kThreadCounts[] = {1, 2, 3, 0};  // 0: all

class ThreadCount {
public:
    explicit ThreadCount(int threads) : limit_(threads == 0 ? AvailableThreads() : threads) {}

private:
    ThreadLimit limit_;
};

TEST(BroadPhaseScenes, BothSearchesFindExactlyTheCandidatesOfThePlainLoop) {
    std::uint64_t seed = 100;
    for (const Scene& scene : kScenes) {
        SCOPED_TRACE(scene.name);
        CPUComputationLayer layer;
        Load(layer, scene, ++seed);
        const Input input(layer);
        const auto expected = LiteralCandidates(layer);
        ASSERT_GE(expected.size(), scene.fewestCandidates);

        BroadPhaseWorkspace workspace;  // shared by all runs, as in the layer
        std::mutex mutex;
        std::vector<CandidatePair> found;
        for (const int threads : kThreadCounts) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            const ThreadCount use(threads);
            FindCandidatesGrid(input.view, workspace, CandidateOutput{mutex, found});
            EXPECT_TRUE(SameBits(found, expected)) << found.size() << " grid candidates, " << expected.size()
                                                         << " expected";
            FindCandidatesAllPairs(input.view, workspace, CandidateOutput{mutex, found});
            EXPECT_TRUE(SameBits(found, expected)) << found.size() << " all-pairs candidates, "
                                                         << expected.size() << " expected";
        }
    }
}

// The records of the operation, in full and cut by the capacity, bit for bit.
TEST(BroadPhaseScenes, RecordsAreThoseOfThePlainLoopsForAnyThreadCount) {
    std::uint64_t seed = 200;
    for (const Scene& scene : kScenes) {
        SCOPED_TRACE(scene.name);
        CPUComputationLayer layer;
        Load(layer, scene, ++seed);
        const std::uint32_t room = 1u << 20;
        const auto all = LiteralRecords(layer, 1.0, room);
        ASSERT_LT(all.size(), room);
        ASSERT_GE(all.size(), scene.fewestRecords);
        const auto count = static_cast<std::uint32_t>(all.size());
        for (const std::uint32_t capacity : {room, count, count / 2, 1u}) {
            // The plain loop stops at the capacity: its records are the first ones.
            const std::vector<CollisionRecord> expected(all.begin(), all.begin() + std::min(capacity, count));
            for (const int threads : kThreadCounts) {
                SCOPED_TRACE("capacity " + std::to_string(capacity) + ", threads " + std::to_string(threads));
                const ThreadCount use(threads);
                std::vector<CollisionRecord> records(capacity);
                const std::int32_t written = layer.DetectCollisions(1.0, records.data(), capacity);
                ASSERT_GE(written, 0);
                records.resize(static_cast<std::size_t>(written));
                EXPECT_TRUE(SameBits(records, expected)) << written << " records, " << expected.size() << " expected";
            }
        }
    }
}

}  // namespace
}  // namespace orrery::test
