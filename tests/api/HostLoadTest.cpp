// The library as a host uses it: loaded at run time (dlopen, or LoadLibrary
// on Windows), every export resolved by its plain name, bodies round-tripped
// through the records of the public header. This executable links nothing of
// the library.
#include <orrery/orrery.h>

#include <gtest/gtest.h>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstring>
#include <string>

extern "C" size_t orrery_c_record_sizes(size_t* parameters, size_t* collision);

namespace {

#if defined(_WIN32)
// A Windows host: LoadLibrary finds orrery.dll beside the program, and
// GetProcAddress resolves the undecorated names (x64 has one calling
// convention, so there is no @n suffix to add).
constexpr int RTLD_NOW = 0;
constexpr int RTLD_LOCAL = 0;
void* dlopen(const char* path, int) { return reinterpret_cast<void*>(LoadLibraryA(path)); }
void* dlsym(void* handle, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
int dlclose(void* handle) { return FreeLibrary(static_cast<HMODULE>(handle)) ? 0 : 1; }
std::string dlerror() { return "LoadLibrary failed with error " + std::to_string(GetLastError()); }
#endif

#if defined(__SANITIZE_ADDRESS__)
// The parallel runtime, loaded with the library, keeps a few bytes from its
// initialisation until process exit; once dlclose has unloaded it, the leak
// checker sees them as lost. Keep the modules resident under the sanitizer.
constexpr int kExtraFlags = RTLD_NODELETE;
#else
constexpr int kExtraFlags = 0;
#endif

class LoadedLibrary : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        handle = dlopen(ORRERY_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL | kExtraFlags);
        ASSERT_NE(handle, nullptr) << dlerror();
    }
    static void TearDownTestSuite() {
        if (handle != nullptr) dlclose(handle);
        handle = nullptr;
    }
    template <typename F>
    static F* Resolve(const char* name) {
        void* symbol = dlsym(handle, name);
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<F*>(symbol);
    }
    static inline void* handle = nullptr;
};

TEST_F(LoadedLibrary, EveryExportResolvesByItsPlainName) {
    for (const char* name :
         {"Ping", "extern_BuildTime", "extern_CreateComputationLayer", "extern_DeleteComputationLayer",
          "extern_WriteBodyDataToArrays", "extern_ReadBodyDataFromArrays", "extern_DeleteBodyFromArrays",
          "extern_Clear", "extern_DetectCollisions", "extern_Integrate", "extern_CalculateAcceleration",
          "extern_ResolveTidalEffects", "extern_EstimateError", "extern_SwapIntegrationBuffers",
          "extern_GetLastError"}) {
        EXPECT_NE(dlsym(handle, name), nullptr) << name;
    }
}

TEST_F(LoadedLibrary, LastErrorIsEmptyAfterLoading) {
    const char* text = Resolve<decltype(extern_GetLastError)>("extern_GetLastError")();
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
}

TEST_F(LoadedLibrary, BodiesRoundTripBitForBit) {
    auto create = Resolve<decltype(extern_CreateComputationLayer)>("extern_CreateComputationLayer");
    auto destroy = Resolve<decltype(extern_DeleteComputationLayer)>("extern_DeleteComputationLayer");
    auto write = Resolve<decltype(extern_WriteBodyDataToArrays)>("extern_WriteBodyDataToArrays");
    auto read = Resolve<decltype(extern_ReadBodyDataFromArrays)>("extern_ReadBodyDataFromArrays");
    auto swap = Resolve<decltype(extern_SwapIntegrationBuffers)>("extern_SwapIntegrationBuffers");
    auto ping = Resolve<decltype(Ping)>("Ping");
    ASSERT_EQ(ping(-2147483647 - 1), -2147483647 - 1);

    OrreryLayer layer = create(0);
    ASSERT_NE(layer, nullptr);
    BodyData written[3];
    for (int k = 0; k < 3; ++k) {
        std::memset(&written[k], 0, sizeof(BodyData));
        written[k].BodyId = 100 + k;
        written[k].Position = {0.1 * k, -0.0, 1e300};
        written[k].Velocity = {1.0 / 3.0, 2.0, -k * 1e-300};
        written[k].Orientation = {0.5, 0.5, 0.5, 0.5};
        written[k].AngularVelocity = {k * 0.25, 0.0, -1.0};
        written[k].Mass = 1.0 + k;
        written[k].Radius = 0.125;
        written[k].AuxiliaryValue = -7.0;
        written[k].Group = ORRERY_NONE;
        written[k].GroupGravityScale = 0.5;
        written[k].Flags = BodyFlags_Attractor | BodyFlags_Collidable;
        ASSERT_EQ(write(layer, &written[k], BodyDataFields_All), 1);
    }
    ASSERT_EQ(swap(layer, 0, 2), 1);
    ASSERT_EQ(swap(layer, 2, 0), 1);
    for (const BodyData& expected : written) {
        BodyData back;
        std::memset(&back, 0, sizeof back);
        back.BodyId = expected.BodyId;
        ASSERT_EQ(read(layer, &back, BodyDataFields_All), 1);
        EXPECT_EQ(std::memcmp(&back.Position, &expected.Position, sizeof(Vector3d)), 0);
        EXPECT_EQ(std::memcmp(&back.Velocity, &expected.Velocity, sizeof(Vector3d)), 0);
        EXPECT_EQ(std::memcmp(&back.Orientation, &expected.Orientation, sizeof(Quaterniond)), 0);
        EXPECT_EQ(std::memcmp(&back.AngularVelocity, &expected.AngularVelocity, sizeof(Vector3d)), 0);
        EXPECT_EQ(std::memcmp(&back.Mass, &expected.Mass, 3 * sizeof(double)), 0);
        EXPECT_EQ(back.Group, expected.Group);
        EXPECT_EQ(back.GroupGravityScale, expected.GroupGravityScale);
        EXPECT_EQ(back.Flags, expected.Flags);
    }
    EXPECT_EQ(destroy(layer), 1);
}

#if defined(_WIN32)
// The DLL pins itself when loaded (its OpenMP workers run code inside it),
// so FreeLibrary leaves it resident, as -z nodelete does on Linux; a second
// load finds the same module with the same state.
TEST(LoadedOnWindows, StaysResidentAfterFreeLibrary) {
    HMODULE first = LoadLibraryA(ORRERY_LIBRARY_PATH);
    ASSERT_NE(first, nullptr) << dlerror();
    auto ping = reinterpret_cast<decltype(&Ping)>(reinterpret_cast<void*>(GetProcAddress(first, "Ping")));
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(ping(7), 7);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleA(ORRERY_LIBRARY_PATH), first);
    HMODULE again = LoadLibraryA(ORRERY_LIBRARY_PATH);
    EXPECT_EQ(again, first);
    FreeLibrary(again);
}
#endif

TEST(CHeader, CompilesAsCAndAgreesOnRecordSizes) {
    size_t parameters = 0, collision = 0;
    EXPECT_EQ(orrery_c_record_sizes(&parameters, &collision), 264u);
    EXPECT_EQ(parameters, 144u);
    EXPECT_EQ(collision, 24u);
}

}  // namespace
