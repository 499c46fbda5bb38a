// Where the host finds the library and its scenario data: beside its own
// executable first (build tree and installed tree alike), then at the paths
// that the build passed in.
#pragma once

#include <string>

namespace orrery::sim {

// The directory that holds the running executable (from /proc/self/exe).
std::string ExecutableDirectory();

// The library to load when --library is not given: the first existing of
// <exe>/../liborrery.so.1 (build tree), <exe>/../lib/liborrery.so.1
// (install tree), the build's own path of the library, and finally the bare
// name, which leaves the search to the dynamic loader.
std::string DefaultLibraryPath();

// The path of a file shipped in data/: <exe>/../share/orrery/<name> when
// installed, else the source tree's data/ directory; empty when neither has it.
std::string FindDataFile(const std::string& name);

}  // namespace orrery::sim
