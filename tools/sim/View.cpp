/*
 * Turns the state of a run into frames for a web page, on the run's own thread between steps. The
 * constructor starts the server and fixes a role for every scenario body; after that, AfterSteps
 * copies the remaining bodies into buffers reused from frame to frame, publishes them and lets the
 * server delay the run. Hold comes after the last AfterSteps and keeps that final frame available.
 * Without ORRERY_SIM_VIEW the constructor throws, so the other members are empty stubs that only
 * satisfy the linker.
 */
#include "View.h"

#include "Errors.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>

namespace orrery::sim {

#if ORRERY_SIM_VIEW

namespace {

// A frame's copy may take at most this share of the run's time: the next
// frame waits until kFrameCostFactor times the copy's duration has passed.
constexpr double kFrameCostFactor = 50.0;

// A signal handler may portably write only such a flag, so OnInterrupt sets it and Hold does the
// rest.
volatile std::sig_atomic_t interrupted = 0;

void OnInterrupt(int) { interrupted = 1; }

view::Role RoleOf(const BodyData& body) {
    // The order of the tests decides for bodies with several flags: a locked attractor is drawn as
    // Locked.
    if (body.Flags & BodyFlags_PositionLocked) return view::Role::Locked;
    if (body.Flags & BodyFlags_Attractor) return view::Role::Attractor;
    // A particle that only checks for collisions is still a test particle.
    if (body.Flags & BodyFlags_Collidable) return view::Role::Collidable;
    return view::Role::TestParticle;
}

}  // namespace

RunView::RunView(const Options& options, const Scenario& scenario) {
    view::ServerConfig config;
    config.address = options.viewAddress;
    config.port = options.viewPort;
    config.threeDirectory = ORRERY_SIM_THREE_DIR;
    try {
        server_ = std::make_shared<view::ViewServer>(config);
    } catch (const std::runtime_error& error) {
        throw RunError(error.what());
    }
    // Filled in scenario order, so that a BodyId indexes it; AfterSteps relies on this once
    // removals have permuted the bodies.
    for (const HostBody& body : scenario.bodies) roleOf_.push_back(RoleOf(body.data));
    std::fprintf(stderr, "view: %s\n", server_->Url().c_str());
    std::fflush(stderr);
}

RunView::~RunView() = default;

void RunView::AfterSteps(const Simulation& simulation, std::int64_t steps, double time, double energyError,
                         bool last) {
    const auto now = std::chrono::steady_clock::now();
    if (last || (now >= nextFrame_ && server_->WantsFrame())) {
        ids_ = simulation.Bodies();
        simulation.Read(ids_, states_);
        positions_.resize(3 * ids_.size());
        roles_.resize(ids_.size());
        view::FrameInfo info{time, energyError, steps, last};
        // Positions from the followed body, taken in double: float32 keeps
        // their digits where the user looks closely.
        const std::int64_t follow = server_->Follow();
        // The page's index is a place in this frame and may lie past its end; the centre then
        // stays at the origin and follow at -1.
        if (follow >= 0 && static_cast<std::size_t>(follow) < ids_.size()) {
            const Vector3d& at = states_[static_cast<std::size_t>(follow)].position;
            info.follow = follow;
            info.centre[0] = at.x;
            info.centre[1] = at.y;
            info.centre[2] = at.z;
        }
        for (std::size_t k = 0; k < ids_.size(); ++k) {
            positions_[3 * k] = static_cast<float>(states_[k].position.x - info.centre[0]);
            positions_[3 * k + 1] = static_cast<float>(states_[k].position.y - info.centre[1]);
            positions_[3 * k + 2] = static_cast<float>(states_[k].position.z - info.centre[2]);
            roles_[k] = roleOf_[static_cast<std::size_t>(ids_[k])];
        }
        server_->Publish(info, positions_.data(), roles_.data(), ids_.size());
        const auto copied = std::chrono::steady_clock::now();
        // A copy that took 2 ms puts the next frame at least 100 ms after its end.
        nextFrame_ = copied + std::chrono::duration_cast<std::chrono::steady_clock::duration>((copied - now) *
                                                                                               kFrameCostFactor);
    }
    // Skipped after the last step, so that a paused page cannot hold up a finished run.
    if (!last) server_->Pace(steps);
}

void RunView::Hold() {
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    std::fprintf(stderr, "view: serving until interrupted (Ctrl-C)\n");
    std::fflush(stderr);
    while (!interrupted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Reached at most about 100 ms after the signal, the length of one sleep.
    server_->Stop();
}

#else

RunView::RunView(const Options&, const Scenario&) {
    throw UsageError("--view: this orrery-sim was built without the view (it needs libcpp-httplib-dev)");
}
RunView::~RunView() = default;
void RunView::AfterSteps(const Simulation&, std::int64_t, double, double, bool) {}
void RunView::Hold() {}

#endif

}  // namespace orrery::sim
