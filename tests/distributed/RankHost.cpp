// A host as an MPI job runs one: every rank loads the library given on the
// command line, makes the same calls with the same data, and records every
// result (return codes, error texts, collision records, error estimates and
// the whole read-back state of every body) as raw bytes. The ranks check that
// their records are identical; rank 0 writes its record to the output file,
// which the test compares with a single-process run of the same host.
//
// Usage: orrery_rank_host LIBRARY OUTPUT
//
// MPI is initialised here, as a host must: the library never does it. Run
// without mpirun, the host is a job of one rank.
#include "support/MpiJob.h"
#include "support/Random.h"

#include <orrery/orrery.h>

#include <mpi.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

namespace test = orrery::test;

struct Exports {
    decltype(&::extern_CreateComputationLayer) CreateComputationLayer;
    decltype(&::extern_DeleteComputationLayer) DeleteComputationLayer;
    decltype(&::extern_WriteBodyDataToArrays) WriteBodyDataToArrays;
    decltype(&::extern_ReadBodyDataFromArrays) ReadBodyDataFromArrays;
    decltype(&::extern_Clear) Clear;
    decltype(&::extern_DetectCollisions) DetectCollisions;
    decltype(&::extern_Integrate) Integrate;
    decltype(&::extern_CalculateAcceleration) CalculateAcceleration;
    decltype(&::extern_ResolveTidalEffects) ResolveTidalEffects;
    decltype(&::extern_EstimateError) EstimateError;
    decltype(&::extern_SwapIntegrationBuffers) SwapIntegrationBuffers;
    decltype(&::extern_GetLastError) GetLastError;
};

template <typename F>
void Resolve(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    if (function == nullptr) {
        std::fprintf(stderr, "orrery_rank_host: %s has no export %s\n", "the library", name);
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
}

// Everything the calls return, byte for byte.
struct Record {
    std::vector<unsigned char> bytes;
    template <typename T>
    void Add(const T& value) {
        const auto* p = reinterpret_cast<const unsigned char*>(&value);
        bytes.insert(bytes.end(), p, p + sizeof(T));
    }
    void AddText(const char* text) {
        bytes.insert(bytes.end(), text, text + std::strlen(text) + 1);
    }
};

class Host {
public:
    Host(const Exports& e, int rank, int size) : e_(e), rank_(rank), size_(size) {}

    // One call's result, and its error text when it failed.
    void Result(std::int32_t result) {
        record.Add(result);
        if (result == 0) record.AddText(e_.GetLastError());
    }

    // A scene with every feature the split operations handle: attractors,
    // groups with scale 0 and 0.5, repulsive bodies, flagged diagnostics,
    // collidable and checking bodies; the body count is no multiple of the
    // vector block, so that the ranks' ranges end in a partial block.
    void Write(OrreryLayer layer, std::int32_t bodies, std::uint64_t seed) {
        test::Random random(seed);
        for (std::int32_t id = 0; id < bodies; ++id) {
            BodyData b{};
            b.BodyId = 1000 + 7 * id;  // ids unlike the dense indices
            b.Position = {random.Between(-50, 50), random.Between(-50, 50), random.Between(-5, 5)};
            b.Velocity = {random.Between(-1, 1), random.Between(-1, 1), random.Between(-0.1, 0.1)};
            b.Mass = random.Between(0.001, 1.0);
            b.Radius = random.Between(0.05, 0.6);
            b.Orientation = {random.Between(-1, 1), random.Between(-1, 1), random.Between(-1, 1), 1.0};
            b.AngularVelocity = {random.Between(-0.1, 0.1), 0.0, random.Between(-0.1, 0.1)};
            b.Group = id % 11 == 0 ? 1u : id % 13 == 0 ? 2u : ORRERY_NONE;
            b.GroupGravityScale = b.Group == 1u ? 0.0 : 0.5;
            std::uint32_t flags = 0;
            if (id % 31 == 0 || id < 3) flags |= BodyFlags_Attractor;
            if (id % 97 == 5) flags |= BodyFlags_Attractor | BodyFlags_Repulsive;
            if (id % 17 == 3) flags |= BodyFlags_OrbitDiagnostics;
            if (id % 5 == 0) flags |= BodyFlags_ChecksCollisions;
            if (id % 3 == 0) flags |= BodyFlags_Collidable;
            b.Flags = flags;
            Result(e_.WriteBodyDataToArrays(layer, &b, BodyDataFields_All));
        }
    }

    void ReadBack(OrreryLayer layer, std::int32_t bodies) {
        for (std::int32_t id = 0; id < bodies; ++id) {
            BodyData b{};
            b.BodyId = 1000 + 7 * id;
            Result(e_.ReadBodyDataFromArrays(layer, &b, BodyDataFields_All));
            record.Add(b);
        }
    }

    void Collisions(OrreryLayer layer, double dt) {
        std::vector<CollisionRecord> records(4096);
        std::int32_t count = -1;
        Result(e_.DetectCollisions(layer, dt, records.data(), static_cast<std::uint32_t>(records.size()), &count));
        record.Add(count);
        for (std::int32_t k = 0; k < count; ++k) record.Add(records[static_cast<std::size_t>(k)]);
    }

    void Run() {
        const std::int32_t bodies = 2003;
        SimulationParameters clamp{};
        clamp.GravitationalConstant = 0.5;
        clamp.SofteningMode = 0;
        clamp.TidalRateScale = 3.0;
        SimulationParameters softened = clamp;
        softened.SofteningMode = 2;
        softened.Softening = 0.01;

        OrreryLayer layer = e_.CreateComputationLayer(0);
        record.Add(layer != nullptr);
        Write(layer, bodies, 20261224);
        const double dt = 0.02;
        Result(e_.CalculateAcceleration(layer, 0, &clamp));
        const IntegratorType types[] = {1, 2, 3, 4, 6, 7, 8, 9};
        int step = 0;
        for (const SimulationParameters* parameters : {&clamp, &softened}) {
            for (IntegratorType type : types) {
                // The step's start stays in buffer 3 for the collision search.
                Result(e_.Integrate(layer, type, dt, 0, 3, parameters));
                Result(e_.SwapIntegrationBuffers(layer, 0, 3));
                double error = 0.0;
                BodyId worst = -1;
                Result(e_.EstimateError(layer, 0, 3, &error, &worst));
                record.Add(error);
                record.Add(worst);
                Result(e_.ResolveTidalEffects(layer, dt, parameters));
                Collisions(layer, dt);
                if (++step % 4 == 0) ReadBack(layer, bodies);
            }
        }
        Result(e_.CalculateAcceleration(layer, 2, &softened));
        Result(e_.SwapIntegrationBuffers(layer, 0, 2));
        ReadBack(layer, bodies);

        // Bad calls. The same bad call on every rank.
        Result(e_.CalculateAcceleration(layer, 7, &clamp));
        Result(e_.Integrate(layer, 5, dt, 0, 1, &clamp));
        Result(e_.Clear(nullptr));
        // A bad call on the last rank alone, the others calling well: the
        // last rank fails before the exchange that the others wait in.
        const bool bad = rank_ == size_ - 1;
        Result(e_.CalculateAcceleration(layer, bad ? -1 : 1, &clamp));
        Result(e_.ResolveTidalEffects(layer, dt, bad ? nullptr : &clamp));
        CollisionRecord records[8];
        std::int32_t count = -1;
        Result(e_.DetectCollisions(layer, dt, records, 8, bad ? nullptr : &count));
        record.Add(count);  // left unwritten by the failed call on every rank
        // The calls after them meet their collectives as before.
        Result(e_.CalculateAcceleration(layer, 0, &clamp));
        Result(e_.ResolveTidalEffects(layer, dt, &softened));
        ReadBack(layer, bodies);
        Result(e_.DeleteComputationLayer(layer));
    }

    Record record;

private:
    const Exports& e_;
    int rank_;
    int size_;
};

}  // namespace

int main(int argc, char** argv) {
    const orrery::test::MpiJob job(argc, argv);
    const int rank = job.rank;
    const int size = job.size;
    if (argc != 3) {
        if (rank == 0) std::fprintf(stderr, "usage: orrery_rank_host LIBRARY OUTPUT\n");
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "orrery_rank_host: %s\n", dlerror());
        MPI_Abort(MPI_COMM_WORLD, 2);
    }
    Exports e{};
    Resolve(library, "extern_CreateComputationLayer", e.CreateComputationLayer);
    Resolve(library, "extern_DeleteComputationLayer", e.DeleteComputationLayer);
    Resolve(library, "extern_WriteBodyDataToArrays", e.WriteBodyDataToArrays);
    Resolve(library, "extern_ReadBodyDataFromArrays", e.ReadBodyDataFromArrays);
    Resolve(library, "extern_Clear", e.Clear);
    Resolve(library, "extern_DetectCollisions", e.DetectCollisions);
    Resolve(library, "extern_Integrate", e.Integrate);
    Resolve(library, "extern_CalculateAcceleration", e.CalculateAcceleration);
    Resolve(library, "extern_ResolveTidalEffects", e.ResolveTidalEffects);
    Resolve(library, "extern_EstimateError", e.EstimateError);
    Resolve(library, "extern_SwapIntegrationBuffers", e.SwapIntegrationBuffers);
    Resolve(library, "extern_GetLastError", e.GetLastError);

    Host host(e, rank, size);
    host.Run();

    // Every rank's record must be rank 0's.
    std::vector<unsigned char>& mine = host.record.bytes;
    std::uint64_t length = mine.size();
    std::uint64_t rootLength = length;
    MPI_Bcast(&rootLength, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    std::vector<unsigned char> root = rank == 0 ? mine : std::vector<unsigned char>(rootLength);
    MPI_Bcast(root.data(), static_cast<int>(rootLength), MPI_BYTE, 0, MPI_COMM_WORLD);
    int differs = rootLength != length || std::memcmp(root.data(), mine.data(), length) != 0 ? 1 : 0;
    if (differs != 0) {
        // Kept beside the output, for cmp -l against rank 0's.
        const std::string path = std::string(argv[2]) + ".rank" + std::to_string(rank);
        std::fprintf(stderr, "orrery_rank_host: rank %d's results differ from rank 0's; they are in %s\n", rank,
                     path.c_str());
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(mine.data(), 1, mine.size(), file);
            std::fclose(file);
        }
    }
    int anyDiffers = 0;
    MPI_Allreduce(&differs, &anyDiffers, 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (rank == 0) {
        std::FILE* file = std::fopen(argv[2], "wb");
        if (file == nullptr || std::fwrite(mine.data(), 1, mine.size(), file) != mine.size() || std::fclose(file) != 0) {
            std::fprintf(stderr, "orrery_rank_host: cannot write %s\n", argv[2]);
            anyDiffers = 1;
        }
    }
    return anyDiffers;
}
