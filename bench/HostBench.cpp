// The library as a host meets it: loaded with dlopen and driven through the
// exports only, so that the same benchmarks can time any build of it
// (ORRERY_BENCH_LIBRARY names another liborrery.so; the default is this
// build's).
//
// Contention: a game or a server has busy threads of its own. Each heavy
// benchmark times the same call idle and with k = 1 or 4 other cores busy
// (the benchmark starts k unpinned threads that spin), in alternating
// windows, and reports busy/idle: the share of its idle speed the library
// keeps. bench/contention-table tabulates it for one or more builds.
//
//   orrery_bench --benchmark_filter=Contention
//
// Small systems: one velocity Verlet step of N = 2 to 512 bodies through the
// exports (with radii, and as point masses; the point masses also with the
// barycentre at rest), next to the same step written as a plain loop; and
// one step of every integrator on the point masses at N = 2 to 4096
// (SmallSystemPointMassIntegrator/type:6/bodies:6 is Forest-Ruth on the
// outer solar system). bench/small-system-fit fits a + b N + c N^2 to the
// Verlet step over N = 2 to 64.
//
//   orrery_bench --benchmark_filter=SmallSystem
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <orrery/orrery.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The exports, resolved once from the library under test.
struct Exports {
    decltype(&extern_CreateComputationLayer) CreateComputationLayer;
    decltype(&extern_DeleteComputationLayer) DeleteComputationLayer;
    decltype(&extern_WriteBodyDataToArrays) WriteBodyDataToArrays;
    decltype(&extern_DetectCollisions) DetectCollisions;
    decltype(&extern_Integrate) Integrate;
    decltype(&extern_CalculateAcceleration) CalculateAcceleration;
    decltype(&extern_SwapIntegrationBuffers) SwapIntegrationBuffers;
    decltype(&extern_GetLastError) GetLastError;
};

template <typename Function>
void Resolve(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (function == nullptr) throw std::runtime_error(std::string("the library lacks ") + name);
}

const Exports& Library() {
    static const Exports exports = [] {
        const char* chosen = std::getenv("ORRERY_BENCH_LIBRARY");
        const std::string path = chosen != nullptr && *chosen != '\0' ? chosen : ORRERY_LIBRARY_PATH;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (handle == nullptr) throw std::runtime_error(std::string("cannot load ") + path + ": " + dlerror());
        Exports e{};
        Resolve(handle, "extern_CreateComputationLayer", e.CreateComputationLayer);
        Resolve(handle, "extern_DeleteComputationLayer", e.DeleteComputationLayer);
        Resolve(handle, "extern_WriteBodyDataToArrays", e.WriteBodyDataToArrays);
        Resolve(handle, "extern_DetectCollisions", e.DetectCollisions);
        Resolve(handle, "extern_Integrate", e.Integrate);
        Resolve(handle, "extern_CalculateAcceleration", e.CalculateAcceleration);
        Resolve(handle, "extern_SwapIntegrationBuffers", e.SwapIntegrationBuffers);
        Resolve(handle, "extern_GetLastError", e.GetLastError);
        std::fprintf(stderr, "library under test: %s\n", path.c_str());
        return e;
    }();
    return exports;
}

void Check(std::int32_t result) {
    if (result != 1) throw std::runtime_error(std::string("export failed: ") + Library().GetLastError());
}

// A layer of the library under test, deleted with the benchmark.
class Layer {
public:
    Layer() : handle_(Library().CreateComputationLayer(0)) {
        if (handle_ == nullptr) throw std::runtime_error("no layer");
    }
    ~Layer() { Library().DeleteComputationLayer(handle_); }
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    OrreryLayer get() const { return handle_; }
    void Write(const BodyData& body) const {
        Check(Library().WriteBodyDataToArrays(handle_, &body, BodyDataFields_All));
    }

private:
    OrreryLayer handle_;
};

// k threads that spin on their cores while switched on and sleep while
// switched off. They are not pinned, so the operating system places them as
// it would a host's threads.
class BusyCores {
public:
    explicit BusyCores(std::int64_t count) {
        for (std::int64_t k = 0; k < count; ++k) {
            threads_.emplace_back([this] {
                std::uint64_t spins = 0;
                for (;;) {
                    state_.wait(kOff);
                    const int now = state_.load(std::memory_order_relaxed);
                    if (now == kStop) break;
                    while (state_.load(std::memory_order_relaxed) == kOn) ++spins;
                }
                benchmark::DoNotOptimize(spins);
            });
        }
    }
    ~BusyCores() {
        state_.store(kStop);
        state_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    void Switch(bool on) {
        state_.store(on ? kOn : kOff);
        if (on) state_.notify_all();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    static constexpr int kOff = 0;
    static constexpr int kOn = 1;
    static constexpr int kStop = 2;
    std::atomic<int> state_{kOff};
    std::vector<std::thread> threads_;
};

// The busy/idle comparison. Background load on a shared machine drifts
// over seconds, so idle and busy are measured in alternating windows of
// about 100 ms each, and each window pair is one benchmark iteration. The
// iteration time is the busy windows' time per call; the counters give the
// idle time per call and busy/idle (idle time over busy time: the share of
// its idle speed the library keeps).
template <typename Call>
void IdleAgainstBusy(benchmark::State& state, std::int64_t busyCount, const Call& call) {
    using Clock = std::chrono::steady_clock;
    BusyCores busy(busyCount);
    const auto window = [&](bool on) {
        busy.Switch(on);
        if (on) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // every spinner running
        std::int64_t calls = 0;
        const Clock::time_point start = Clock::now();
        Clock::time_point now = start;
        while (now - start < std::chrono::milliseconds(100) || calls < 2) {
            call();
            ++calls;
            now = Clock::now();
        }
        busy.Switch(false);
        return std::chrono::duration<double>(now - start).count() / static_cast<double>(calls);
    };
    double idleSum = 0.0;
    double busySum = 0.0;
    for (auto _ : state) {
        const double idle = window(false);
        const double loaded = window(true);
        idleSum += idle;
        busySum += loaded;
        state.SetIterationTime(loaded);
    }
    const auto windows = static_cast<double>(state.iterations());
    state.counters["idle_ms"] = 1e3 * idleSum / windows;
    state.counters["busy_ms"] = 1e3 * busySum / windows;
    state.counters["busy/idle"] = idleSum / busySum;
}

BodyData Body(BodyId id, Vector3d position, Vector3d velocity, double mass, std::uint32_t flags) {
    BodyData body;
    std::memset(&body, 0, sizeof body);
    body.BodyId = id;
    body.Position = position;
    body.Velocity = velocity;
    body.Mass = mass;
    body.Radius = 0.01;
    body.Orientation = {0.0, 0.0, 0.0, 1.0};
    body.Group = ORRERY_NONE;
    body.GroupGravityScale = 1.0;
    body.Flags = flags;
    return body;
}

SimulationParameters Parameters(int softeningMode, double softening) {
    SimulationParameters parameters;
    std::memset(&parameters, 0, sizeof parameters);
    parameters.GravitationalConstant = 1.0;
    parameters.SofteningMode = softeningMode;
    parameters.Softening = softening;
    return parameters;
}

// A cube of n bodies; the first attractors of them attract (all for 0).
void FillCloud(const Layer& layer, std::int64_t n, std::int64_t attractors) {
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (std::int64_t i = 0; i < n; ++i) {
        const bool attracts = attractors == 0 || i < attractors;
        layer.Write(Body(static_cast<BodyId>(i), {100.0 * unit(random), 100.0 * unit(random), 100.0 * unit(random)},
                         {unit(random), unit(random), unit(random)}, 1.0 + 0.5 * unit(random),
                         attracts ? std::uint32_t{BodyFlags_Attractor} : 0u));
    }
}

// Args: bodies, busy cores. All bodies attract.
void BM_ContentionGravity(benchmark::State& state) {
    const std::int64_t n = state.range(0);
    const Layer layer;
    FillCloud(layer, n, 0);
    const SimulationParameters parameters = Parameters(0, 0.0);
    Check(Library().CalculateAcceleration(layer.get(), 0, &parameters));
    IdleAgainstBusy(state, state.range(1),
                    [&] { Check(Library().CalculateAcceleration(layer.get(), 0, &parameters)); });
}

// Args: busy cores. One symplectic Euler step (a drift, one force evaluation
// of 16 attractors, a kick) of 1,000,000 bodies, from buffer 0 into 1.
void BM_ContentionEulerStep(benchmark::State& state) {
    constexpr std::int64_t n = 1000000;
    const Layer layer;
    FillCloud(layer, n, 16);
    const SimulationParameters parameters = Parameters(2, 1e-6);
    Check(Library().Integrate(layer.get(), ORRERY_INTEGRATOR_SYMPLECTIC_EULER, 1e-3, 0, 1, &parameters));
    IdleAgainstBusy(state, state.range(0), [&] {
        Check(Library().Integrate(layer.get(), ORRERY_INTEGRATOR_SYMPLECTIC_EULER, 1e-3, 0, 1, &parameters));
    });
}

// Args: busy cores. 20,000 bodies that all check and are collidable, spread
// so that about 1% of the pairs pass the broad phase: the start of the
// interval is written, moved into buffer 3, and the end written over it.
void BM_ContentionCollisions(benchmark::State& state) {
    constexpr int kBodies = 20000;
    constexpr double kSide = 1000.0;
    constexpr double kTravel = 69.5;
    const Layer layer;
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> place(0.0, kSide);
    std::normal_distribution<double> direction(0.0, 1.0);
    std::vector<BodyData> bodies;
    for (int id = 0; id < kBodies; ++id) {
        BodyData body = Body(id, {place(random), place(random), place(random)}, {0, 0, 0}, 1.0,
                             BodyFlags_ChecksCollisions | BodyFlags_Collidable);
        body.Radius = 1.0;
        bodies.push_back(body);
    }
    for (BodyData body : bodies) {
        const double dx = direction(random);
        const double dy = direction(random);
        const double dz = direction(random);
        const double scale = kTravel / std::sqrt(dx * dx + dy * dy + dz * dz);
        body.Position = {body.Position.x - dx * scale, body.Position.y - dy * scale, body.Position.z - dz * scale};
        layer.Write(body);
    }
    Check(Library().SwapIntegrationBuffers(layer.get(), 0, 3));
    for (const BodyData& body : bodies) layer.Write(body);
    std::vector<CollisionRecord> records(1 << 16);
    std::int32_t count = 0;
    const auto detect = [&] {
        Check(Library().DetectCollisions(layer.get(), 1.0, records.data(), static_cast<std::uint32_t>(records.size()),
                                         &count));
    };
    detect();
    IdleAgainstBusy(state, state.range(0), detect);
    state.counters["records"] = count;
}

// Args: busy cores. The ring scene of orrery-sim: a planet, an eccentric moon
// that sweeps through a ring of 100,000 massless particles, 250 steps per
// orbit; a step is one Forest-Ruth integration (three force evaluations of
// two attractors), the swaps that make its end buffer 0 and its start
// buffer 3, and collision detection of every particle against the moon.
// The host deletes nothing here, so every step does the same work.
void BM_ContentionRing(benchmark::State& state) {
    constexpr std::int64_t kParticles = 100000;
    constexpr double kPi = 3.14159265358979323846;
    const Layer layer;
    BodyData planet = Body(0, {0, 0, 0}, {0, 0, 0}, 1.0, BodyFlags_Attractor);
    planet.Radius = 0.3;
    layer.Write(planet);
    const double speed = std::sqrt((1.0 + 1e-6) * 1.1 / 0.9);
    BodyData moon = Body(1, {0.9, 0, 0}, {0, speed, 0}, 1e-6, BodyFlags_Attractor | BodyFlags_Collidable);
    moon.Radius = 0.005;
    layer.Write(moon);
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::int64_t k = 0; k < kParticles; ++k) {
        const double r = std::sqrt(0.64 + unit(random) * (1.44 - 0.64));
        const double phi = 2.0 * kPi * unit(random);
        const double v = std::sqrt(1.0 / r);
        BodyData particle = Body(static_cast<BodyId>(k + 2), {r * std::cos(phi), r * std::sin(phi), 0.0},
                                 {-v * std::sin(phi), v * std::cos(phi), 0.0}, 0.0, BodyFlags_ChecksCollisions);
        particle.Radius = 0.0;
        layer.Write(particle);
    }
    const SimulationParameters parameters = Parameters(0, 0.0);
    const double dt = 2.0 * kPi / 250.0;
    std::vector<CollisionRecord> records(1 << 16);
    std::int32_t count = 0;
    const auto step = [&] {
        Check(Library().Integrate(layer.get(), ORRERY_INTEGRATOR_FOREST_RUTH, dt, 0, 1, &parameters));
        Check(Library().SwapIntegrationBuffers(layer.get(), 0, 1));
        Check(Library().SwapIntegrationBuffers(layer.get(), 1, 3));
        Check(Library().DetectCollisions(layer.get(), dt, records.data(), static_cast<std::uint32_t>(records.size()),
                                         &count));
    };
    step();
    IdleAgainstBusy(state, state.range(0), step);
}

void Busy(benchmark::internal::Benchmark* b) {
    for (const std::int64_t busy : {1, 4}) b->Arg(busy);
    b->ArgName("busy")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);
}

BENCHMARK(BM_ContentionGravity)
    ->ArgNames({"bodies", "busy"})
    ->ArgsProduct({{4096, 16384}, {1, 4}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);
BENCHMARK(BM_ContentionEulerStep)->Apply(Busy);
BENCHMARK(BM_ContentionCollisions)->Apply(Busy);
BENCHMARK(BM_ContentionRing)->Apply(Busy);

// Small systems, in the units of the outer solar system (AU, days, solar
// masses): the Sun and the five outer planets of orrery-sim's default
// scenario for n = 6; beyond them, light bodies on near-circular orbits in
// a disc. All attract; no softening (the contact clamp).
constexpr double kSolarG = 2.959122082855911e-4;
constexpr double kSmallStep = 10.0;  // days

// With pointMasses every radius is 0: the contact clamp never acts, and the
// orbit diagnostics of body 0 take the orbit elements of every partner.
std::vector<BodyData> SmallSystem(std::int64_t n, bool pointMasses = false, bool barycentric = false) {
    struct Planet {
        double mass, distance;
    };
    const Planet planets[] = {{1.0, 0.0},          {9.547919e-4, 5.2},  {2.858860e-4, 9.54},
                              {4.366244e-5, 19.2}, {5.151389e-5, 30.1}, {6.58e-9, 39.5}};
    std::vector<BodyData> bodies;
    for (std::int64_t i = 0; i < n; ++i) {
        const double mass = i < 6 ? planets[i].mass : 1e-9;
        const double r = i < 6 ? planets[i].distance : 40.0 + 0.1 * static_cast<double>(i);
        const double phi = 2.399963229728653 * static_cast<double>(i);
        const double v = r > 0.0 ? std::sqrt(kSolarG / r) : 0.0;
        BodyData body = Body(static_cast<BodyId>(i), {r * std::cos(phi), r * std::sin(phi), 0.0},
                             {-v * std::sin(phi), v * std::cos(phi), 0.0}, mass, BodyFlags_Attractor);
        body.Radius = pointMasses ? 0.0 : i == 0 ? 4.65e-3 : 1e-4;
        body.AngularVelocity = {0.0, 0.0, 0.01};
        bodies.push_back(body);
    }
    if (barycentric) {
        // The Sun moves against the planets' momentum, so that the
        // barycentre stays at the origin instead of drifting.
        double px = 0.0, py = 0.0, pz = 0.0;
        for (std::size_t i = 1; i < bodies.size(); ++i) {
            px += bodies[i].Mass * bodies[i].Velocity.x;
            py += bodies[i].Mass * bodies[i].Velocity.y;
            pz += bodies[i].Mass * bodies[i].Velocity.z;
        }
        if (!bodies.empty()) bodies[0].Velocity = {-px / bodies[0].Mass, -py / bodies[0].Mass, -pz / bodies[0].Mass};
    }
    return bodies;
}

SimulationParameters SolarParameters() {
    SimulationParameters parameters = Parameters(0, 0.0);
    parameters.GravitationalConstant = kSolarG;
    return parameters;
}

// Args: bodies. One velocity Verlet step through the exports, as a host runs
// it: integrate buffer 0 into 1, then swap them.
void SmallSystemExports(benchmark::State& state, bool pointMasses, bool barycentric = false) {
    const Layer layer;
    for (const BodyData& body : SmallSystem(state.range(0), pointMasses, barycentric)) layer.Write(body);
    const SimulationParameters parameters = SolarParameters();
    Check(Library().CalculateAcceleration(layer.get(), 0, &parameters));
    for (auto _ : state) {
        Check(Library().Integrate(layer.get(), ORRERY_INTEGRATOR_VELOCITY_VERLET, kSmallStep, 0, 1, &parameters));
        Check(Library().SwapIntegrationBuffers(layer.get(), 0, 1));
    }
}

// Args: integrator type, bodies. One step of any integrator on the point
// masses, through the exports as above: the sweep that shows no integrator
// at no size pays for the small systems' gains.
void BM_SmallSystemPointMassIntegrator(benchmark::State& state) {
    const Layer layer;
    for (const BodyData& body : SmallSystem(state.range(1), true)) layer.Write(body);
    const SimulationParameters parameters = SolarParameters();
    const auto type = static_cast<std::int32_t>(state.range(0));
    Check(Library().CalculateAcceleration(layer.get(), 0, &parameters));
    for (auto _ : state) {
        Check(Library().Integrate(layer.get(), type, kSmallStep, 0, 1, &parameters));
        Check(Library().SwapIntegrationBuffers(layer.get(), 0, 1));
    }
}

void BM_SmallSystemExports(benchmark::State& state) { SmallSystemExports(state, false); }
void BM_SmallSystemPointMassExports(benchmark::State& state) { SmallSystemExports(state, true); }
void BM_SmallSystemPointMassBarycentricExports(benchmark::State& state) { SmallSystemExports(state, true, true); }

// The same step as a plain loop over plain arrays, computing what the
// library's step computes for these bodies with the same formulas: positions
// and orientations, the all-pairs acceleration with the contact clamp,
// velocities from the old and new accelerations, angular velocities. It
// leaves out what the library adds: the orbit diagnostics of every hundredth
// body (body 0 here), flags, groups, repulsion, and the call itself.
struct PlainSystem {
    std::vector<double> x, y, z, vx, vy, vz, ax, ay, az, bx, by, bz, m, r;
    std::vector<double> qx, qy, qz, qw, wx, wy, wz;
};

__attribute__((noinline)) void PlainAccelerations(PlainSystem& s, std::vector<double>& ax, std::vector<double>& ay,
                                                  std::vector<double>& az) {
    const std::size_t n = s.x.size();
    for (std::size_t i = 0; i < n; ++i) {
        double sx = 0.0;
        double sy = 0.0;
        double sz = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const double dx = s.x[j] - s.x[i];
            const double dy = s.y[j] - s.y[i];
            const double dz = s.z[j] - s.z[i];
            const double contact = s.r[i] + s.r[j];
            const double w = 1.0 / std::sqrt(std::max(dx * dx + dy * dy + dz * dz, contact * contact));
            const double mG = s.m[j] * kSolarG;
            sx += dx * w * w * w * mG;
            sy += dy * w * w * w * mG;
            sz += dz * w * w * w * mG;
        }
        ax[i] = sx;
        ay[i] = sy;
        az[i] = sz;
    }
}

__attribute__((noinline)) void PlainVerletStep(PlainSystem& s, double dt) {
    const std::size_t n = s.x.size();
    const double dt2 = dt * dt;
    for (std::size_t i = 0; i < n; ++i) {
        s.x[i] += s.vx[i] * dt + (s.ax[i] * 0.5) * dt2;
        s.y[i] += s.vy[i] * dt + (s.ay[i] * 0.5) * dt2;
        s.z[i] += s.vz[i] * dt + (s.az[i] * 0.5) * dt2;
        // Turn by the angle w dt: q + (1/2) q (x) (w dt, 0), normalised.
        const double ux = s.wx[i] * dt;
        const double uy = s.wy[i] * dt;
        const double uz = s.wz[i] * dt;
        const double qx = s.qx[i] + 0.5 * (s.qw[i] * ux + s.qy[i] * uz - s.qz[i] * uy);
        const double qy = s.qy[i] + 0.5 * (s.qw[i] * uy + s.qz[i] * ux - s.qx[i] * uz);
        const double qz = s.qz[i] + 0.5 * (s.qw[i] * uz + s.qx[i] * uy - s.qy[i] * ux);
        const double qw = s.qw[i] - 0.5 * (s.qx[i] * ux + s.qy[i] * uy + s.qz[i] * uz);
        const double scale = 1.0 / std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
        s.qx[i] = qx * scale;
        s.qy[i] = qy * scale;
        s.qz[i] = qz * scale;
        s.qw[i] = qw * scale;
    }
    PlainAccelerations(s, s.bx, s.by, s.bz);
    const double h = 0.5 * dt;
    for (std::size_t i = 0; i < n; ++i) {
        s.vx[i] += (s.ax[i] + s.bx[i]) * h;
        s.vy[i] += (s.ay[i] + s.by[i]) * h;
        s.vz[i] += (s.az[i] + s.bz[i]) * h;
    }
    std::swap(s.ax, s.bx);
    std::swap(s.ay, s.by);
    std::swap(s.az, s.bz);
}

void BM_SmallSystemPlainLoop(benchmark::State& state) {
    PlainSystem s;
    for (const BodyData& body : SmallSystem(state.range(0))) {
        s.x.push_back(body.Position.x);
        s.y.push_back(body.Position.y);
        s.z.push_back(body.Position.z);
        s.vx.push_back(body.Velocity.x);
        s.vy.push_back(body.Velocity.y);
        s.vz.push_back(body.Velocity.z);
        s.m.push_back(body.Mass);
        s.r.push_back(body.Radius);
        s.qx.push_back(body.Orientation.x);
        s.qy.push_back(body.Orientation.y);
        s.qz.push_back(body.Orientation.z);
        s.qw.push_back(body.Orientation.w);
        s.wx.push_back(body.AngularVelocity.x);
        s.wy.push_back(body.AngularVelocity.y);
        s.wz.push_back(body.AngularVelocity.z);
    }
    for (auto* v : {&s.ax, &s.ay, &s.az, &s.bx, &s.by, &s.bz}) v->assign(s.x.size(), 0.0);
    PlainAccelerations(s, s.ax, s.ay, s.az);
    for (auto _ : state) {
        PlainVerletStep(s, kSmallStep);
        benchmark::ClobberMemory();
    }
}

// N = 6, 64 and 512 for the record; the sizes between for the fixed cost
// and the thresholds of the small paths.
void SmallSizes(benchmark::internal::Benchmark* b) {
    b->ArgName("bodies")->Unit(benchmark::kMicrosecond);
    for (const std::int64_t n : {2, 3, 4, 6, 8, 12, 16, 24, 32, 64, 128, 256, 512}) b->Arg(n);
}
BENCHMARK(BM_SmallSystemExports)->Apply(SmallSizes);
BENCHMARK(BM_SmallSystemPointMassExports)->Apply(SmallSizes);
BENCHMARK(BM_SmallSystemPointMassBarycentricExports)->Apply(SmallSizes);
BENCHMARK(BM_SmallSystemPlainLoop)->Apply(SmallSizes);

// Every integrator at N = 2 to 4096 (powers of two, and the outer solar
// system's 6).
void IntegratorSweep(benchmark::internal::Benchmark* b) {
    b->ArgNames({"type", "bodies"})->Unit(benchmark::kMicrosecond);
    for (const std::int64_t type : {ORRERY_INTEGRATOR_EXPLICIT_EULER, ORRERY_INTEGRATOR_SYMPLECTIC_EULER,
                                    ORRERY_INTEGRATOR_VELOCITY_VERLET, ORRERY_INTEGRATOR_MIDPOINT,
                                    ORRERY_INTEGRATOR_FOREST_RUTH, ORRERY_INTEGRATOR_EXTENDED_FOREST_RUTH,
                                    ORRERY_INTEGRATOR_GAUSS_RADAU}) {
        for (const std::int64_t n : {2, 4, 6, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096}) b->Args({type, n});
    }
}
BENCHMARK(BM_SmallSystemPointMassIntegrator)->Apply(IntegratorSweep);

}  // namespace
