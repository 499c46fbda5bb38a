// Load and lifetime, as a host process lives with the library: loaded and
// unloaded many times, many layers alive at once, layers filled and emptied
// again and again. Memory is measured, not assumed: the resident set from
// /proc/self/statm and the bytes in use in the C heap (mallinfo2).
//
// This executable links nothing of the library; it loads liborrery.so with
// dlopen, as a host does.
#include <orrery/orrery.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORRERY_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ORRERY_UNDER_SANITIZER 1
#endif
#endif

#if defined(ORRERY_UNDER_SANITIZER)
// The sanitizers keep freed memory in quarantine and replace malloc, so
// neither figure means anything there; their own leak checker stands in.
// The parallel runtime keeps a few bytes from its start-up until exit: once
// dlclose has unloaded it the leak checker calls them lost, so the modules
// stay resident under the sanitizer.
constexpr bool kMeasure = false;
constexpr int kLoadCycles = 20;
constexpr int kExtraFlags = RTLD_NODELETE;
#else
constexpr bool kMeasure = true;
constexpr int kLoadCycles = 1000;
constexpr int kExtraFlags = 0;
#endif

// The exports a host resolves by name.
struct Api {
    void* handle = nullptr;
    decltype(&extern_CreateComputationLayer) create = nullptr;
    decltype(&extern_DeleteComputationLayer) destroy = nullptr;
    decltype(&extern_WriteBodyDataToArrays) write = nullptr;
    decltype(&extern_ReadBodyDataFromArrays) read = nullptr;
    decltype(&extern_DeleteBodyFromArrays) remove = nullptr;
    decltype(&extern_Clear) clear = nullptr;
    decltype(&extern_CalculateAcceleration) accelerate = nullptr;
    decltype(&extern_Integrate) integrate = nullptr;
    decltype(&extern_SwapIntegrationBuffers) swap = nullptr;
    decltype(&extern_DetectCollisions) collide = nullptr;
    decltype(&extern_GetLastError) lastError = nullptr;

    template <typename F>
    void Resolve(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        ASSERT_NE(f, nullptr) << name;
    }

    void Load() {
        handle = dlopen(ORRERY_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | kExtraFlags);
        ASSERT_NE(handle, nullptr) << dlerror();
        Resolve(create, "extern_CreateComputationLayer");
        Resolve(destroy, "extern_DeleteComputationLayer");
        Resolve(write, "extern_WriteBodyDataToArrays");
        Resolve(read, "extern_ReadBodyDataFromArrays");
        Resolve(remove, "extern_DeleteBodyFromArrays");
        Resolve(clear, "extern_Clear");
        Resolve(accelerate, "extern_CalculateAcceleration");
        Resolve(integrate, "extern_Integrate");
        Resolve(swap, "extern_SwapIntegrationBuffers");
        Resolve(collide, "extern_DetectCollisions");
        Resolve(lastError, "extern_GetLastError");
    }

    void Unload() {
        ASSERT_EQ(dlclose(handle), 0) << dlerror();
        handle = nullptr;
    }
};

std::size_t ResidentBytes() {
    long size = 0, resident = 0;
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return 0;
    if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
    std::fclose(f);
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

// The C heap's per-thread caches hold freed blocks that still count as in
// use, so the figure wanders by a few kilobytes, the more so when worker
// threads free blocks. The test's registration turns the caches off
// (GLIBC_TUNABLES=glibc.malloc.tcache_count=0); then the bytes in use are
// exact and must come back to the byte. Run by hand without it, the checks
// allow for that wander, which is still far below what a leak keeps: one
// layer's arrays for 40 bodies are some 60 KB, for 2,000 bodies over a
// megabyte, and every round of these tests would keep it again.
std::size_t HeapSlack() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const bool exact = tunables != nullptr && std::strstr(tunables, "glibc.malloc.tcache_count=0") != nullptr;
    return exact ? 0 : 64 * 1024;
}

BodyData Body(BodyId id, std::uint32_t flags, double x) {
    BodyData b;
    std::memset(&b, 0, sizeof b);
    b.BodyId = id;
    b.Position = {x, 0.5 * x, 0.0};
    b.Velocity = {0.0, 1.0, 0.0};
    b.Mass = 1.0;
    b.Radius = 0.25;
    b.Orientation = {0.0, 0.0, 0.0, 1.0};
    b.Group = ORRERY_NONE;
    b.GroupGravityScale = 1.0;
    b.Flags = flags;
    return b;
}

// A scene large enough that gravity and the collision broad phase fork a
// team of threads (1,000 bodies, 40 attractors), so that every load starts
// the parallel runtime's workers and every unload must survive them. The start
// of the collision interval (buffer 3) holds the same positions as its end,
// as after a host's step: each body meets only its neighbours.
void UseOnce(const Api& api) {
    OrreryLayer layer = api.create(0);
    ASSERT_NE(layer, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        for (BodyId id = 0; id < 1000; ++id) {
            const std::uint32_t flags = (id % 25 == 0 ? static_cast<std::uint32_t>(BodyFlags_Attractor) : 0u) |
                                        BodyFlags_ChecksCollisions | BodyFlags_Collidable;
            BodyData b = Body(id, flags, 0.1 * id);
            b.Position.z = 0.01 * pass * (id % 3);  // neighbours move relative to each other
            ASSERT_EQ(api.write(layer, &b, BodyDataFields_All), 1);
        }
        if (pass == 0) {
            ASSERT_EQ(api.swap(layer, 0, 3), 1);
        }
    }
    SimulationParameters p{};
    p.GravitationalConstant = 1.0;
    EXPECT_EQ(api.accelerate(layer, 0, &p), 1) << api.lastError();
    EXPECT_EQ(api.integrate(layer, ORRERY_INTEGRATOR_VELOCITY_VERLET, 0.01, 0, 1, &p), 1) << api.lastError();
    std::vector<CollisionRecord> records(64);
    std::int32_t count = 0;
    EXPECT_EQ(api.collide(layer, 1.0, records.data(), 64, &count), 1) << api.lastError();
    EXPECT_EQ(count, 64);  // neighbours overlap: far more contacts than room
    BodyData r = Body(500, 0, 0.0);
    ASSERT_EQ(api.read(layer, &r, BodyDataFields_All), 1);
    EXPECT_EQ(r.Position.x, 0.1 * 500);
    EXPECT_EQ(api.destroy(layer), 1);
}

TEST(Lifetime, LoadUseUnloadAThousandTimesWithoutGrowth) {
    using ::testing::Test;
    constexpr int kWarmUp = 20;
    Api api;
    for (int cycle = 0; cycle < kWarmUp; ++cycle) {
        api.Load();
        UseOnce(api);
        api.Unload();
    }
    const std::size_t residentBefore = ResidentBytes();
    const std::size_t heapBefore = HeapInUse();
    for (int cycle = 0; cycle < kLoadCycles && !Test::HasFailure(); ++cycle) {
        ASSERT_NO_FATAL_FAILURE(api.Load());
        ASSERT_NO_FATAL_FAILURE(UseOnce(api));
        ASSERT_NO_FATAL_FAILURE(api.Unload());
    }
    const std::size_t residentAfter = ResidentBytes();
    const std::size_t heapAfter = HeapInUse();
    std::printf("%d load/use/unload cycles: resident %zu -> %zu KiB, heap in use %zu -> %zu bytes\n", kLoadCycles,
                residentBefore / 1024, residentAfter / 1024, heapBefore, heapAfter);
    if (!kMeasure) return;
    // A leak of one page per cycle would be 4 MB: allow one megabyte of noise
    // (allocator trimming, stacks) and nothing that scales with the cycles.
    EXPECT_LT(residentAfter, residentBefore + 1024 * 1024);
    // The loader and the parallel runtime keep a few bytes once in a while
    // (32 were seen); a leak of even 8 bytes per cycle would show 8,000.
    EXPECT_LE(heapAfter, heapBefore + HeapSlack() + 4096);
}

class LoadedOnce : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(api.Load()); }
    void TearDown() override { api.Unload(); }
    Api api;
};

TEST_F(LoadedOnce, ManyLayersAliveAtOnceKeepTheirOwnBodies) {
    constexpr int kLayers = 256;
    constexpr BodyId kBodies = 40;
    auto round = [&]() {
        std::vector<OrreryLayer> layers;
        layers.reserve(kLayers);
        for (int k = 0; k < kLayers; ++k) {
            layers.push_back(api.create(0));
            ASSERT_NE(layers.back(), nullptr);
            for (BodyId id = 0; id < kBodies; ++id) {
                const BodyData b = Body(id, BodyFlags_Attractor, 1000.0 * k + id);
                ASSERT_EQ(api.write(layers.back(), &b, BodyDataFields_All), 1);
            }
        }
        // Interleaved deletes: each layer loses a different body.
        for (int k = 0; k < kLayers; ++k) ASSERT_EQ(api.remove(layers[static_cast<std::size_t>(k)], k % kBodies), 1);
        for (int k = 0; k < kLayers; ++k) {
            for (BodyId id = 0; id < kBodies; ++id) {
                BodyData r = Body(id, 0, -1.0);
                ASSERT_EQ(api.read(layers[static_cast<std::size_t>(k)], &r, BodyDataFields_Position), 1);
                const double expected = id == k % kBodies ? -1.0 : 1000.0 * k + id;  // deleted: untouched
                ASSERT_EQ(r.Position.x, expected) << "layer " << k << " body " << id;
            }
        }
        for (OrreryLayer layer : layers) ASSERT_EQ(api.destroy(layer), 1);
    };
    // The allocator's per-thread caches count as in use: measure a second
    // round against the first, which leaves them filled the same way.
    ASSERT_NO_FATAL_FAILURE(round());
    const std::size_t heapBefore = HeapInUse();
    ASSERT_NO_FATAL_FAILURE(round());
    const std::size_t heapAfter = HeapInUse();
    std::printf("%d layers alive at once, all deleted: heap in use %zu -> %zu bytes\n", kLayers, heapBefore,
                heapAfter);
    if (kMeasure) {
        EXPECT_LE(heapAfter, heapBefore + HeapSlack()) << "deleting every layer must return all storage";
    }
}

TEST_F(LoadedOnce, FillAndEmptyCyclesReturnAllStorage) {
    auto cycle = [&](int round) {
        OrreryLayer layer = api.create(0);
        ASSERT_NE(layer, nullptr);
        for (BodyId id = 0; id < 2000; ++id) {
            const BodyData b = Body(id, static_cast<std::uint32_t>(id % 3 == 0 ? BodyFlags_Attractor : BodyFlags_Collidable), id + round);
            ASSERT_EQ(api.write(layer, &b, BodyDataFields_All), 1);
        }
        for (BodyId id = 0; id < 2000; id += 2) ASSERT_EQ(api.remove(layer, id), 1);
        ASSERT_EQ(api.clear(layer), 1);
        for (BodyId id = 0; id < 500; ++id) {
            const BodyData b = Body(id + 5000, BodyFlags_Collidable, id);
            ASSERT_EQ(api.write(layer, &b, BodyDataFields_All), 1);
        }
        for (BodyId id = 0; id < 500; ++id) ASSERT_EQ(api.remove(layer, id + 5000), 1);
        ASSERT_EQ(api.destroy(layer), 1);
    };
    ASSERT_NO_FATAL_FAILURE(cycle(0));  // warm-up: the runtime's first allocations
    const std::size_t heapBefore = HeapInUse();
    for (int round = 1; round <= 100; ++round) ASSERT_NO_FATAL_FAILURE(cycle(round));
    const std::size_t heapAfter = HeapInUse();
    std::printf("100 fill/empty cycles: heap in use %zu -> %zu bytes\n", heapBefore, heapAfter);
    if (kMeasure) {
        EXPECT_LE(heapAfter, heapBefore + HeapSlack());
    }
}

}  // namespace
