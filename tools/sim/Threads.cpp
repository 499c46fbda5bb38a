/*
 * Narrows the set of CPUs the process may use and reports how many remain. On Linux both functions
 * work on the affinity mask, so DescribeThreads gives the reduced count only after ChooseThreads
 * has run. Elsewhere a requested count is refused with an error.
 */
#include "Threads.h"

#include "Errors.h"

#if defined(__linux__)
#include <sched.h>
#endif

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

void ChooseThreads(const Options& options) {
    if (!options.threads) return;
#if defined(__linux__)
    cpu_set_t mask = AffinityMask();
    int kept = 0;
    // Keeps the lowest-numbered CPUs already allowed: a mask of {2, 3, 6, 7} with a count of 2
    // becomes {2, 3}.
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &mask)) continue;
        if (kept < *options.threads) {
            ++kept;
        } else {
            CPU_CLR(cpu, &mask);
        }
    }
    if (sched_setaffinity(0, sizeof mask, &mask) != 0) throw RunError("cannot set the CPU affinity mask");
#else
    throw RunError("--threads needs a CPU affinity mask, which this platform's build does not set");
#endif
}

std::string DescribeThreads(const Options& options) {
    return std::to_string(AvailableCpus()) +
           (options.threads ? " (--threads)" : " (one per CPU this process may run on)");
}

}  // namespace orrery::sim
