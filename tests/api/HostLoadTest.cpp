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
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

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

// Ending the process. Host threads that ran the library's parallel loops
// leave the parallel runtime's workers behind; when such a thread ends its
// workers are released and finish their own exit on their own time, so a host
// that ends right after finds them halfway. The process must end all the
// same. (On Windows the C runtime's tear-down at the DLL's detach would wait
// for a lock held by a worker that ExitProcess had stopped; see
// src/api/WindowsModule.cpp.) Each run is a new process: this executable
// again, running only the disabled test below.

constexpr int kChildDone = 3;
constexpr int kChildFailed = 4;

// What the child process does: eight host threads, each with a layer large
// enough for the parallel loops, end together, and the process ends.
TEST_F(LoadedLibrary, DISABLED_ChildEndsRightAfterHostThreadsRanParallelLoops) {
    auto create = Resolve<decltype(extern_CreateComputationLayer)>("extern_CreateComputationLayer");
    auto destroy = Resolve<decltype(extern_DeleteComputationLayer)>("extern_DeleteComputationLayer");
    auto write = Resolve<decltype(extern_WriteBodyDataToArrays)>("extern_WriteBodyDataToArrays");
    auto evaluate = Resolve<decltype(extern_CalculateAcceleration)>("extern_CalculateAcceleration");
    SimulationParameters parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.GravitationalConstant = 1.0;
    std::vector<std::thread> hosts;
    std::vector<int> evaluated(8, 0);
    std::latch done(8);
    for (int t = 0; t < 8; ++t) {
        hosts.emplace_back([&, t] {
            OrreryLayer layer = create(0);
            for (int k = 0; k < 1000; ++k) {
                BodyData b;
                std::memset(&b, 0, sizeof b);
                b.BodyId = k;
                b.Position = {1.0 + k % 10, 0.1 * (k / 10 % 10), 0.01 * (k / 100) + 0.001 * t};
                b.Orientation = {1.0, 0.0, 0.0, 0.0};
                b.Mass = 1e-6;
                b.Radius = 1e-3;
                b.Group = ORRERY_NONE;
                b.Flags = BodyFlags_Attractor;
                write(layer, &b, BodyDataFields_All);
            }
            evaluated[static_cast<std::size_t>(t)] = evaluate(layer, 0, &parameters);
            destroy(layer);
            // All eight end together, so that all their workers are released
            // at once, just before the process ends.
            done.arrive_and_wait();
        });
    }
    for (std::thread& host : hosts) host.join();
    bool all = true;
    for (int result : evaluated) all = all && result == 1;
    // The exit code says the work was done (a filter that matched no test
    // would end with 0); std::exit ends the process as returning from main does.
    std::exit(all ? kChildDone : kChildFailed);
}

// This executable, run with only the test above, and how it ended: its exit
// code, or -1 if it had not ended after the given time (it is then killed).
int RunChild(std::chrono::seconds limit) {
    const char* filter = "--gtest_filter=LoadedLibrary.DISABLED_ChildEndsRightAfterHostThreadsRanParallelLoops";
    const char* disabled = "--gtest_also_run_disabled_tests";
#if defined(_WIN32)
    char self[MAX_PATH];
    if (GetModuleFileNameA(nullptr, self, MAX_PATH) == 0) return -2;
    std::string command = std::string("\"") + self + "\" " + filter + " " + disabled;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -2;
    DWORD code = static_cast<DWORD>(-1);
    const DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count() * 1000));
    if (waited == WAIT_OBJECT_0) {
        GetExitCodeProcess(process.hProcess, &code);
    } else {
        TerminateProcess(process.hProcess, 1);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
#else
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return -2;
    self[length] = '\0';
    std::string program = self, first = filter, second = disabled;
    char* argv[] = {program.data(), first.data(), second.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self, nullptr, nullptr, argv, environ) != 0) return -2;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
#endif
}

// Without the DLL's entry point about one such process in four never ended
// under wine64; eight make a return of that fault plain.
TEST(ProcessExit, EndsRightAfterHostThreadsThatRanParallelLoops) {
#if defined(ORRERY_TEST_NO_SELF_START)
    GTEST_SKIP() << "under qemu-user a program cannot start another of its own architecture";
#endif
    for (int run = 0; run < 8; ++run) {
        EXPECT_EQ(RunChild(std::chrono::seconds(30)), kChildDone)
            << "run " << run << " (-1: still running after 30 s; " << kChildFailed << ": an evaluation failed)";
    }
}

TEST(CHeader, CompilesAsCAndAgreesOnRecordSizes) {
    size_t parameters = 0, collision = 0;
    EXPECT_EQ(orrery_c_record_sizes(&parameters, &collision), 264u);
    EXPECT_EQ(parameters, 144u);
    EXPECT_EQ(collision, 24u);
}

}  // namespace
