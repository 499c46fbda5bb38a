#include "Threads.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

namespace orrery::sim {

namespace {

// The leading count of an OMP_NUM_THREADS value ("4", or "4,2" for nested
// levels); nothing when the variable is unset or does not start with one.
std::optional<int> ThreadsFromEnvironment() {
    const char* value = std::getenv("OMP_NUM_THREADS");
    if (value == nullptr) return std::nullopt;
    std::string_view text = value;
    text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
    int count = 0;
    const auto [last, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (error != std::errc() || last == text.data() || count < 1) return std::nullopt;
    return count;
}

// The CPUs in this process's affinity mask: what a parallel runtime left to
// itself starts one thread for. Falls back to the online CPUs.
int AvailableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

}  // namespace

void ChooseThreads(const Options& options) {
    // The library's OpenMP runtime reads OMP_NUM_THREADS once, when it is
    // loaded; the program links no OpenMP of its own, so setting the variable
    // before dlopen is how it chooses the count.
    if (options.threads) setenv("OMP_NUM_THREADS", std::to_string(*options.threads).c_str(), 1);
}

std::string DescribeThreads(const Options& options) {
    if (options.threads) return std::to_string(*options.threads) + " (--threads)";
    if (const std::optional<int> count = ThreadsFromEnvironment()) {
        return std::to_string(*count) + " (OMP_NUM_THREADS)";
    }
    return std::to_string(AvailableCpus()) + " (one per CPU this process may run on)";
}

}  // namespace orrery::sim
