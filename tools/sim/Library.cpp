#include "Library.h"

#include "Errors.h"

#include <dlfcn.h>

namespace orrery::sim {

Library::Library(const std::string& path) : path_(path) {
    // RTLD_LOCAL: the exports are reached through dlsym only, exactly as a
    // host that loads several plug-ins would do. RTLD_NODELETE: the parallel
    // runtime that the library brings along keeps its worker threads alive
    // after the last parallel loop; unmapping its code under them at
    // dlclose would crash them, so the library stays mapped until exit
    // (liborrery is linked with -z nodelete as well; this says it again from
    // the host's side, for builds of it that are not).
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) {
        const char* reason = dlerror();
        // dlerror's text names the path already.
        throw RunError(std::string("cannot load the library: ") + (reason != nullptr ? reason : path.c_str()));
    }
    // The driver looks every export up and checks that the library answers
    // Ping; its message names the export that is missing.
    OrreryRunStatus status{};
    if (orrery_run_open_library(handle_, &api_, &status) != 1) {
        dlclose(handle_);
        // "The module is not an Orrery library: ...", said of the path.
        std::string message = status.message;
        const std::string module = "The module";
        if (message.rfind(module, 0) == 0) message.replace(0, module.size(), path);
        throw RunError(message);
    }
}

Library::~Library() {
    if (handle_ != nullptr) dlclose(handle_);
}

void Library::Check(std::int32_t result, const char* exportName) const {
    if (result != 0) return;
    // The text belongs to the library and changes with the next failure:
    // copy it into the exception at once.
    throw RunError(std::string(exportName) + " failed: " + api_.GetLastError());
}

Layer::Layer(const Library& library) : library_(library) {
    handle_ = library_.Api().CreateComputationLayer(0);
    if (handle_ == nullptr) {
        throw RunError(std::string("extern_CreateComputationLayer failed: ") + library_.Api().GetLastError());
    }
}

Layer::~Layer() {
    library_.Api().DeleteComputationLayer(handle_);
}

void Check(const OrreryRunStatus& status) {
    if (status.ok == 1) return;
    throw RunError(std::string(status.where) + " failed: " + status.message);
}

}  // namespace orrery::sim
