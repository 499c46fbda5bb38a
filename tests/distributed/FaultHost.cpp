// Ranks that take different paths through a collective call: one rank's
// layer empty, without attractors or one body longer, one rank passing other
// arguments or calling another operation. Every case must end on every rank
// (no rank waits forever in a collective that another never reaches), with
// the result 0 and the same message on every rank, naming the mismatch; the
// failed call has written nothing to the layer; and a well-made call on every
// rank afterwards succeeds, so no collective was left unmatched.
//
// Usage, under mpirun with two ranks or more: orrery_fault_host [CASE]
// Runs every case, or those whose names contain CASE; prints each outcome on
// rank 0 and exits 1 if any went wrong.
#include "support/MpiJob.h"

#include <orrery/orrery.h>

#include <mpi.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kBodies = 10;
constexpr double kDt = 0.05;

// The bodies every rank writes unless its case says otherwise: a row of
// attractors and particles, every one collidable and checking, with the
// neighbours close enough to touch during a step.
BodyData SceneBody(std::int32_t id) {
    BodyData b{};
    b.BodyId = 100 + id;
    b.Position = {3.0 * id, 0.1 * (id % 3), 0.0};
    b.Velocity = {0.0, 0.2 * (id % 2), 0.0};
    b.Mass = id < 3 ? 1.0 : 0.01;
    b.Radius = 1.0;
    b.Orientation = {0.0, 0.0, 0.0, 1.0};
    b.Group = ORRERY_NONE;
    b.GroupGravityScale = 1.0;
    std::uint32_t flags = BodyFlags_Collidable | BodyFlags_ChecksCollisions;
    if (id < 3) flags |= BodyFlags_Attractor;
    b.Flags = flags;
    return b;
}

SimulationParameters Parameters() {
    SimulationParameters p{};
    p.GravitationalConstant = 1.0;
    p.TidalRateScale = 1.0;
    return p;
}

// What one case changes on this rank: the scene before the call (by body),
// and the call itself. `odd` is true on the rank that differs.
struct Case {
    const char* name;
    const char* expected;  // the message's start, on every rank
    std::function<bool(BodyData&, bool odd)> body;  // false: leave the body out
    std::function<std::int32_t(OrreryLayer, bool odd)> call;
    std::int32_t extraBodies = 0;  // more bodies on the odd rank
};

std::int32_t Collide(OrreryLayer layer, std::uint32_t capacity) {
    CollisionRecord records[64];
    std::int32_t count = -1;
    return extern_DetectCollisions(layer, kDt, records, capacity, &count);
}

const auto kEveryBody = [](BodyData&, bool) { return true; };

std::vector<Case> Cases() {
    const SimulationParameters p = Parameters();
    return {
        {"an empty layer on one rank", "The MPI ranks' layers differ: 0 to 10 bodies in CalculateAcceleration",
         [](BodyData&, bool odd) { return !odd; },
         [p](OrreryLayer layer, bool) { return extern_CalculateAcceleration(layer, 0, &p); }},
        {"no attractors on one rank", "The MPI ranks' layers differ: 0 to 3 attractors in ResolveTidalEffects",
         [](BodyData& b, bool odd) {
             if (odd) b.Flags &= ~static_cast<std::uint32_t>(BodyFlags_Attractor);
             return true;
         },
         [p](OrreryLayer layer, bool) { return extern_ResolveTidalEffects(layer, kDt, &p); }},
        {"no room for collision records on one rank", "The MPI ranks' calls differ: DetectCollisions with different arguments",
         kEveryBody, [](OrreryLayer layer, bool odd) { return Collide(layer, odd ? 0 : 64); }},
        {"a Gauss-Radau step of another length on one rank", "The MPI ranks' calls differ: Integrate with different arguments",
         kEveryBody,
         [p](OrreryLayer layer, bool odd) {
             return extern_Integrate(layer, ORRERY_INTEGRATOR_GAUSS_RADAU, odd ? 2 * kDt : kDt, 0, 1, &p);
         }},
        {"a Gauss-Radau step whose substeps differ on one rank", "The MPI ranks' calls differ: ",
         [](BodyData& b, bool odd) {
             // A close pair of small bodies on the odd rank alone: shorter
             // substeps, more force evaluations.
             if (odd && b.BodyId <= 101) b.Radius = 0.001;
             if (odd && b.BodyId == 101) b.Position = {0.02, 0.0, 0.0};
             return true;
         },
         [p](OrreryLayer layer, bool) { return extern_Integrate(layer, ORRERY_INTEGRATOR_GAUSS_RADAU, 1.0, 0, 1, &p); }},
        {"velocity Verlet in place on one body more", "The MPI ranks' layers differ: 10 to 11 bodies in Integrate",
         kEveryBody,
         [p](OrreryLayer layer, bool) { return extern_Integrate(layer, ORRERY_INTEGRATOR_VELOCITY_VERLET, kDt, 0, 0, &p); },
         1},
        {"another operation on one rank",
         "The MPI ranks' calls differ: CalculateAcceleration and ResolveTidalEffects on different ranks", kEveryBody,
         [p](OrreryLayer layer, bool odd) {
             return odd ? extern_ResolveTidalEffects(layer, kDt, &p) : extern_CalculateAcceleration(layer, 0, &p);
         }},
        {"another gravitational constant on one rank",
         "The MPI ranks' calls differ: CalculateAcceleration with different arguments", kEveryBody,
         [p](OrreryLayer layer, bool odd) {
             SimulationParameters other = p;
             if (odd) other.GravitationalConstant = 2.0;
             return extern_CalculateAcceleration(layer, 0, &other);
         }},
    };
}

// Every body's state in every field, as raw bytes.
std::vector<unsigned char> State(OrreryLayer layer, std::int32_t bodies) {
    std::vector<unsigned char> bytes;
    for (std::int32_t id = 0; id < bodies; ++id) {
        BodyData b{};
        b.BodyId = 100 + id;
        extern_ReadBodyDataFromArrays(layer, &b, BodyDataFields_All);
        const auto* p = reinterpret_cast<const unsigned char*>(&b);
        bytes.insert(bytes.end(), p, p + sizeof b);
    }
    return bytes;
}

// Rank 0's text on every rank.
std::string RootText(const char* text) {
    char root[1024] = {};
    std::strncpy(root, text, sizeof root - 1);
    MPI_Bcast(root, sizeof root, MPI_CHAR, 0, MPI_COMM_WORLD);
    return root;
}

// The problems of one case on this rank; empty when it went as it should.
std::string Run(const Case& c, bool odd) {
    std::string problems;
    OrreryLayer layer = extern_CreateComputationLayer(0);
    const std::int32_t bodies = kBodies + (odd ? c.extraBodies : 0);
    for (std::int32_t id = 0; id < bodies; ++id) {
        BodyData b = SceneBody(id);
        if (c.body(b, odd)) extern_WriteBodyDataToArrays(layer, &b, BodyDataFields_All);
    }
    const std::vector<unsigned char> before = State(layer, bodies);

    const std::int32_t result = c.call(layer, odd);
    const std::string text = result == 0 ? extern_GetLastError() : "";
    if (result != 0) problems += " the call succeeded;";
    if (text.rfind(c.expected, 0) != 0) problems += " the message is \"" + text + "\";";
    if (RootText(text.c_str()) != text) problems += " rank 0's message differs;";
    if (State(layer, bodies) != before) problems += " the layer was written;";
    extern_DeleteComputationLayer(layer);

    // The next call meets its collectives as usual.
    layer = extern_CreateComputationLayer(0);
    for (std::int32_t id = 0; id < kBodies; ++id) {
        BodyData b = SceneBody(id);
        extern_WriteBodyDataToArrays(layer, &b, BodyDataFields_All);
    }
    const SimulationParameters p = Parameters();
    if (extern_Integrate(layer, ORRERY_INTEGRATOR_SYMPLECTIC_EULER, kDt, 0, 1, &p) != 1 || Collide(layer, 64) != 1) {
        problems += std::string(" the next calls failed: ") + extern_GetLastError() + ";";
    }
    extern_DeleteComputationLayer(layer);
    return problems;
}

}  // namespace

int main(int argc, char** argv) {
    const orrery::test::MpiJob job(argc, argv);
    if (job.size < 2) {
        std::fprintf(stderr, "orrery_fault_host: run it on two ranks or more\n");
        return 2;
    }
    const bool odd = job.rank == job.size - 1;
    int failures = 0;
    for (const Case& c : Cases()) {
        if (argc > 1 && std::strstr(c.name, argv[1]) == nullptr) continue;
        const std::string problems = Run(c, odd);
        int bad = problems.empty() ? 0 : 1;
        int anyBad = 0;
        MPI_Allreduce(&bad, &anyBad, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
        if (bad != 0) std::fprintf(stderr, "rank %d, %s:%s\n", job.rank, c.name, problems.c_str());
        if (anyBad != 0) ++failures;
        if (job.rank == 0) std::printf("%s: %s (%s)\n", c.name, anyBad != 0 ? "FAILED" : "ok", extern_GetLastError());
    }
    return failures == 0 ? 0 : 1;
}
