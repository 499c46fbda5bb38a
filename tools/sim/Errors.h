// The two kinds of failure the host reports: a command line it cannot use
// (exit code 2) and a run that could not complete (exit code 1). Both carry
// the one line that main prints after "orrery-sim: ".
#pragma once

#include <stdexcept>
#include <string>

namespace orrery::sim {

struct UsageError : std::runtime_error {
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

struct RunError : std::runtime_error {
    explicit RunError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace orrery::sim
