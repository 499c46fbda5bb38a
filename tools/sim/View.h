// orrery-sim's live view (--view): serves the run's bodies to a browser
// while the scenario runs. Frames are copies of the positions taken between
// the driver's calls, at most a few dozen a second and never more than a
// small share of the run's time; the run's results do not depend on them.
#pragma once

#include "Options.h"
#include "Scenario.h"
#include "Simulation.h"
#include "ViewServer.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace orrery::sim {

class RunView {
public:
    // Starts serving and prints "view: URL" on stderr; throws UsageError when
    // this program was built without the view, RunError when it cannot serve.
    RunView(const Options& options, const Scenario& scenario);
    ~RunView();
    RunView(const RunView&) = delete;
    RunView& operator=(const RunView&) = delete;

    // After the driver's call that brought the run to steps steps: publishes a
    // frame when one is due (always for the last), then waits while the page
    // has paused the run or holds it to its speed.
    void AfterSteps(const Simulation& simulation, std::int64_t steps, double time, double energyError, bool last);

    // --view-hold: serves the last frame until SIGINT or SIGTERM.
    void Hold();

private:
    std::shared_ptr<view::ViewServer> server_;  // shared: its deleter is bound where it is made
    std::vector<view::Role> roleOf_;  // by BodyId
    std::vector<BodyId> ids_;
    std::vector<BodyState> states_;
    std::vector<float> positions_;
    std::vector<view::Role> roles_;
    std::chrono::steady_clock::time_point nextFrame_{};
};

}  // namespace orrery::sim
