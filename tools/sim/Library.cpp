#include "Library.h"

#include "Errors.h"

#include <dlfcn.h>

namespace orrery::sim {

namespace {

template <typename Function>
void Resolve(void* handle, const std::string& path, const char* name, Function& function) {
    void* symbol = dlsym(handle, name);
    if (symbol == nullptr) throw RunError(path + " is not an Orrery library: it lacks the export " + name);
    function = reinterpret_cast<Function>(symbol);
}

}  // namespace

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
    try {
        Resolve(handle_, path, "Ping", Ping);
        Resolve(handle_, path, "extern_BuildTime", BuildTime);
        Resolve(handle_, path, "extern_CreateComputationLayer", CreateComputationLayer);
        Resolve(handle_, path, "extern_DeleteComputationLayer", DeleteComputationLayer);
        Resolve(handle_, path, "extern_WriteBodyDataToArrays", WriteBodyDataToArrays);
        Resolve(handle_, path, "extern_ReadBodyDataFromArrays", ReadBodyDataFromArrays);
        Resolve(handle_, path, "extern_DeleteBodyFromArrays", DeleteBodyFromArrays);
        Resolve(handle_, path, "extern_Clear", Clear);
        Resolve(handle_, path, "extern_DetectCollisions", DetectCollisions);
        Resolve(handle_, path, "extern_Integrate", Integrate);
        Resolve(handle_, path, "extern_CalculateAcceleration", CalculateAcceleration);
        Resolve(handle_, path, "extern_ResolveTidalEffects", ResolveTidalEffects);
        Resolve(handle_, path, "extern_EstimateError", EstimateError);
        Resolve(handle_, path, "extern_SwapIntegrationBuffers", SwapIntegrationBuffers);
        Resolve(handle_, path, "extern_GetLastError", GetLastError);
    } catch (...) {
        dlclose(handle_);
        throw;
    }
    if (Ping(20170130) != 20170130) {
        dlclose(handle_);
        throw RunError(path + " does not answer Ping");
    }
}

Library::~Library() {
    if (handle_ != nullptr) dlclose(handle_);
}

void Library::Check(std::int32_t result, const char* exportName) const {
    if (result != 0) return;
    // The text belongs to the library and changes with the next failure:
    // copy it into the exception at once.
    throw RunError(std::string(exportName) + " failed: " + GetLastError());
}

Layer::Layer(const Library& library) : library_(library) {
    handle_ = library_.CreateComputationLayer(0);
    if (handle_ == nullptr) {
        throw RunError(std::string("extern_CreateComputationLayer failed: ") + library_.GetLastError());
    }
}

Layer::~Layer() {
    library_.DeleteComputationLayer(handle_);
}

}  // namespace orrery::sim
