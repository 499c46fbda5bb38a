// The library as a host uses it: loaded at run time with dlopen, every export
// resolved by its plain name, bodies round-tripped through the records of the
// public header. This executable links nothing of the library.
#include <orrery/orrery.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>

extern "C" size_t orrery_c_record_sizes(size_t* parameters, size_t* collision);

namespace {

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

TEST(CHeader, CompilesAsCAndAgreesOnRecordSizes) {
    size_t parameters = 0, collision = 0;
    EXPECT_EQ(orrery_c_record_sizes(&parameters, &collision), 264u);
    EXPECT_EQ(parameters, 144u);
    EXPECT_EQ(collision, 24u);
}

}  // namespace
