// The thread count of the library's parallel loops: chosen by --threads, and
// reported in the summary from what the program itself knows, since the
// library has no export that tells it.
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
