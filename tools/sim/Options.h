// The command line of orrery-sim.
#pragma once

#include "Integrators.h"

#include <cstdint>
#include <optional>
#include <string>

namespace orrery::sim {

struct Options {
    std::string scenario = "outer-solar-system";
    bool scenarioGiven = false;
    std::string scenarioFile;                   // --scenario-file: a CSV instead of a named scenario
    const IntegratorInfo* integrator = nullptr;  // --integrator, forest-ruth by default
    std::optional<double> dt;                   // otherwise the scenario's
    std::optional<std::int64_t> steps;          // --steps and --time exclude each other
    std::optional<double> time;
    std::string output;                         // --output FILE.csv
    std::int64_t every = 10;                    // --every: output stride in steps
    std::optional<int> threads;                 // --threads: CPUs of the affinity mask kept
    std::optional<std::int64_t> bodies;         // --bodies: cluster size, ring particle count
    std::uint64_t seed = 1;                     // --seed for the generated scenarios
    std::optional<double> gravitationalConstant;  // --G
    std::optional<double> softening;            // --softening: squared length added to r^2
    bool tides = false;                         // --tides
    bool progress = true;                       // --no-progress turns the bar off
    std::string library;                        // --library PATH
    bool view = false;                          // --view [PORT]: serve the live view
    int viewPort = 0;                           // 0: a free port
    std::string viewAddress = "127.0.0.1";      // --view-address: loopback unless asked
    bool viewHold = false;                      // --view-hold: serve on after the last step
    bool help = false;
};

// Parses argv; throws UsageError with one line naming the offending argument.
Options ParseOptions(int argc, char** argv);

// The text of --help.
std::string HelpText();

}  // namespace orrery::sim
