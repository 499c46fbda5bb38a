// The thread count of the library's parallel loops: chosen by --threads, and
// reported in the summary from what the program itself knows, since the
// library has no export that tells it. This is the one place that knows how
// the library's parallel runtime takes its count (today OMP_NUM_THREADS, read
// when the library loads; left alone, one thread per CPU of the affinity mask).
#pragma once

#include "Options.h"

#include <string>

namespace orrery::sim {

// Applies --threads; must run before the library is loaded.
void ChooseThreads(const Options& options);

// "4 (--threads)", "3 (OMP_NUM_THREADS)" or "15 (one per CPU this process
// may run on)".
std::string DescribeThreads(const Options& options);

}  // namespace orrery::sim
