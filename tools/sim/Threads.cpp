#include "Threads.h"

#include "Errors.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <array>
#include <thread>

namespace orrery::sim {

namespace {

#if defined(__linux__)
cpu_set_t AffinityMask() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (sched_getaffinity(0, sizeof mask, &mask) != 0) throw RunError("cannot read the CPU affinity mask");
    return mask;
}
#endif

// The CPUs this process may run on: what the library starts threads for.
int AvailableCpus() {
#if defined(__linux__)
    const cpu_set_t mask = AffinityMask();
    return CPU_COUNT(&mask);
#else
    // The standard lets this return 0 when the number is unknown.
    return static_cast<int>(std::thread::hardware_concurrency());
#endif
}

}  // namespace

void ChooseThreads(const Options& options, int localRank) {
    if (!options.threads) return;
#if defined(__linux__)
    const cpu_set_t mask = AffinityMask();
    std::array<int, CPU_SETSIZE> cpus{};
    int available = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &mask)) cpus[available++] = cpu;
    }
    if (available == 0) throw RunError("the CPU affinity mask is empty");
    // The wanted CPUs from position localRank * wanted of the mask on.
    const int wanted = std::min(*options.threads, available);
    const int first = static_cast<int>((static_cast<long long>(localRank) * wanted) % available);
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    for (int k = 0; k < wanted; ++k) CPU_SET(cpus[(first + k) % available], &chosen);
    if (sched_setaffinity(0, sizeof chosen, &chosen) != 0) throw RunError("cannot set the CPU affinity mask");
#else
    throw RunError("--threads needs a CPU affinity mask, which this platform's build does not set");
#endif
}

std::string DescribeThreads(const Options& options) {
    const int cpus = AvailableCpus();
    if (!options.threads) return std::to_string(cpus) + " (one per CPU this process may run on)";
    if (*options.threads > cpus) {
        // More threads than CPUs would only take turns on them: the library
        // runs one per CPU, and the summary says that it did.
        return std::to_string(cpus) + " (--threads " + std::to_string(*options.threads) + " asks for more than the " +
               std::to_string(cpus) + (cpus == 1 ? " CPU" : " CPUs") + " this process may run on)";
    }
    return std::to_string(cpus) + " (--threads)";
}

}  // namespace orrery::sim
