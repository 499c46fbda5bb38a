/*
 * Locates the library and data files by trying candidate paths in order and returning the first
 * that is a regular file. Both searches start from the directory of the running executable and
 * skip the candidates relative to it when that directory cannot be read. The macros are fallbacks
 * for values that the build may define itself.
 */
#include "Paths.h"

#include <filesystem>
#include <system_error>

#ifndef ORRERY_SIM_LIBRARY_NAME
#define ORRERY_SIM_LIBRARY_NAME "liborrery.so.1"
#endif
#ifndef ORRERY_SIM_LIBRARY_BUILD_PATH
#define ORRERY_SIM_LIBRARY_BUILD_PATH ""
#endif
#ifndef ORRERY_SIM_INSTALL_LIBDIR
#define ORRERY_SIM_INSTALL_LIBDIR "lib"
#endif
#ifndef ORRERY_SIM_INSTALL_DATADIR
#define ORRERY_SIM_INSTALL_DATADIR "share/orrery"
#endif
#ifndef ORRERY_SIM_SOURCE_DATADIR
#define ORRERY_SIM_SOURCE_DATADIR ""
#endif

namespace orrery::sim {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a missing or unreadable path count as no file instead of throwing,
// so the search moves on.
bool IsFile(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

}  // namespace

std::string ExecutableDirectory() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return self.parent_path().string();
}

std::string DefaultLibraryPath() {
    const fs::path here = ExecutableDirectory();
    if (!here.empty()) {
        for (const fs::path& candidate : {here / ".." / ORRERY_SIM_LIBRARY_NAME,
                                          here / ".." / ORRERY_SIM_INSTALL_LIBDIR / ORRERY_SIM_LIBRARY_NAME}) {
            // Normalising only edits the text, after the check: "/opt/bin/../lib/x" becomes
            // "/opt/lib/x".
            if (IsFile(candidate)) return candidate.lexically_normal().string();
        }
    }
    if (IsFile(ORRERY_SIM_LIBRARY_BUILD_PATH)) return ORRERY_SIM_LIBRARY_BUILD_PATH;
    return ORRERY_SIM_LIBRARY_NAME;
}

std::string FindDataFile(const std::string& name) {
    const fs::path here = ExecutableDirectory();
    if (!here.empty()) {
        const fs::path installed = here / ".." / ORRERY_SIM_INSTALL_DATADIR / name;
        if (IsFile(installed)) return installed.lexically_normal().string();
    }
    const fs::path source = fs::path(ORRERY_SIM_SOURCE_DATADIR) / name;
    if (IsFile(source)) return source.string();
    return {};
}

}  // namespace orrery::sim
