// The thread count of the library's parallel loops: chosen by --threads, and
// reported in the summary from what the program itself knows, since the
// library has no export that tells it. This is the one place that knows how
// the library's parallel runtime takes its count: one thread per CPU of the
// process's affinity mask, as the mask stands when the first loop runs.
#pragma once

#include <string>

#include "Options.h"

namespace orrery::sim {

// Applies --threads by keeping that many CPUs of the affinity mask (all of
// them if it holds fewer); must run before the library is loaded, while the
// program has one thread, so that every thread started later inherits it.
void ChooseThreads(const Options& options);

// "4 (--threads)" or "15 (one per CPU this process may run on)": the CPUs of
// the affinity mask once ChooseThreads has run.
std::string DescribeThreads(const Options& options);

}  // namespace orrery::sim
