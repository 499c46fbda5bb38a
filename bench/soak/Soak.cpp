// Soak: a long run the way a host drives the library. 2,000 bodies (eight
// massive attractors that check for collisions, light bodies, some of which
// check too) are stepped 100,000 times; after every step the host deletes one
// body of every colliding pair (the lighter one, which merges into the other)
// and adds a fresh body for each one deleted, a few of them dropped onto the
// attractors, so that the maps, lists and arrays churn all run long; now and
// then it also takes a light body off the collidable list or puts it back,
// and lets a few light bodies attract for a while, so that the lists' removals
// pend while bodies move and leave around them. Every 1,000 steps a burst
// deletes 600 light bodies at once, more than the layer's queue of pending
// deletes holds, and the layer is checked in full while the last of them
// still wait in the queue. Every step checks the results;
// every 100 steps the whole layer is checked: the invariants the tests check
// (support/Invariants.h), and every body at the dense index and with the
// values the host's model of the body store (support/BodyStoreModel.h)
// expects.
//
// Usage: orrery_soak [steps]   (default 100000; --help for the usage). Prints
// its figures; exits non-zero at the first inconsistency.
#include "cpu/CPUComputationLayer.h"
#include "support/BodyStoreModel.h"
#include "support/Invariants.h"
#include "support/Random.h"

#include <orrery/orrery.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

constexpr int kBodies = 2000;
constexpr int kAttractors = 8;
constexpr double kDt = 0.002;
constexpr int kFullCheckEvery = 100;
constexpr std::size_t kDropped = 8;
constexpr int kFlagChangeEvery = 3;         // steps between flag changes of a light body
constexpr std::size_t kLightAttractors = 4;  // light bodies that attract at most at once
constexpr int kBurstEvery = 1000;            // steps between bursts of deletes
constexpr int kBurst = 600;                  // light bodies a burst deletes
// The buffers of the stepping protocol (docs/stepping.md): the step goes from
// the current state into 1, and its start moves on into the interval start.
constexpr std::int32_t kCurrent = orrery::kCurrentBuffer;
constexpr std::int32_t kNext = 1;
constexpr std::int32_t kStart = orrery::kIntervalStartBuffer;

std::uint64_t checks = 0;

void Require(bool condition, const char* what, long step) {
    ++checks;
    if (condition) return;
    std::fprintf(stderr, "soak: %s at step %ld; last error: \"%s\"\n", what, step, extern_GetLastError());
    std::exit(1);
}

struct Host {
    OrreryLayer layer = nullptr;
    // What the host wrote, in the layer's dense order. The soak checks the
    // properties and the order against it, not the buffers: it does not
    // mirror the steps and swaps into the model (a pass over every body each
    // step would cost the soak a sixth of its speed).
    orrery::test::BodyStoreModel model;
    std::unordered_set<BodyId> dropped;  // replacements placed onto an attractor
    BodyId nextId = 1;
    orrery::test::Random random{0x5EEDull};
    double totalMass = 0.0;
    std::vector<BodyId> lightAttractors;  // light bodies that attract now, oldest first

    void Write(const BodyData& b, long step) {
        Require(extern_WriteBodyDataToArrays(layer, &b, BodyDataFields_All) == 1, "a write failed", step);
        model.Write(b, BodyDataFields_All);
    }

    BodyData Base() {
        BodyData b;
        std::memset(&b, 0, sizeof b);
        b.BodyId = nextId++;
        b.Orientation = {0.0, 0.0, 0.0, 1.0};
        b.Group = ORRERY_NONE;
        b.GroupGravityScale = 1.0;
        return b;
    }

    void AddAttractor(int k, long step) {
        BodyData b = Base();
        const double angle = 6.283185307179586 * k / kAttractors;
        b.Position = {6.0 * std::cos(angle), 6.0 * std::sin(angle), 0.0};
        b.Mass = 200.0;
        b.Radius = 2.5;
        // Checking only: a body that checks and can be hit pairs only with
        // lower indices, and the attractors hold the lowest ones.
        b.Flags = BodyFlags_Attractor | BodyFlags_ChecksCollisions | BodyFlags_PositionLocked;
        b.AngularVelocity = {0.0, 0.0, 0.3};
        totalMass += b.Mass;
        Write(b, step);
    }

    // A light body on an orbit about the cluster.
    void AddLight(long step) {
        BodyData b = Base();
        const double r = random.Between(8.0, 30.0);
        const double angle = random.Between(0.0, 6.283185307179586);
        b.Position = {r * std::cos(angle), r * std::sin(angle), random.Between(-1.0, 1.0)};
        const double v = std::sqrt(totalMass / r) * random.Between(0.3, 1.1);
        b.Velocity = {-v * std::sin(angle), v * std::cos(angle), random.Between(-0.2, 0.2)};
        if (step != 0 && dropped.size() < kDropped) {
            // Replacements are dropped onto an attractor's surface, moving
            // inwards, while fewer than kDropped are on their way: they merge
            // at once, and so the host deletes and adds bodies all run long.
            dropped.insert(b.BodyId);
            const double at = 6.283185307179586 * static_cast<double>(b.BodyId % kAttractors) / kAttractors;
            const double side = random.Between(0.0, 6.283185307179586);
            const double reach = 2.5 + 0.1;
            b.Position = {6.0 * std::cos(at) + reach * std::cos(side), 6.0 * std::sin(at) + reach * std::sin(side), 0.0};
            b.Velocity = {-std::cos(side), -std::sin(side), 0.0};
        }
        b.Mass = random.Between(1e-4, 1e-2);
        b.Radius = random.Between(0.05, 0.4);
        b.AuxiliaryValue = static_cast<double>(b.BodyId);
        b.Flags = BodyFlags_Collidable;
        if (b.BodyId % 16 == 0) b.Flags |= BodyFlags_ChecksCollisions;
        if (b.BodyId % 5 == 0) {
            b.Group = b.BodyId % 3;
            b.GroupGravityScale = 0.5;
        }
        Write(b, step);
    }

    // Changes the role of a light body, as a host does, through the mask of
    // the flags alone: one time in four it lets a light body attract (or,
    // with kLightAttractors of them attracting, stops the longest-standing
    // one), else it flips a light body's Collidable.
    void ChangeFlags(long step) {
        const auto i = static_cast<std::size_t>(random.Below(static_cast<std::uint32_t>(model.bodies.size())));
        const orrery::test::ModelBody& picked = model.bodies[i];
        if (picked.mass > 1.0) return;  // the cluster's attractors keep their roles
        BodyId id = picked.id;
        std::uint32_t flip = BodyFlags_Collidable;
        if (random.Below(4) == 0) {
            flip = BodyFlags_Attractor;
            if (lightAttractors.size() == kLightAttractors) {
                id = lightAttractors.front();
                lightAttractors.erase(lightAttractors.begin());
            } else if (picked.flags & BodyFlags_Attractor) {
                return;
            } else {
                lightAttractors.push_back(id);
            }
        }
        BodyData b;
        std::memset(&b, 0, sizeof b);
        b.BodyId = id;
        b.Flags = model.bodies[static_cast<std::size_t>(model.Find(id))].flags ^ flip;
        Require(extern_WriteBodyDataToArrays(layer, &b, BodyDataFields_Flags) == 1, "a flag change failed", step);
        model.Write(b, BodyDataFields_Flags);
    }

    void Delete(BodyId id, long step) {
        Require(extern_DeleteBodyFromArrays(layer, id) == 1, "a delete failed", step);
        model.Delete(id);
        dropped.erase(id);
    }
};

// The whole layer against the host's record of it.
void CheckEverything(Host& host, long step) {
    auto& layer = *static_cast<orrery::CPUComputationLayer*>(static_cast<orrery::ComputationLayer*>(host.layer));
    const std::vector<orrery::test::ModelBody>& bodies = host.model.bodies;
    // The invariants hold with deletes pending, and again once they apply.
    std::string broken = orrery::test::BrokenInvariant(layer);
    if (!broken.empty()) Require(false, broken.c_str(), step);
    layer.Settled();
    broken = orrery::test::BrokenInvariant(layer);
    if (!broken.empty()) Require(false, broken.c_str(), step);
    Require(layer.BodyCount() == bodies.size(), "the body count differs from the host's", step);
    Require(layer.state.Attractors() == host.model.attractors && layer.state.Collidables() == host.model.collidables,
            "a list differs from the host's", step);

    // Read-backs through the export, as the host sees them, in dense order.
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        const orrery::test::ModelBody& w = bodies[i];
        Require(layer.state.bodyIds.at(static_cast<std::int32_t>(i)) == w.id,
                "a body is not at the dense index the host expects", step);
        BodyData r;
        std::memset(&r, 0, sizeof r);
        r.BodyId = w.id;
        Require(extern_ReadBodyDataFromArrays(host.layer, &r, BodyDataFields_All) == 1, "a read failed", step);
        Require(std::memcmp(&r.Mass, &w.mass, sizeof w.mass) == 0 &&
                    std::memcmp(&r.Radius, &w.radius, sizeof w.radius) == 0 &&
                    std::memcmp(&r.AuxiliaryValue, &w.auxiliaryValue, sizeof w.auxiliaryValue) == 0 &&
                    r.Group == w.group && r.GroupGravityScale == w.groupGravityScale && r.Flags == w.flags,
                "a body does not read back what the host wrote", step);
        Require(std::isfinite(r.Position.x) && std::isfinite(r.Position.y) && std::isfinite(r.Position.z),
                "a position is not finite", step);
    }
}

constexpr const char* kUsage =
    "usage: orrery_soak [steps]\n"
    "\n"
    "Drives 2,000 bodies through the exports for the given number of steps\n"
    "(default 100000), deleting and adding bodies as they collide, and checks\n"
    "the layer after every step and in full every 100 steps. Prints its figures;\n"
    "exits 1 at the first inconsistency, 2 for a bad command line.\n";

// The step count of the command line; exits with the usage for --help (0)
// and for anything that is not one whole number of at least 1 (2).
long ParseSteps(int argc, char** argv) {
    if (argc == 1) return 100000;
    const std::string argument = argv[1];
    if (argument == "--help" || argument == "-h") {
        std::fputs(kUsage, stdout);
        std::exit(0);
    }
    char* end = nullptr;
    errno = 0;
    const long steps = std::strtol(argument.c_str(), &end, 10);
    if (argc > 2 || argument.empty() || *end != '\0' || errno != 0 || steps < 1) {
        std::fprintf(stderr, "orrery_soak: the steps must be one whole number of at least 1, not \"%s\"\n%s",
                     argument.c_str(), kUsage);
        std::exit(2);
    }
    return steps;
}

}  // namespace

int main(int argc, char** argv) {
    const long steps = ParseSteps(argc, argv);
    Host host;
    host.layer = extern_CreateComputationLayer(0);
    Require(host.layer != nullptr, "no layer", 0);
    for (int k = 0; k < kAttractors; ++k) host.AddAttractor(k, 0);
    while (static_cast<int>(host.model.bodies.size()) < kBodies) host.AddLight(0);

    SimulationParameters p;
    std::memset(&p, 0, sizeof p);
    p.GravitationalConstant = 1.0;
    p.SofteningMode = 0;  // contact clamp
    p.TidalRateScale = 1.0;

    std::vector<CollisionRecord> records(4096);
    Require(extern_CalculateAcceleration(host.layer, kCurrent, &p) == 1, "acceleration failed", 0);
    std::uint64_t contacts = 0, deleted = 0, added = 0, truncated = 0, flagChanges = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long step = 1; step <= steps; ++step) {
        Require(extern_Integrate(host.layer, ORRERY_INTEGRATOR_VELOCITY_VERLET, kDt, kCurrent, kNext, &p) == 1,
                "a step failed", step);
        Require(extern_SwapIntegrationBuffers(host.layer, kStart, kCurrent) == 1, "a swap failed", step);
        Require(extern_SwapIntegrationBuffers(host.layer, kCurrent, kNext) == 1, "a swap failed", step);
        // Verlet reads the source buffer's accelerations: the step just made
        // left them in buffer 0, at the new positions.

        std::int32_t count = -1;
        Require(extern_DetectCollisions(host.layer, kDt, records.data(), static_cast<std::uint32_t>(records.size()),
                                        &count) == 1,
                "collision detection failed", step);
        Require(count >= 0 && count <= static_cast<std::int32_t>(records.size()), "a count outside 0 to capacity",
                step);
        if (count == static_cast<std::int32_t>(records.size())) ++truncated;
        contacts += static_cast<std::uint64_t>(count);
        const std::uint64_t deletedBefore = deleted;
        for (std::int32_t k = 0; k < count; ++k) {
            const CollisionRecord& c = records[static_cast<std::size_t>(k)];
            const long ia = host.model.Find(c.BodyA);
            const long ib = host.model.Find(c.BodyB);
            if (ia < 0 || ib < 0) continue;  // merged earlier this step
            const orrery::test::ModelBody& a = host.model.bodies[static_cast<std::size_t>(ia)];
            const orrery::test::ModelBody& b = host.model.bodies[static_cast<std::size_t>(ib)];
            Require(c.BodyA != c.BodyB, "a body collides with itself", step);
            Require((a.flags & BodyFlags_ChecksCollisions) && (b.flags & BodyFlags_Collidable),
                    "a record breaks the flag rules", step);
            Require((!(c.ExitTime <= 0.0) && !(c.EnterTime > kDt)) || (c.EnterTime == 0.0 && c.ExitTime == 0.0),
                    "a contact outside the step", step);
            // The lighter body merges into the heavier one.
            const orrery::test::ModelBody& lighter = a.mass < b.mass ? a : b;
            if (lighter.flags & BodyFlags_Attractor) continue;  // attractors stay
            const BodyId victim = lighter.id;
            host.Delete(victim, step);
            ++deleted;
        }
        if (step % kBurstEvery == 0) {
            for (int k = 0; k < kBurst; ++k) {
                const auto i = host.random.Below(static_cast<std::uint32_t>(host.model.bodies.size()));
                const orrery::test::ModelBody& picked = host.model.bodies[i];
                if (picked.flags & BodyFlags_Attractor) continue;
                host.Delete(picked.id, step);
                ++deleted;
            }
            CheckEverything(host, step);
        }
        while (static_cast<int>(host.model.bodies.size()) < kBodies) {
            host.AddLight(step);
            ++added;
        }
        const bool flagsChanged = step % kFlagChangeEvery == 0;
        if (flagsChanged) {
            host.ChangeFlags(step);
            ++flagChanges;
        }
        // A deletion leaves the moved body with the deleted one's acceleration
        // and a new body has none: the next step needs them afresh.
        if (deleted != deletedBefore || flagsChanged) {
            Require(extern_CalculateAcceleration(host.layer, kCurrent, &p) == 1, "acceleration failed", step);
        }
        if (step % kFullCheckEvery == 0) CheckEverything(host, step);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    CheckEverything(host, steps);
    Require(extern_DeleteComputationLayer(host.layer) == 1, "deleting the layer failed", steps);

    std::printf("soak: %ld steps of %d bodies in %.1f s: %.0f steps/s\n", steps, kBodies, seconds,
                static_cast<double>(steps) / seconds);
    std::printf("soak: %llu contacts, %llu bodies deleted, %llu added, %llu flag changes, %llu steps with a full "
                "record array\n",
                static_cast<unsigned long long>(contacts), static_cast<unsigned long long>(deleted),
                static_cast<unsigned long long>(added), static_cast<unsigned long long>(flagChanges),
                static_cast<unsigned long long>(truncated));
    std::printf("soak: %llu checks made, all held\n", static_cast<unsigned long long>(checks));
    return 0;
}
