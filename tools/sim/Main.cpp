// orrery-sim: runs a scenario through liborrery.so, loaded at run time like
// any host application loads it, and reports how well the run conserved what
// physics conserves and how fast it went.
#include "Diagnostics.h"
#include "Errors.h"
#include "Library.h"
#include "Options.h"
#include "Output.h"
#include "Paths.h"
#include "Ranks.h"
#include "Scenario.h"
#include "Simulation.h"
#include "Threads.h"
#include "View.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

namespace orrery::sim {

namespace {

constexpr double kJupiterReferencePeriodDays = 4332.6;
// The most steps one call of the driver takes: bounds the recording of the
// pair's states between the loop's other work.
constexpr std::int64_t kMostStepsPerCall = 4096;
// With the view: the most steps between two chances of a frame, of a pause
// or of the page's speed limit.
constexpr std::int64_t kMostStepsPerViewCall = 16;

// How the run's length is cut into steps: all of length dt except the last,
// which ends the run exactly at the requested time.
struct Schedule {
    double dt;
    std::int64_t steps;
    double lastDt;
    double endTime;

    double TimeAfter(std::int64_t step) const {
        return step >= steps ? endTime : static_cast<double>(step) * dt;
    }
    double StepLength(std::int64_t step) const { return step + 1 == steps ? lastDt : dt; }
};

Schedule MakeSchedule(const Options& options, const Scenario& scenario) {
    const double dt = options.dt.value_or(scenario.dt);
    if (!(dt > 0.0)) throw UsageError("cannot choose a time step for " + scenario.name + ": pass --dt");
    if (options.steps) {
        return {dt, *options.steps, dt, static_cast<double>(*options.steps) * dt};
    }
    const double duration = options.time.value_or(scenario.duration);
    if (!(duration > 0.0)) throw UsageError("cannot choose a length for " + scenario.name + ": pass --steps or --time");
    // The driver's schedule: the one that its runs to a time keep as well.
    std::int64_t steps = 0;
    double lastDt = 0.0;
    if (orrery_run_schedule(duration, dt, &steps, &lastDt, nullptr) != 1) {
        throw UsageError("--time / --dt asks for more than 10^12 steps");
    }
    return {dt, steps, lastDt, duration};
}

std::optional<BodyId> FindBody(const Scenario& scenario, const std::string& name) {
    for (const HostBody& body : scenario.bodies) {
        if (body.name == name) return body.data.BodyId;
    }
    return std::nullopt;
}

std::string WithUnit(double value, const std::string& unit) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return unit.empty() ? std::string(text) : std::string(text) + " " + unit;
}

// A run whose bodies' state has become NaN or infinite (two bodies that met
// without radii or softening, a step far too long) measures nothing more: it
// fails, saying when the measurements stopped being finite.
void RequireFinite(const Conserved& sample, const ConservationTracker& conservation, double time,
                   const std::string& unit) {
    const std::pair<const char*, double> measured[] = {
        {"energy", sample.energy},
        {"linear momentum", sample.momentum.x + sample.momentum.y + sample.momentum.z},
        {"angular momentum", sample.angularMomentum.x + sample.angularMomentum.y + sample.angularMomentum.z},
        {"energy error", conservation.FinalEnergyError()},
        {"momentum drift", conservation.MomentumDrift() + conservation.AngularMomentumDrift()}};
    for (const auto& [name, value] : measured) {
        if (std::isfinite(value)) continue;
        throw RunError(std::string("the ") + name + " is " + WithUnit(value, "") + " at t = " + WithUnit(time, unit) +
                       ": bodies that meet need radii (the contact clamp) or --softening, or dt is too long");
    }
}

int Run(Options options, const RankSession& ranks) {
    if (!ranks.Primary()) {
        options.output.clear();  // rank 0 alone writes the trajectory
        options.progress = false;
    }
    const Scenario scenario = BuildScenario(options);
    const Schedule schedule = MakeSchedule(options, scenario);

    ChooseThreads(options, ranks.LocalRank());  // under mpirun: CPUs of its own
    const Library library(options.library.empty() ? DefaultLibraryPath() : options.library);

    std::unique_ptr<TrajectoryWriter> writer;
    if (!options.output.empty()) writer = std::make_unique<TrajectoryWriter>(options.output);

    Simulation simulation(library, scenario, *options.integrator, options.tides);
    std::unique_ptr<RunView> view;
    // Under mpirun rank 0 alone serves; the others follow it through the
    // library's collective steps when it pauses.
    if (options.view && ranks.Primary()) view = std::make_unique<RunView>(options, scenario);

    // Energy and momenta come from the bodies with mass; massless ring
    // particles neither carry nor exert any. The O(N^2) energy sum is taken
    // a few thousand times for small systems and about ten times for large.
    std::vector<BodyId> massive;
    for (const HostBody& body : scenario.bodies) {
        if (body.data.Mass != 0.0) massive.push_back(body.data.BodyId);
    }
    const std::int64_t samples = massive.size() <= 512 ? 2000 : 8;
    const std::int64_t energyStride = std::max<std::int64_t>(1, schedule.steps / samples);
    std::vector<BodyState> states;
    ConservationTracker conservation;
    simulation.Read(massive, states);
    auto measure = [&](double time) {
        const Conserved sample = Measure(states, scenario.gravitationalConstant, scenario.softening);
        conservation.Add(sample);
        RequireFinite(sample, conservation, time, scenario.timeUnit);
    };
    measure(0.0);

    // Jupiter's period, where a Sun and a Jupiter take part.
    const std::optional<BodyId> sun = FindBody(scenario, "Sun");
    const std::optional<BodyId> jupiter = FindBody(scenario, "Jupiter");
    std::optional<OrbitPeriodTracker> jupiterPeriod;
    std::vector<BodyId> pair;
    std::vector<BodyState> pairStates;
    if (sun && jupiter) {
        pair = {*sun, *jupiter};
        simulation.Read(pair, pairStates);
        jupiterPeriod.emplace(pairStates[0], pairStates[1]);
    }

    // A periodic orbit's distance from its start, after each period.
    std::vector<BodyId> everyone = simulation.Bodies();
    std::vector<BodyState> start;
    std::vector<BodyState> ahead;
    std::vector<std::pair<std::int64_t, ReturnDistance>> returns;
    if (scenario.returnPeriod) simulation.Read(everyone, start);
    std::int64_t nextPeriod = 1;

    std::vector<std::string> names;
    auto writeFrame = [&](double time) {
        const std::vector<BodyId>& alive = simulation.Bodies();
        names.clear();
        for (BodyId id : alive) names.push_back(scenario.bodies[static_cast<std::size_t>(id)].name);
        std::vector<BodyId> ids(alive);
        simulation.Read(ids, states);
        writer->Write(time, names, states);
    };
    if (writer) writeFrame(0.0);

    ProgressBar progress(schedule.steps, options.progress);
    std::int64_t bodySteps = 0;
    std::vector<BodyState> pairSamples;
    const auto began = std::chrono::steady_clock::now();
    for (std::int64_t step = 0; step < schedule.steps;) {
        const double t = schedule.TimeAfter(step);
        const double h = schedule.StepLength(step);
        // Steps of dt taken in one call of the driver: up to the next energy
        // sample or frame, never the last step (its length is its own), and
        // one at a time where a step may need a look-ahead or remove bodies.
        std::int64_t chunk = 1;
        if (!scenario.returnPeriod && !scenario.absorbCollisions && step + 1 < schedule.steps) {
            chunk = energyStride - step % energyStride;
            if (writer) chunk = std::min<std::int64_t>(chunk, options.every - step % options.every);
            chunk = std::min({chunk, schedule.steps - 1 - step, kMostStepsPerCall});
            if (view) chunk = std::min(chunk, kMostStepsPerViewCall);
        }
        if (scenario.returnPeriod) {
            // The period ends inside this step: look ahead by the part of the
            // step that reaches it.
            for (;;) {
                const double target = static_cast<double>(nextPeriod) * *scenario.returnPeriod;
                if (!(target > t && target <= t + h)) break;
                simulation.ReadAhead(target - t, everyone, ahead);
                returns.emplace_back(nextPeriod++, DistanceFrom(start, ahead));
            }
        }
        bodySteps += static_cast<std::int64_t>(simulation.Bodies().size()) * chunk;
        if (jupiterPeriod) {
            // The steps and the pair's state after each, in one call.
            simulation.Steps(h, chunk, pair, pairStates, pairSamples);
            for (std::int64_t k = 0; k < chunk; ++k) {
                const std::size_t at = 2 * static_cast<std::size_t>(k);
                jupiterPeriod->Add(schedule.TimeAfter(step + k + 1), pairSamples[at], pairSamples[at + 1]);
            }
        } else if (chunk == 1) {
            simulation.Step(h);
        } else {
            simulation.Steps(h, chunk, {}, {}, pairSamples);
        }
        step += chunk;
        const double now = schedule.TimeAfter(step);
        const bool last = step == schedule.steps;
        if (step % energyStride == 0 || last) {
            simulation.Read(massive, states);
            measure(now);
        }
        if (writer && (step % options.every == 0 || last)) writeFrame(now);
        if (view) view->AfterSteps(simulation, step, now, conservation.FinalEnergyError(), last);
        progress.Update(step);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    progress.Finish();
    // The trajectory is complete, flushed and in place before the summary: a
    // failure here is the one error line of a run with no summary.
    if (writer) writer->Commit();

    // The summary.
    const std::string& unit = scenario.timeUnit;
    std::printf("scenario: %s, %zu bodies, G = %.12g%s\n", scenario.name.c_str(), scenario.bodies.size(),
                scenario.gravitationalConstant,
                scenario.softening ? (", softening " + WithUnit(*scenario.softening, "(length^2)")).c_str() : "");
    std::printf("integrator: %s (order %d), dt = %s, %lld steps to t = %s\n",
                std::string(options.integrator->name).c_str(), options.integrator->order,
                WithUnit(schedule.dt, unit).c_str(), static_cast<long long>(schedule.steps),
                WithUnit(schedule.endTime, unit).c_str());
    std::printf("library: %s, built %s, threads %s\n", library.Path().c_str(), library.BuildTime(),
                DescribeThreads(options).c_str());
    if (RankSession::Distributed()) {
        // The MPI build: how many processes shared the work (rank 0 prints).
        std::printf("ranks: %d (MPI processes, each running the library on its own threads)\n", ranks.Count());
    }
    std::printf("energy error: final %.3e, max %.3e (relative, %lld samples)\n", conservation.FinalEnergyError(),
                conservation.MaximumEnergyError(), static_cast<long long>(conservation.Samples()));
    std::printf("momentum drift: linear %.3e, angular %.3e (relative)\n", conservation.MomentumDrift(),
                conservation.AngularMomentumDrift());
    if (scenario.absorbCollisions) {
        std::printf("collisions: %lld, particles absorbed by the moon %lld, %zu bodies left\n",
                    static_cast<long long>(simulation.CollisionsSeen()),
                    static_cast<long long>(simulation.BodiesAbsorbed()), simulation.Bodies().size());
    } else {
        std::printf("collisions: %lld\n", static_cast<long long>(simulation.CollisionsSeen()));
    }
    if (jupiterPeriod) {
        if (jupiterPeriod->Revolutions() == 0) {
            std::printf("Jupiter period: no full revolution in the run (reference %.1f days)\n",
                        kJupiterReferencePeriodDays);
        } else {
            const double mean = jupiterPeriod->MeanPeriod();
            std::printf("Jupiter period: %.2f days over %lld revolutions (single %.1f to %.1f); reference %.1f days, "
                        "difference %+.4f%%\n",
                        mean, static_cast<long long>(jupiterPeriod->Revolutions()), jupiterPeriod->ShortestPeriod(),
                        jupiterPeriod->LongestPeriod(), kJupiterReferencePeriodDays,
                        (mean / kJupiterReferencePeriodDays - 1.0) * 100.0);
        }
    }
    for (std::size_t k = 0; k < returns.size(); ++k) {
        // Long runs list the first ten periods and the last.
        if (k >= 10 && k + 1 != returns.size()) continue;
        std::printf("return after period %lld: position %.3e, velocity %.3e\n", static_cast<long long>(returns[k].first),
                    returns[k].second.position, returns[k].second.velocity);
    }
    if (options.tides) {
        const auto rates = simulation.TidalChangeRates();
        double largest = 0.0;
        std::string listed;
        for (std::size_t k = 0; k < rates.size(); ++k) {
            largest = std::max(largest, rates[k].second);
            if (k < 8) {
                char text[128];
                std::snprintf(text, sizeof text, "%s%s %.3e", k == 0 ? "" : ", ",
                              scenario.bodies[static_cast<std::size_t>(rates[k].first)].name.c_str(), rates[k].second);
                listed += text;
            }
        }
        std::printf("tidal change rate: %s%s (largest %.3e over %zu attractors)\n", listed.c_str(),
                    rates.size() > 8 ? ", ..." : "", largest, rates.size());
    }
    std::printf("wall time: %.3f s, %.4g steps/s, %.4g body-steps/s\n", seconds,
                static_cast<double>(schedule.steps) / seconds, static_cast<double>(bodySteps) / seconds);
    std::fflush(stdout);

    if (view && options.viewHold) view->Hold();
    return 0;
}

}  // namespace

}  // namespace orrery::sim

int main(int argc, char** argv) {
    using namespace orrery::sim;
    const RankSession ranks(argc, argv);
    try {
        const Options options = ParseOptions(argc, argv);
        if (options.help) {
            std::fputs(HelpText().c_str(), stdout);
            return 0;
        }
        return Run(options, ranks);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "orrery-sim: %s\n", error.what());
        return ranks.Failed(2);
    } catch (const RunError& error) {
        std::fprintf(stderr, "orrery-sim: %s\n", error.what());
        return ranks.Failed(1);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "orrery-sim: out of memory\n");
        return ranks.Failed(1);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orrery-sim: %s\n", error.what());
        return ranks.Failed(1);
    }
}
